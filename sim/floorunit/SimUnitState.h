#pragma once
// What the floor unit keeps: its setlists of presets (each slot a name and a device preset blob,
// or empty), its impulse-response slots, device settings and global-parameter values, the global
// EQ, the edit buffer's location, name, blob and modified flag, and the snapshot names. The
// state folder holds all of it. The edit buffer's blob is the services' edit buffer as last
// exported, slots, assignments and commands included, and a restart takes it apart again; the
// cursor and the clipboard are not kept.

#include "sim/floorunit/SimMsgValue.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SimUnitState {
    static constexpr int kEqValues = 13;
    static constexpr int kSnapshots = 8;
    // The EQ as it leaves the factory and after a reset: 110 Hz, 2 kHz and 8 kHz bands with Q 0.7
    // and no gain, both cuts off (19.9 Hz, 20.1 kHz), level 0 dB, on both outputs (3).
    static std::vector<SimMsgValue> eqDefaults();
    // Whether a value fits EQ entry `index`: a 32-bit float for 0 to 11, an integer 1 to 3 for
    // the outputs (12), a bool for the bypass (13).
    static bool eqValueFits(std::uint32_t index, const SimMsgValue& value);

    struct Counts {
        int setlists = 8;
        int presets = 128;
        int irs = 128;
    };
    struct Preset {
        bool filled = false;
        std::string name;
        std::vector<std::uint8_t> blob;
    };
    struct Setlist {
        std::string name;
        std::vector<Preset> presets;
    };
    struct Ir {
        bool filled = false;
        std::string name;
        std::uint32_t channels = 0;
        // 1, 2 or 3 for 512, 1024 or 2048 samples.
        std::uint32_t lengthCode = 0;
        std::vector<std::uint8_t> samples;
    };

    Counts counts;
    std::vector<Setlist> setlists;
    std::vector<Ir> irs;
    // Device settings and global parameters by id, each a number or a bool.
    std::map<std::uint16_t, SimMsgValue> settings;
    bool eqEnabled = true;
    std::vector<SimMsgValue> eqValues;
    std::uint32_t setlist = 0;
    std::uint32_t preset = 0;
    bool modified = false;
    std::string editName;
    std::vector<std::uint8_t> editBlob;
    std::vector<std::string> snapshotNames;
    std::uint32_t snapshot = 0;

    // A fresh unit: setlists "SETLIST 1" to "SETLIST n" of presets named "New Preset" with the
    // given blob, empty IR slots, the factory EQ switched on, snapshots "SNAPSHOT 1" to "SNAPSHOT 8".
    static SimUnitState fresh(const Counts& counts, const std::vector<std::uint8_t>& defaultBlob);
    static SimMsgValue number(float value);
    static SimMsgValue number(std::uint64_t value);
};
