/*
 * Turns the unit's state into one msgpack map of six named sections and back. Reading starts from
 * a state the caller has already filled: its counts set the sizes the file must match, and what it
 * holds stays wherever a section is refused. read() looks up each section by name and hands it to
 * its reader, which parses into locals and assigns them to the state only at its end. write() must
 * emit the same names and element orders the readers expect. load() and save() add the file
 * handling around those two.
 */
#include "sim/floorunit/SimUnitStateFolder.h"

#include "platform/win32/WinDebug.h"

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Object = msgpack::object;
using Packer = msgpack::packer<msgpack::sbuffer>;

// Sizes no state file of the largest unit comes near.
const msgpack::unpack_limit kLimits(4096, 64, 4096, 64 * 1024 * 1024, 0, 8);

// The length must match exactly, so callers can index up to it without further bounds checks.
// Callers test this first in their conditions, because the array member of the object's union
// means nothing for another type.
bool isArray(const Object& o, std::uint32_t size) {
    return o.type == msgpack::type::ARRAY && o.via.array.size == size;
}

// The limit of 255 counts bytes, not characters; an empty string passes. The text is copied, so it
// outlives the unpacked object.
bool text(const Object& o, std::string& out) {
    if (o.type != msgpack::type::STR || o.via.str.size > 255) {
        return false;
    }
    out.assign(o.via.str.ptr, o.via.str.size);
    return true;
}

// Takes msgpack's binary type only; a string with the same content is refused. Zero bytes give an
// empty vector.
bool bytes(const Object& o, std::vector<std::uint8_t>& out) {
    if (o.type != msgpack::type::BIN) {
        return false;
    }
    out.assign(o.via.bin.ptr, o.via.bin.ptr + o.via.bin.size);
    return true;
}

// The limit is inclusive and has to fit 32 bits for the cast to keep the value. Msgpack gives
// non-negative integers one type whatever their width in the file, so this check covers them all.
bool unsignedOf(const Object& o, std::uint64_t limit, std::uint32_t& out) {
    if (o.type != msgpack::type::POSITIVE_INTEGER || o.via.u64 > limit) {
        return false;
    }
    out = static_cast<std::uint32_t>(o.via.u64);
    return true;
}

bool boolOf(const Object& o, bool& out) {
    if (o.type != msgpack::type::BOOLEAN) {
        return false;
    }
    out = o.via.boolean;
    return true;
}

// The result's type follows what is stored: 5 becomes Unsigned, -5 becomes Signed. Nil, strings
// and containers are refused, which makes the calling section fail as a whole.
bool valueOf(const Object& o, SimMsgValue& out) {
    out = SimMsgValue();
    switch (o.type) {
    case msgpack::type::POSITIVE_INTEGER:
        out.type = SimMsgValue::Type::Unsigned;
        out.u = o.via.u64;
        return true;
    case msgpack::type::NEGATIVE_INTEGER:
        out.type = SimMsgValue::Type::Signed;
        out.i = o.via.i64;
        return true;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        // Msgpack keeps both float widths in the double member, so one read serves both. A stored
        // 32-bit float returns unchanged, a 64-bit one is rounded to float.
        out = SimUnitState::number(static_cast<float>(o.via.f64));
        return true;
    case msgpack::type::BOOLEAN:
        out.type = SimMsgValue::Type::Bool;
        out.boolean = o.via.boolean;
        return true;
    default:
        return false;
    }
}

// The packer writes a float with a whole value as an integer; the unit's floats keep their type.
void packFloat(msgpack::sbuffer& buffer, float value) {
    std::uint32_t bits = 0;
    // Copying the bytes is the defined way to get at a float's bits; reading them through a cast
    // pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    // Marker 0xCA announces a 32-bit float, whose bytes follow with the highest first. 110.0 has
    // the bits 0x42DC0000 and is written as CA 42 DC 00 00.
    const char bytes[5] = {static_cast<char>(0xCA), static_cast<char>(bits >> 24),
                           static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                           static_cast<char>(bits)};
    buffer.write(bytes, sizeof bytes);
}

// The buffer must be the one the packer writes to: floats go straight into it, past the packer.
// The packer holds nothing back, so the two kinds of write stay in order.
void packValue(Packer& packer, msgpack::sbuffer& buffer, const SimMsgValue& value) {
    switch (value.type) {
    case SimMsgValue::Type::Unsigned:
        packer.pack_uint64(value.u);
        break;
    case SimMsgValue::Type::Signed:
        packer.pack_int64(value.i);
        break;
    case SimMsgValue::Type::Float:
        packFloat(buffer, value.f);
        break;
    case SimMsgValue::Type::Bool:
        value.boolean ? packer.pack_true() : packer.pack_false();
        break;
    default:
        packer.pack_nil();
        break;
    }
}

// The header announces the byte count and the body must supply exactly that many; a mismatch would
// make the following elements unreadable.
void packText(Packer& packer, const std::string& value) {
    packer.pack_str(static_cast<std::uint32_t>(value.size()));
    packer.pack_str_body(value.data(), static_cast<std::uint32_t>(value.size()));
}

// Uses the binary type because bytes() accepts nothing else on the way back.
void packBytes(Packer& packer, const std::vector<std::uint8_t>& value) {
    packer.pack_bin(static_cast<std::uint32_t>(value.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(value.data()),
                         static_cast<std::uint32_t>(value.size()));
}

// Needs state.setlists to hold counts.setlists entries already: the file's array is checked
// against the count but walked by the vector's size.
bool readSetlists(const Object& o, SimUnitState& state) {
    if (!isArray(o, static_cast<std::uint32_t>(state.counts.setlists))) {
        return false;
    }
    std::vector<SimUnitState::Setlist> setlists(state.setlists.size());
    for (std::size_t at = 0; at < setlists.size(); ++at) {
        const Object& list = o.via.array.ptr[at];
        if (!isArray(list, 2) || !text(list.via.array.ptr[0], setlists[at].name) ||
            !isArray(list.via.array.ptr[1], static_cast<std::uint32_t>(state.counts.presets))) {
            return false;
        }
        for (std::uint32_t index = 0; index < list.via.array.ptr[1].via.array.size; ++index) {
            const Object& slot = list.via.array.ptr[1].via.array.ptr[index];
            SimUnitState::Preset preset;
            if (slot.type != msgpack::type::NIL) {
                // A nil leaves the preset unfilled yet still takes up its place, so later presets
                // keep their index. A preset with an empty blob is filled all the same.
                preset.filled = true;
                if (!isArray(slot, 2) || !text(slot.via.array.ptr[0], preset.name) ||
                    !bytes(slot.via.array.ptr[1], preset.blob)) {
                    return false;
                }
            }
            setlists[at].presets.push_back(std::move(preset));
        }
    }
    // Reached only when each slot has been read, so a failure halfway leaves the setlists
    // untouched.
    state.setlists = std::move(setlists);
    return true;
}

// As with the setlists, state.irs must already have counts.irs entries. Empty slots are nil and
// keep the default Ir.
bool readIrs(const Object& o, SimUnitState& state) {
    if (!isArray(o, static_cast<std::uint32_t>(state.counts.irs))) {
        return false;
    }
    std::vector<SimUnitState::Ir> irs(state.irs.size());
    for (std::size_t at = 0; at < irs.size(); ++at) {
        const Object& slot = o.via.array.ptr[at];
        if (slot.type == msgpack::type::NIL) {
            continue;
        }
        SimUnitState::Ir& ir = irs[at];
        ir.filled = true;
        // The order matters: the length code is limited to 1 to 3 before it is used as a shift.
        // Code 1 gives 256 << 1 = 512 samples of 4 bytes, so exactly 2048 bytes; code 3 needs
        // 8192.
        if (!isArray(slot, 4) || !text(slot.via.array.ptr[0], ir.name) ||
            !unsignedOf(slot.via.array.ptr[1], 255, ir.channels) ||
            !unsignedOf(slot.via.array.ptr[2], 3, ir.lengthCode) || ir.lengthCode == 0 ||
            !bytes(slot.via.array.ptr[3], ir.samples) || ir.samples.size() != (256u << ir.lengthCode) * 4) {
            return false;
        }
    }
    state.irs = std::move(irs);
    return true;
}

// The number of settings is free, unlike the other sections' arrays. Ids run up to 65535, and an
// id that occurs twice keeps its last value.
bool readSettings(const Object& o, SimUnitState& state) {
    if (o.type != msgpack::type::ARRAY) {
        return false;
    }
    std::map<std::uint16_t, SimMsgValue> settings;
    for (std::uint32_t at = 0; at < o.via.array.size; ++at) {
        const Object& entry = o.via.array.ptr[at];
        std::uint32_t id = 0;
        SimMsgValue value;
        if (!isArray(entry, 2) || !unsignedOf(entry.via.array.ptr[0], 0xFFFF, id) ||
            !valueOf(entry.via.array.ptr[1], value)) {
            return false;
        }
        settings[static_cast<std::uint16_t>(id)] = value;
    }
    // The list replaces the map instead of merging into it: an id missing from the file is missing
    // afterwards, even if the fresh state had it.
    state.settings = std::move(settings);
    return true;
}

bool readEq(const Object& o, SimUnitState& state) {
    bool enabled = false;
    if (!isArray(o, 2) || !boolOf(o.via.array.ptr[0], enabled) ||
        !isArray(o.via.array.ptr[1], SimUnitState::kEqValues)) {
        return false;
    }
    std::vector<SimMsgValue> values(SimUnitState::kEqValues);
    for (int at = 0; at < SimUnitState::kEqValues; ++at) {
        if (!valueOf(o.via.array.ptr[1].via.array.ptr[at], values[std::size_t(at)])) {
            return false;
        }
    }
    state.eqEnabled = enabled;
    state.eqValues = std::move(values);
    return true;
}

// The location must lie within this unit's counts: with 8 setlists, index 7 passes and 8 fails the
// section. Whether the addressed slot is filled is not checked.
bool readEdit(const Object& o, SimUnitState& state) {
    std::uint32_t setlist = 0, preset = 0;
    bool modified = false;
    std::string name;
    std::vector<std::uint8_t> blob;
    if (!isArray(o, 5) ||
        !unsignedOf(o.via.array.ptr[0], std::uint64_t(state.counts.setlists - 1), setlist) ||
        !unsignedOf(o.via.array.ptr[1], std::uint64_t(state.counts.presets - 1), preset) ||
        !boolOf(o.via.array.ptr[2], modified) || !text(o.via.array.ptr[3], name) ||
        !bytes(o.via.array.ptr[4], blob)) {
        return false;
    }
    state.setlist = setlist;
    state.preset = preset;
    state.modified = modified;
    state.editName = name;
    state.editBlob = std::move(blob);
    return true;
}

// Accepts a current snapshot from 0 to 7 and requires exactly eight names.
bool readSnapshots(const Object& o, SimUnitState& state) {
    std::uint32_t current = 0;
    if (!isArray(o, 2) || !unsignedOf(o.via.array.ptr[0], SimUnitState::kSnapshots - 1, current) ||
        !isArray(o.via.array.ptr[1], SimUnitState::kSnapshots)) {
        return false;
    }
    std::vector<std::string> names(SimUnitState::kSnapshots);
    for (int at = 0; at < SimUnitState::kSnapshots; ++at) {
        if (!text(o.via.array.ptr[1].via.array.ptr[at], names[std::size_t(at)])) {
            return false;
        }
    }
    state.snapshot = current;
    state.snapshotNames = std::move(names);
    return true;
}

using SectionReader = bool (*)(const Object&, SimUnitState&);

// Ties a key of the file's map to its reader; the same name is reported when the section is
// refused.
struct Section {
    const char* name;
    SectionReader read;
};

// The names must equal the keys write() packs. The order here decides the order of reading and of
// the reported names, while the order in the file is irrelevant.
const Section kSections[] = {
    {"setlists", readSetlists}, {"irs", readIrs},
    {"settings", readSettings}, {"eq", readEq},
    {"edit", readEdit},         {"snapshots", readSnapshots},
};

} // namespace

// Returns "file" alone, with the state untouched, when the bytes are not exactly one msgpack map.
// Otherwise it lists the refused sections, and an empty list means that all six were taken.
std::vector<std::string> SimUnitStateFolder::read(const std::uint8_t* data, std::size_t size,
                                                  SimUnitState& state) {
    std::vector<std::string> bad;
    // Declared outside the try block because it owns the memory that root and the objects below it
    // point into.
    msgpack::object_handle handle;
    try {
        std::size_t offset = 0;
        handle =
            msgpack::unpack(reinterpret_cast<const char*>(data), size, offset, nullptr, nullptr, kLimits);
        // Unpacking stops after the first object, so an offset short of the size means extra bytes
        // follow it.
        if (offset != size) {
            bad.push_back("file");
            return bad;
        }
    } catch (const std::exception&) {
        // Empty or cut-off data and anything beyond kLimits end up here, since the unpacker throws
        // for them.
        bad.push_back("file");
        return bad;
    }
    const Object& root = handle.get();
    if (root.type != msgpack::type::MAP) {
        bad.push_back("file");
        return bad;
    }
    for (const Section& section : kSections) {
        const Object* found = nullptr;
        for (std::uint32_t at = 0; at < root.via.map.size; ++at) {
            const Object& key = root.via.map.ptr[at].key;
            if (key.type == msgpack::type::STR &&
                std::string(key.via.str.ptr, key.via.str.size) == section.name) {
                // The search runs on after a hit, so the last of several equal keys wins. Keys no
                // section asks for are ignored.
                found = &root.via.map.ptr[at].val;
            }
        }
        // A section that does not read leaves the fresh one in place.
        SimUnitState copy = state;
        // A missing section counts as refused, just like a malformed one.
        if (found == nullptr || !section.read(*found, copy)) {
            bad.push_back(section.name);
            continue;
        }
        state = std::move(copy);
    }
    return bad;
}

// Msgpack containers state their length up front, so each count packed here must match the
// elements that follow; adding a section means raising the 6 as well.
std::vector<std::uint8_t> SimUnitStateFolder::write(const SimUnitState& state) {
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    packer.pack_map(6);
    packText(packer, "setlists");
    packer.pack_array(static_cast<std::uint32_t>(state.setlists.size()));
    for (const SimUnitState::Setlist& list : state.setlists) {
        packer.pack_array(2);
        packText(packer, list.name);
        packer.pack_array(static_cast<std::uint32_t>(list.presets.size()));
        for (const SimUnitState::Preset& preset : list.presets) {
            if (!preset.filled) {
                // Nil holds the place of an empty slot, since presets are identified by their
                // position alone.
                packer.pack_nil();
                continue;
            }
            packer.pack_array(2);
            packText(packer, preset.name);
            packBytes(packer, preset.blob);
        }
    }
    packText(packer, "irs");
    packer.pack_array(static_cast<std::uint32_t>(state.irs.size()));
    for (const SimUnitState::Ir& ir : state.irs) {
        if (!ir.filled) {
            packer.pack_nil();
            continue;
        }
        packer.pack_array(4);
        packText(packer, ir.name);
        packer.pack_uint32(ir.channels);
        packer.pack_uint32(ir.lengthCode);
        packBytes(packer, ir.samples);
    }
    packText(packer, "settings");
    // The map iterates in id order, so equal settings give equal bytes.
    packer.pack_array(static_cast<std::uint32_t>(state.settings.size()));
    for (const auto& setting : state.settings) {
        packer.pack_array(2);
        packer.pack_uint16(setting.first);
        packValue(packer, buffer, setting.second);
    }
    packText(packer, "eq");
    packer.pack_array(2);
    state.eqEnabled ? packer.pack_true() : packer.pack_false();
    packer.pack_array(static_cast<std::uint32_t>(state.eqValues.size()));
    for (const SimMsgValue& value : state.eqValues) {
        packValue(packer, buffer, value);
    }
    packText(packer, "edit");
    // Five elements in the order readEdit() takes them: setlist, preset, modified flag, name,
    // blob.
    packer.pack_array(5);
    packer.pack_uint32(state.setlist);
    packer.pack_uint32(state.preset);
    state.modified ? packer.pack_true() : packer.pack_false();
    packText(packer, state.editName);
    packBytes(packer, state.editBlob);
    packText(packer, "snapshots");
    packer.pack_array(2);
    packer.pack_uint32(state.snapshot);
    packer.pack_array(static_cast<std::uint32_t>(state.snapshotNames.size()));
    for (const std::string& name : state.snapshotNames) {
        packText(packer, name);
    }
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// True says only that a file could be opened, even if none of its sections was usable; those are
// logged. The state passed in must be a complete fresh one.
bool SimUnitStateFolder::load(const std::string& folder, SimUnitState& state) {
    std::ifstream file(folder + "/" + kFileName, std::ios::binary);
    if (!file) {
        return false;
    }
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
    for (const std::string& section : read(data.data(), data.size(), state)) {
        OutputDebugStringA(("SimUnitStateFolder::load() - " + folder + "/" + kFileName + ": the " + section +
                            " section does not fit this unit; it starts fresh")
                               .c_str());
    }
    return true;
}

bool SimUnitStateFolder::save(const std::string& folder, const SimUnitState& state) {
    std::error_code error;
    // This overload reports through the error code instead of throwing. The code is not examined,
    // because a missing folder shows when the temporary file fails to open.
    std::filesystem::create_directories(folder, error);
    const std::string path = folder + "/" + kFileName;
    const std::string temporary = path + ".tmp";
    const std::vector<std::uint8_t> data = write(state);
    {
        // The enclosing block closes the stream before the rename, which some systems refuse for
        // an open file.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Pushes buffered bytes out so that a full disk shows in the check below; left to the
        // destructor, that failure would go unnoticed.
        file.flush();
        if (!file) {
            OutputDebugStringA(("SimUnitStateFolder::save() - cannot write " + temporary).c_str());
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Both names lie in the same folder, so the rename does not have to cross file systems.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        OutputDebugStringA(("SimUnitStateFolder::save() - cannot replace " + path).c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
