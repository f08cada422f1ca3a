/*
 * Hands out pool memory from malloc or, for large sizes, from memfd pages between two guard pages,
 * and keeps the record of each live block outside the block. One mutex guards the shared records,
 * the counts per tag and the planned failures; memory is obtained and released without it. A free
 * looks the address up, checks the tag and removes the record before the memory goes. The same
 * records lead from an inner address to a block's memfd, and from an unloading module to the
 * blocks it left.
 */
#include "platform/kernel/ExPool.h"

#include "platform/kernel/internal/KxKernelInternal.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr SIZE_T kLargeBlock = 64 * 1024;

// A negative fd marks a malloc block, whose region and mapSize stay unset.
struct Block {
    ULONG tag = 0;
    SIZE_T size = 0;
    // Return address in the allocating code; null once the block was reported at a module unload.
    void* caller = nullptr;
    int fd = -1;            // large blocks only
    char* region = nullptr; // guard page, pages, guard page
    SIZE_T mapSize = 0;     // the pages between the guards
};

struct Injection {
    ULONG skip = 0;
    ULONG count = 0;
};

struct Pool {
    std::mutex mutex;
    std::map<const char*, Block> blocks; // by address
    std::map<ULONG, KxPoolCount> counts;
    std::map<ULONG, Injection> injections;
};

Pool& pool() {
    static Pool* instance = new Pool; // outlives every static that frees pool at exit
    return *instance;
}

SIZE_T pageSize() {
    static const SIZE_T size = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The caller holds the mutex. Skips are used up before failures: with skip 1 and count 2, three
// calls give false, true, true, and the entry is gone. A stored count is at least 1, so the
// decrement cannot wrap.
bool injectedFailure(Pool& p, ULONG tag) {
    auto it = p.injections.find(tag);
    if (it == p.injections.end()) {
        return false;
    }
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    if (--it->second.count == 0) {
        p.injections.erase(it);
    }
    return true;
}

// Pages from a memfd, ending where a guard page begins, so that user-mode maps can map them again.
char* allocateLarge(Block& block) {
    const SIZE_T page = pageSize();
    // Rounded up to whole pages: with 4096-byte pages, 70001 bytes take 18 pages, 73728 bytes.
    block.mapSize = (block.size + page - 1) / page * page;
    block.fd = ::memfd_create("kx-pool", MFD_CLOEXEC);
    if (block.fd < 0) {
        return nullptr;
    }
    if (::ftruncate(block.fd, static_cast<off_t>(block.mapSize)) != 0) {
        ::close(block.fd);
        return nullptr;
    }
    // Reserving the whole range first keeps both guards next to the pages; MAP_FIXED below then
    // replaces only addresses inside this reservation.
    void* region = ::mmap(nullptr, block.mapSize + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        ::close(block.fd);
        return nullptr;
    }
    block.region = static_cast<char*>(region);
    if (::mmap(block.region + page, block.mapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, block.fd,
               0) == MAP_FAILED) {
        ::munmap(region, block.mapSize + 2 * page);
        ::close(block.fd);
        return nullptr;
    }
    // Moves the block towards the rear guard in steps of 16 to keep its alignment. For 70001 bytes
    // in 73728 the slack is 3712, so the last 15 bytes before the guard stay outside the block.
    const SIZE_T slack = (block.mapSize - block.size) / 16 * 16;
    return block.region + page + slack;
}

void releaseBlock(const Block& block, void* address) {
    if (block.fd >= 0) {
        ::munmap(block.region, block.mapSize + 2 * pageSize());
        ::close(block.fd);
    } else {
        std::free(address);
    }
}

} // namespace

std::string KxPoolTagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, which gives the tag's characters in memory order.
        char c = static_cast<char>(tag >> (8 * i) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// The mutex is taken twice so that no system call or malloc runs under it. A request of size 0
// returns before it can use up an injected failure.
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag) {
    if (size == 0) {
        return nullptr;
    }
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (injectedFailure(p, tag)) {
            return nullptr;
        }
    }
    Block block;
    block.tag = tag;
    block.size = size;
    block.caller = __builtin_return_address(0);
    char* address = size >= kLargeBlock ? allocateLarge(block) : static_cast<char*>(std::malloc(size));
    if (address == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    p.blocks[address] = block;
    KxPoolCount& count = p.counts[tag];
    ++count.blocks;
    count.bytes += size;
    return address;
}

void ExFreePoolWithTag(PVOID address, ULONG tag) {
    if (address == nullptr) {
        return;
    }
    Pool& p = pool();
    Block block;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Only the exact start address matches; a pointer into a block counts as unknown.
        auto it = p.blocks.find(static_cast<const char*>(address));
        if (it == p.blocks.end()) {
            KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "ExFreePoolWithTag of a block not in the pool");
            return;
        }
        if (tag != 0 && it->second.tag != tag) {
            KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "ExFreePoolWithTag with tag " +
                                                               KxPoolTagText(tag) + " of a " +
                                                               KxPoolTagText(it->second.tag) + " block");
            return;
        }
        block = it->second;
        // The record goes before the memory does: once released, the address may be handed to
        // another thread, whose new record a later erase would remove.
        p.blocks.erase(it);
        KxPoolCount& count = p.counts[block.tag];
        --count.blocks;
        count.bytes -= block.size;
    }
    releaseBlock(block, address);
}

// Tag 0 switches the tag check off.
void ExFreePool(PVOID address) {
    ExFreePoolWithTag(address, 0);
}

KxPoolCount KxPoolTagCount(ULONG tag) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.counts.find(tag);
    return it == p.counts.end() ? KxPoolCount{} : it->second;
}

// Replaces any earlier plan for the tag; a count of 0 cancels it.
void KxPoolInjectFailure(ULONG tag, ULONG count, ULONG skip) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (count == 0) {
        p.injections.erase(tag);
    } else {
        p.injections[tag] = Injection{skip, count};
    }
}

void KxPoolClearInjections() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.injections.clear();
}

// Succeeds only for a range wholly inside one large block and leaves the outputs alone otherwise.
// The descriptor still belongs to the block, so the caller must not close it.
bool kxPoolFindMapped(const void* address, std::size_t length, int& fd, std::size_t& offset,
                      std::size_t& mapSize) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    const char* at = static_cast<const char*>(address);
    // The first block starting after the address; only the one before it can contain the address.
    auto it = p.blocks.upper_bound(at);
    if (it == p.blocks.begin()) {
        return false;
    }
    it = std::prev(it);
    const Block& block = it->second;
    if (block.fd < 0 || at + length > it->first + block.size) {
        return false;
    }
    fd = block.fd;
    // Counted from the first usable page, so it includes the slack: the start of a 70001-byte
    // block has offset 3712.
    offset = static_cast<std::size_t>(at - (block.region + pageSize()));
    mapSize = block.mapSize;
    return true;
}

// Must run while the module is still loaded, because dladdr resolves callers against loaded
// modules. The blocks stay allocated and counted.
void kxPoolCheckModuleUnload(const void* moduleBase, const std::string& moduleName) {
    std::vector<Block> left;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        for (auto& entry : p.blocks) {
            Dl_info info{};
            if (entry.second.caller != nullptr && ::dladdr(entry.second.caller, &info) != 0 &&
                info.dli_fbase == moduleBase) {
                left.push_back(entry.second);
                // Reported once: a module loaded again at the same address does not own it.
                entry.second.caller = nullptr;
            }
        }
    }
    // Reported from copies, after the mutex is released.
    for (const Block& block : left) {
        char text[256];
        std::snprintf(text, sizeof(text), "%s unloaded with pool left: tag %s size %zu", moduleName.c_str(),
                      KxPoolTagText(block.tag).c_str(), block.size);
        KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, text);
    }
}
