#pragma once
// The class driver's own side of its objects.

#include "platform/ks/KsFilter.h"

#include <cstdint>
#include <string>
#include <vector>

struct KxKsDevice;
struct KxKsFilter;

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
    std::vector<KxKsFilter*> filters; // the open filters, for the power callbacks of their pins
    KxKsDevice();
};

struct KxKsPin;

struct KxKsFilter {
    KSFILTER ks{};
    KxKsHeader header;
    KxKsBag bag;
    KxKsFactory* factory = nullptr;
    std::vector<KxKsPin*> pins;
    explicit KxKsFilter(KxKsFactory* owner);
};

struct KxKsPinStream;

struct KxKsPin {
    KSPIN ks{};
    KxKsPinStream* stream = nullptr;
    KxKsHeader header;
    KxKsBag bag;
    KxKsFilter* filter = nullptr;
    std::vector<std::uint8_t> format;
    PFNKSPINPOWER sleep = nullptr;
    PFNKSPINPOWER wake = nullptr;
    KxKsPin(KxKsFilter* owner, ULONG id);
};
inline KxKsPin* kxKsPin(PKSPIN pin) {
    return reinterpret_cast<KxKsPin*>(pin);
}

// Pin requests: a create on a filter's file object, its close, and the state change KS walks a
// state at a time.
NTSTATUS kxKsCreatePin(KxKsFilter* filter, PFILE_OBJECT file, PIRP irp);
void kxKsClosePin(KxKsPin* pin, PIRP irp);
NTSTATUS kxKsSetPinState(KxKsPin* pin, KSSTATE state);
// A pin's state is set by the thread that walks it and read by its processing worker and by
// stream requests from any thread: read and written whole.
inline KSSTATE kxKsPinState(const KxKsPin& pin) {
    KSSTATE state;
    __atomic_load(&pin.ks.DeviceState, &state, __ATOMIC_ACQUIRE);
    return state;
}
inline void kxKsStorePinState(KxKsPin& pin, KSSTATE state) {
    __atomic_store(&pin.ks.DeviceState, &state, __ATOMIC_RELEASE);
}

// The pin's transport: made once the pin is created; at close its processing ends before the
// pin's bag goes (the driver's objects there wait for their requests, whose completions still
// reach the stream), and the rest after (every frame goes back); told of each state step; stream
// requests on the pin's file object.
void kxKsPinStarted(KxKsPin* pin);
void kxKsPinQuiesce(KxKsPin* pin);
void kxKsPinStopping(KxKsPin* pin);
void kxKsPinStateChanged(KxKsPin* pin, KSSTATE from, KSSTATE to);
NTSTATUS kxKsDispatchStream(KxKsHeader* header, PIRP irp);
// The pins' sleep (any state below D0) or wake (D0) callbacks of every open filter.
void kxKsPowerPins(KxKsDevice& device, DEVICE_POWER_STATE state);

inline KxKsDevice* kxKsDevice(PKSDEVICE device) {
    return reinterpret_cast<KxKsDevice*>(device);
}
inline KxKsFilter* kxKsFilter(PKSFILTER filter) {
    return reinterpret_cast<KxKsFilter*>(filter);
}

NTSTATUS kxKsDispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);
