#pragma once
// What the kernel's parts share and no driver sees.

#include "platform/kernel/KeIrql.h"

#include <cstddef>
#include <cstdint>
#include <string>

// False, after a bug check naming `what`, when the calling thread is above PASSIVE_LEVEL.
bool kxRequirePassive(const char* what);

// The clock time (nanoseconds) a kernel time-out ends at: 100-ns units, negative relative,
// positive absolute system time; none for null.
std::uint64_t kxDeadlineFor(const LARGE_INTEGER* timeout);

// A token unique to the calling thread while it runs.
void* kxCurrentThread();

// The framework device whose callback the calling thread runs (or that made this system thread).
void* kxCurrentDevice();
void kxSetCurrentDevice(void* device);
// Running system threads made on behalf of a device.
std::size_t kxDeviceThreads(void* device);
// Waits until no system thread started in the module runs its code any more.
void kxWaitModuleThreads(const void* moduleBase);

struct IRP;
// An IRP followed by `extra` bytes, aligned for any type, in one block that IoFreeIrp frees;
// `extraMemory` receives their address. The first `zeroedExtra` of them are zero-filled (all by
// default), the rest left as the heap gives them. Null without memory.
IRP* kxAllocateIrp(CCHAR stackSize, std::size_t extra, void** extraMemory,
                   std::size_t zeroedExtra = SIZE_MAX);

// Finds the memfd-backed pool block that holds [address, address + length): its file, the
// address's offset in the file and the block's page-aligned mapping size.
bool kxPoolFindMapped(const void* address, std::size_t length, int& fd, std::size_t& offset,
                      std::size_t& mapSize);
// Bug-checks each block still allocated by code in the module whose base address is `moduleBase`.
void kxPoolCheckModuleUnload(const void* moduleBase, const std::string& moduleName);
