// A reply of the unit on channel 6 as the Editor service reads it: decoded as the token pool gets
// it, then read as a block record, a block-id table (key 85 and the whole value), a footswitch and
// a command.
#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexEditorService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxVariant decoded;
    KxVariantFromMsgPack(data, size, decoded);
    const KxVariant& reply = decoded;
    BlockInfo block;
    OrvexEditorService::readBlockRecord(reply, block);
    BlockIdTable ids;
    OrvexEditorService::readBlockIds(reply.valueForKey(85u), ids);
    OrvexEditorService::readBlockIds(reply, ids);
    FootswitchInfo footswitch;
    OrvexEditorService::readFootswitch(reply, footswitch);
    CommandInfo command;
    OrvexEditorService::readCommand(reply, command);
    return 0;
}
