#pragma once
// What the setlist and bundle transfers call of the device's Librarian service. The service
// lives above the preset model, so it implements this interface; every call is synchronous and
// returns the service's library code (-8207 while it is not online).

#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"

#include <cstdint>

class IKxOrvexSetlistService {
public:
    virtual ~IKxOrvexSetlistService() = default;

    // The connected device's product id and firmware version.
    virtual std::uint32_t deviceId() const = 0;
    virtual std::uint32_t deviceFirmwareVersion() const = 0;

    virtual std::int32_t getSetlistCount(std::uint32_t& count) = 0;
    virtual std::int32_t getSetlistName(std::uint32_t setlist, KxString& name) = 0;
    virtual std::int32_t getPresetCount(std::uint32_t setlist, std::uint32_t& count) = 0;
    virtual std::int32_t getPresetName(std::uint32_t setlist, std::uint32_t preset, KxString& name) = 0;
    // The slot's device preset blob; empty is set for a slot that holds no preset.
    virtual std::int32_t readPreset(std::uint32_t setlist, std::uint32_t preset, KxBuffer& blob,
                                    bool& empty) = 0;
    // Without a name the slot keeps the one it has.
    virtual std::int32_t writePreset(std::uint32_t setlist, std::uint32_t preset, const KxBuffer& blob,
                                     const KxString* name) = 0;
    // The slot becomes empty, named "New Preset".
    virtual std::int32_t clearPreset(std::uint32_t setlist, std::uint32_t preset) = 0;
    // Names the setlist's presets in the device's current order.
    virtual std::int32_t renamePresets(std::uint32_t setlist, const KxArray<KxString>& names) = 0;
    virtual std::int32_t renameSetlist(std::uint32_t setlist, const KxString& name) = 0;
};
