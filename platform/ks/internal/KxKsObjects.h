#pragma once
// The class driver's own side of its objects.

#include "platform/ks/KsFilter.h"

#include <string>
#include <vector>

struct KxKsDevice;

// Every object has a bag; the bag knows the device, which is how KsGetDevice finds it from any
// object (each public record holds its bag second).
struct KxKsBag {
    struct Item {
        PVOID data;
        PFNKSFREE free;
    };
    std::vector<Item> items;
    KxKsDevice* device = nullptr;
    ~KxKsBag();
};
void kxKsFreeBag(KSOBJECT_BAG bag);

// What a file object's FsContext points to.
struct KxKsHeader {
    enum class Type { Filter, Pin };
    Type type = Type::Filter;
    PVOID object = nullptr;
};

struct KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KxKsFactory {
    KSFILTERFACTORY ks{};
    KxKsBag bag;
    std::u16string reference;
    ULONG createItemFlags = 0;
    KxKsDevice* device = nullptr;
    explicit KxKsFactory(KxKsDevice* owner);
};

struct KxKsDevice {
    KSDEVICE ks{};
    KxKsBag bag;
    KMUTEX mutex{};
    std::vector<KxKsFactory*> factories;
    KxKsDevice();
};

struct KxKsFilter {
    KSFILTER ks{};
    KxKsHeader header;
    KxKsBag bag;
    KxKsFactory* factory = nullptr;
    explicit KxKsFilter(KxKsFactory* owner);
};

inline KxKsDevice* kxKsDevice(PKSDEVICE device) {
    return reinterpret_cast<KxKsDevice*>(device);
}
inline KxKsFilter* kxKsFilter(PKSFILTER filter) {
    return reinterpret_cast<KxKsFilter*>(filter);
}

NTSTATUS kxKsDispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);
