#pragma once
// The updater's device factory: which class a found device's descriptor stands for (by kind,
// vendor id and product id). KxDeviceCenter_Win::instanceDevice (KxUpdaterDeviceFactory.cpp)
// makes and files the object.

#include "devlib/devices/KxDeviceDescriptor.h"

#include <cstdint>

class KxUpdaterDeviceFactory {
public:
    static constexpr std::uint16_t kVendorId = 0x3A9D;
    static constexpr std::uint16_t kBridgeVendorId = 0x04B4;

    enum class Row {
        // Nothing is built and nothing said.
        None,
        // Kind 4 of our vendor, or of the bridge's, with a product no class serves: logged.
        Unsupported,
        UnsupportedBridge,
        // Kind 3.
        Veloq,
        FloorUnit,
        // Kind 4 of our vendor.
        ControlSurface,
        KeltoMkIII,
        WirelessReceiver,
        // Kind 4 of the bridge's vendor.
        WirelessTransmitter,
    };

    static Row choose(const KxDeviceDescriptor* descriptor);
};
