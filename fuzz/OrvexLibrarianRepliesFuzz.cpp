// A reply of the unit on channel 2 as the Librarian service reads it: decoded as the token pool
// gets it, then stored as the setlist list, a preset list and the IR list, with the cache then
// read and moved.
#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexLibrarianService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxVariant decoded;
    KxVariantFromMsgPack(data, size, decoded);
    const KxVariant& reply = decoded;
    static OrvexLibrarianService service(nullptr, nullptr, 1, 0, 0);
    OrvexLibrarianService::parseNameEntry(reply);
    service.cacheSetlistList(reply);
    const std::uint32_t setlist = size > 0 ? data[0] % 12 : 0;
    service.cachePresetList(setlist, reply);
    service.cacheMovePreset(setlist, 0, static_cast<std::uint32_t>(reply.count()) / 2);
    KxArray<OrvexLibrarianService::FILENODE> list;
    service.copyCachedPresetList(setlist, list);
    service.getCachedPresetEntry(setlist, 1);
    service.getCachedSetlistEntry(setlist);
    service.cacheIrList(&reply);
    OrvexLibrarianService::FILENODE entry;
    service.getCachedIr(setlist, entry);
    return 0;
}
