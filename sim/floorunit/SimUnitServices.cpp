/*
 * Answers the requests of an editor and a librarian for a simulated floor unit and plays the
 * actions of its front panel, both on one state guarded by m_lock. A request comes through the
 * frame layer, is held against a table of accepted forms, changes the state and returns a reply
 * that carries its payload and notices. A panel action makes the same sort of change under the
 * lock and sends its notices once the lock is free. save() marks the state dirty and wakes a
 * writer thread, which copies the state under the lock and writes the copy outside it. The state
 * must be complete before the services are registered, and the services must be gone before the
 * writer is stopped.
 */
#include "sim/floorunit/SimUnitServices.h"

#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxVariant.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimUnitStateFolder.h"
#include "sim/floorunit/internal/SimLocked.h"

#define MSGPACK_NO_BOOST
#include <msgpack.h>

#include <algorithm>
#include <limits>

namespace {

using Value = SimMsgValue;
using Bytes = std::vector<std::uint8_t>;

// Channels the requests arrive on. fits() picks the table of forms by channel, and the destructor
// clears the services under the same two numbers.
constexpr std::uint16_t kEditor = 6;
constexpr std::uint16_t kLibrarian = 2;
// Means no block in blockIds() and moveCursor() and no cab model in knownModels(). Zero cannot
// serve for this, because 0 is the id of the first input.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::size_t kNameLimit = 26;
// Slots 6 to 18 are the commands of footswitches 0 to 12.
constexpr std::uint32_t kFirstSwitchSlot = 6;

// Values of replies and notices; strings go out as the device sends them, raw without a zero.
Value u(std::uint64_t value) {
    return SimUnitState::number(value);
}

// A command of the type carries this many values: its fields.
int commandFieldCount(std::uint32_t type) {
    // The start values matter: if the call leaves count alone, the command gets no values and op
    // 68 then refuses whatever field number it is given. snapshotField is needed for the call and
    // dropped here.
    const char* const* fields = nullptr;
    int count = 0;
    int snapshotField = -1;
    KxOrvexCommandTypeFields(int(type), fields, count, snapshotField);
    return count;
}
Value flag(bool value) {
    Value out;
    out.type = Value::Type::Bool;
    out.boolean = value;
    return out;
}
// Copies the bytes, so the reply stays valid after the state it was built from changes.
Value raw(const Bytes& bytes) {
    Value out;
    out.type = Value::Type::Raw;
    out.raw = bytes;
    return out;
}
Value text(const std::string& value) {
    return raw(Bytes(value.begin(), value.end()));
}
Value list(std::vector<Value> items) {
    Value out;
    out.type = Value::Type::Array;
    out.items = std::move(items);
    return out;
}
// Entries keep the order given and duplicates are not looked for. The order counts: ops 37 and 36
// and their panel twins build on it, and code that patches a controller notice expects key 59 at
// its end.
Value dict(std::vector<std::pair<std::uint64_t, Value>> entries) {
    Value out;
    out.type = Value::Type::Map;
    for (auto& entry : entries) {
        out.entries.emplace_back(u(entry.first), std::move(entry.second));
    }
    return out;
}

// Writes a value depth first: the header of an array or map goes out before its members, which are
// packed by the same function. The header carries the member count, so the loop after it must
// write exactly that many or the reader loses its place in the stream.
void packInto(msgpack_packer* packer, const Value& value) {
    switch (value.type) {
    case Value::Type::Nil:
        msgpack_pack_nil(packer);
        break;
    case Value::Type::Bool:
        value.boolean ? msgpack_pack_true(packer) : msgpack_pack_false(packer);
        break;
    case Value::Type::Unsigned:
        // The packer picks the shortest form of a number: 5 takes one byte, 300 takes three. The
        // width of a field in the request tables therefore says nothing about the width of a
        // number sent out.
        msgpack_pack_uint64(packer, value.u);
        break;
    case Value::Type::Signed:
        msgpack_pack_int64(packer, value.i);
        break;
    case Value::Type::Float:
        // A float goes out in its 32-bit form, not as a double.
        msgpack_pack_float(packer, value.f);
        break;
    case Value::Type::Raw:
        // Uses the older raw family, which has no one-byte length form and no separate binary
        // type. Up to 31 bytes fit a one-byte header; a text of 40 bytes gets the header DA 00 28
        // and not D9 28.
        msgpack_pack_v4raw(packer, value.raw.size());
        msgpack_pack_v4raw_body(packer, value.raw.data(), value.raw.size());
        break;
    case Value::Type::Array:
        msgpack_pack_array(packer, value.items.size());
        for (const Value& item : value.items) {
            packInto(packer, item);
        }
        break;
    case Value::Type::Map:
        msgpack_pack_map(packer, value.entries.size());
        for (const auto& entry : value.entries) {
            packInto(packer, entry.first);
            packInto(packer, entry.second);
        }
        break;
    }
}

Bytes pack(const Value& value) {
    return SimFrameLayer::pack([&value](msgpack_packer* packer) { packInto(packer, value); });
}

// The reply of a pure read: a payload without notices. Handlers that change something fill a Reply
// of their own instead, so that they can attach notices.
SimFrameLayer::Reply final(const Value& payload) {
    SimFrameLayer::Reply reply;
    reply.payload = pack(payload);
    return reply;
}

// Carries neither payload nor notices, so a change made before returning it would go unreported.
// This is why the handlers below test their arguments first.
SimFrameLayer::Reply refused() {
    SimFrameLayer::Reply reply;
    reply.kind = SimFrameLayer::Reply::Kind::Refuse;
    return reply;
}

// The request tables: each key in write order with its type; an argument is cut to its type, so
// a number must lie in the type's range.
enum class T { U8, U16, U32, I32, Bool, Str, Bin, Any, Map };
struct F;
using Form = std::vector<F>;
// One key of a request dictionary. forms counts for T::Map alone and lists the alternative inner
// dictionaries, one of which must match; it stays empty for the other types.
struct F {
    std::uint64_t key;
    T type;
    std::vector<Form> forms;
};

// Declared ahead because the two checks call each other: a form checks its values, and a value of
// type Map is checked against forms.
bool fitsForm(const Value& value, const Form& form);

// Tells whether one value suits its field. The number types test the value and not the width it
// was packed in, so 255 suits U8 and 256 does not.
bool fitsValue(const Value& value, const F& field) {
    const auto unsignedUpTo = [&value](std::uint64_t limit) {
        return value.type == Value::Type::Unsigned && value.u <= limit;
    };
    switch (field.type) {
    case T::U8:
        return unsignedUpTo(0xFF);
    case T::U16:
        return unsignedUpTo(0xFFFF);
    case T::U32:
        return unsignedUpTo(0xFFFFFFFF);
    case T::I32:
        // Takes both number types: 5 as Unsigned, -5 as Signed. The lower end is -2147483648 and
        // the upper end of an Unsigned is 2147483647.
        return unsignedUpTo(0x7FFFFFFF) ||
               (value.type == Value::Type::Signed && value.i >= std::numeric_limits<std::int32_t>::min());
    case T::Bool:
        return value.type == Value::Type::Bool;
    case T::Str:
        return value.isString();
    case T::Bin:
        // Nil passes as an empty blob. The handlers that need bytes look at the type or the length
        // again, so op 21 refuses a nil although its table takes it.
        return value.type == Value::Type::Raw || value.type == Value::Type::Nil;
    case T::Any:
        // Any scalar, nil and raw bytes included. Arrays and maps are kept out because these
        // values end up as single parameter, setting or range values.
        return value.type != Value::Type::Array && value.type != Value::Type::Map;
    case T::Map:
        // One matching form is enough. With an empty list any_of is false, so a Map field must
        // name at least one form to be usable.
        return std::any_of(field.forms.begin(), field.forms.end(),
                           [&value](const Form& form) { return fitsForm(value, form); });
    }
    return false;
}

// The match is exact: the same number of keys, in the same order. {107, 108} fits op 20, while
// {108, 107}, a lone 107 or a third key does not. An empty form therefore takes an empty
// dictionary and nothing else.
bool fitsForm(const Value& value, const Form& form) {
    if (value.type != Value::Type::Map || value.entries.size() != form.size()) {
        return false;
    }
    for (std::size_t at = 0; at < form.size(); ++at) {
        const Value& key = value.entries[at].first;
        if (key.type != Value::Type::Unsigned || key.u != form[at].key ||
            !fitsValue(value.entries[at].second, form[at])) {
            return false;
        }
    }
    return true;
}

// What one opcode accepts: either a nil request, or a dictionary that fits at least one of the
// forms. When null is set the forms are not looked at.
struct OpForm {
    // The request is nil.
    bool null = false;
    std::vector<Form> forms;
};

F map(std::uint64_t key, std::vector<Form> forms) {
    return F{key, T::Map, std::move(forms)};
}

// The address of a block on a path: key 56 is the DSP, and key 50 holds the segment (57) and the
// index in it (118). editorForms() copies this constant and the two below on its first call, so no
// SimUnitServices may be created during static initialisation, when they could still be empty.
const Form kBlockAddress = {{56, T::U32, {}}, map(50, {{{57, T::U32, {}}, {118, T::U32, {}}}})};
// Block code, model and cab model, in this order. The cab model may be kNone.
const Form kModel = {{5, T::U32, {}}, {26, T::U32, {}}, {27, T::U32, {}}};
// Split type and model. The handlers do not read key 58; blockRecord() sends it as true.
const Form kSplitModel = {{25, T::U32, {}}, {60, T::U32, {}}, {58, T::Bool, {}}};

// Parameter addressing of the controller requests with the widths of keys 94, 26 and 28.
std::vector<Form> addressing(T global, T cab, T param, const Form& tail) {
    Form byGlobal = {{24, T::U32, {}}, {94, global, {}}};
    Form byBlock = {{24, T::U32, {}}, {29, T::Bool, {}}, {26, cab, {}}, {28, param, {}}};
    byGlobal.insert(byGlobal.end(), tail.begin(), tail.end());
    byBlock.insert(byBlock.end(), tail.begin(), tail.end());
    return {byGlobal, byBlock};
}

// The table is also the list of services: registerServices() and the destructor walk its keys. An
// opcode added to the switch in editor() without an entry here does not arrive, and an entry
// without a case ends in the default refusal. The map is built once and lives until the program
// ends, so references into it stay valid.
const std::map<int, OpForm>& editorForms() {
    static const std::map<int, OpForm> forms = [] {
        std::map<int, OpForm> m;
        const Form empty;
        const OpForm null{true, {}};
        // The braces read from outside in: the nil flag, the list of forms, one form, its fields.
        m[20] = {false, {{{107, T::U8, {}}, {108, T::U8, {}}}}};
        m[71] = {false, {{{107, T::U8, {}}, {108, T::U8, {}}, {109, T::Str, {}}}}};
        m[21] = {false, {{{110, T::Bin, {}}}}};
        m[22] = null;
        m[23] = null;
        m[79] = null;
        m[80] = null;
        m[24] = {false, {{{118, T::U16, {}}}}};
        m[25] = {false, {{{118, T::U16, {}}, {119, T::Any, {}}}}};
        m[28] = {false, {{map(120, {kBlockAddress})}}};
        m[30] = {
            false,
            {{{24, T::U32, {}}, {29, T::Bool, {}}, {26, T::U32, {}}, {28, T::U32, {}}, {119, T::Any, {}}}}};
        m[39] = {false, {{map(120, {kBlockAddress}), map(50, {kModel})}}};
        // Three forms for one opcode, told apart by the key of the inner dictionary: 50 for a
        // block, 53 for a split, 54 for a join. The handler derives the expected kind from that
        // key.
        m[40] = {false,
                 {{{102, T::U32, {}}, map(50, {kModel})},
                  {{102, T::U32, {}}, map(53, {kSplitModel})},
                  {{102, T::U32, {}}, map(54, {kSplitModel})}}};
        m[41] = {false, {{{102, T::U32, {}}, {59, T::Bool, {}}}}};
        m[42] = {false, {{{102, T::U32, {}}, {51, T::U32, {}}}, {{102, T::U32, {}}, {52, T::U32, {}}}}};
        m[43] = {false, {{{75, T::U32, {}}, {76, T::U32, {}}}}};
        m[45] = {false, {{{102, T::U32, {}}}}};
        m[46] = {false, {{{76, T::U32, {}}}}};
        m[47] = m[46];
        // The five shapes of a cursor location. The table accepts each of them with whatever kind
        // stands under key 4; that shape and kind belong together is checked in the handler of op
        // 78.
        const std::vector<Form> cursor = {{{23, T::I32, {}}, {24, T::U32, {}}, {25, T::U32, {}}},
                                          {{19, T::I32, {}}},
                                          {{20, T::I32, {}}},
                                          {{23, T::I32, {}}, {17, T::U32, {}}},
                                          {}};
        m[78] = {false, {{{24, T::U32, {}}, map(120, {{{4, T::U32, {}}, map(21, cursor)}})}}};
        m[83] = {false, {{{24, T::U32, {}}}}};
        // Paste targets: a block position first, then an input (51), an output (52), a split (53)
        // and a join (54).
        m[84] = {false,
                 {{map(120, {kBlockAddress})},
                  {map(120, {{{56, T::U32, {}}, {51, T::U32, {}}}})},
                  {map(120, {{{56, T::U32, {}}, {52, T::U32, {}}}})},
                  {map(120, {{{56, T::U32, {}}, {53, T::U32, {}}}})},
                  {map(120, {{{56, T::U32, {}}, {54, T::U32, {}}}})}}};
        // Signed, and counted from 1 by its handler, unlike the footswitch numbers of ops 56 to
        // 62, which count from 0.
        m[33] = {false, {{{102, T::I32, {}}}}};
        m[36] = {false, addressing(T::U16, T::U16, T::U16, {})};
        m[37] = {false, addressing(T::U16, T::U8, T::U8, {{74, T::U8, {}}, {71, T::U8, {}}})};
        m[64] = {false, addressing(T::U8, T::U8, T::U8, {{71, T::U8, {}}})};
        m[65] = {false, addressing(T::U16, T::U8, T::U8, {{119, T::Any, {}}})};
        m[66] = m[65];
        m[48] = {false, {{{24, T::U8, {}}}}};
        m[56] = {false, {{{102, T::U8, {}}, {24, T::U32, {}}}}};
        m[57] = m[56];
        m[58] = {false, {{{102, T::U8, {}}, {65, T::Bool, {}}}}};
        m[59] = {false, {{{102, T::U8, {}}, {109, T::Str, {}}}}};
        m[60] = {false, {{{102, T::U8, {}}}}};
        m[61] = {false, {{{102, T::U8, {}}, {66, T::U32, {}}}}};
        m[62] = m[60];
        m[67] = {false, {{{24, T::U8, {}}, {77, T::U8, {}}}}};
        m[68] = {false, {{{24, T::U8, {}}, {77, T::U8, {}}, {28, T::U8, {}}, {81, T::U8, {}}}}};
        m[72] = {false, {{{63, T::Bool, {}}}}};
        m[73] = {false, {{{118, T::U16, {}}}}};
        m[74] = {false, {{{118, T::U16, {}}, {119, T::Any, {}}}}};
        m[88] = {false, {{{92, T::U8, {}}}}};
        m[89] = {false, {{{92, T::U8, {}}, {109, T::Str, {}}}}};
        m[94] = {false, {{{24, T::U8, {}}}}};
        m[95] = m[94];
        // These come with an empty dictionary, not with nil as ops 22, 23, 79 and 80 do. Mixing
        // the two up makes fits() refuse the request.
        for (int op : {76, 77, 90, 91, 92, 93}) {
            m[op] = {false, {empty}};
        }
        return m;
    }();
    return forms;
}

// The librarian's counterpart of editorForms(), with the same double role as form table and
// service list. The shared fields are named once, so one key has one width across the opcodes that
// use it.
const std::map<int, OpForm>& librarianForms() {
    static const std::map<int, OpForm> forms = [] {
        std::map<int, OpForm> m;
        const F setlist{107, T::U8, {}};
        const F preset{108, T::U8, {}};
        const F name{109, T::Str, {}};
        const F ir{112, T::U8, {}};
        m[0] = {true, {}};
        m[13] = {true, {}};
        m[1] = {false, {{setlist}}};
        m[2] = {false, {{setlist, {110, T::Bin, {}}}}};
        m[3] = {false, {{setlist, name}}};
        m[4] = {false, {{setlist, preset}}};
        m[16] = m[4];
        m[5] = {false, {{setlist, preset, {110, T::Bin, {}}}}};
        m[6] = {false, {{setlist, preset, name}}};
        m[8] = {false, {{setlist, preset, name, {110, T::Bin, {}}}}};
        m[9] = {false,
                {{ir, {113, T::U32, {}}, name, {114, T::U8, {}}, {115, T::U8, {}}, {110, T::Bin, {}}}}};
        m[10] = {false, {{ir, name}}};
        m[11] = {false, {{ir}}};
        m[12] = m[11];
        m[15] = m[11];
        // An empty dictionary, unlike ops 0 and 13, which come as nil.
        m[254] = {false, {Form()}};
        m[255] = m[254];
        return m;
    }();
    return forms;
}

// An absent key reads as 0. Handlers lean on this where a form leaves a key out, for instance when
// the librarian reads setlist, preset and IR number before it knows which of them the opcode has.
std::uint32_t num(const Value& body, std::uint64_t key) {
    const Value* value = body.find(key);
    // The cast wraps a negative number: -1 becomes 4294967295, which then fails the range tests of
    // the callers.
    return value == nullptr ? 0 : static_cast<std::uint32_t>(value->integer());
}

bool boolAt(const Value& body, std::uint64_t key) {
    const Value* value = body.find(key);
    return value != nullptr && value->boolean;
}

std::string stringAt(const Value& body, std::uint64_t key) {
    const Value* value = body.find(key);
    return value == nullptr ? std::string() : value->string();
}

// An absent key gives a shared nil value, so the result can be used as a reference without a null
// test. The reference lives as long as the body it was taken from.
const Value& at(const Value& body, std::uint64_t key) {
    static const Value nil;
    const Value* value = body.find(key);
    return value == nullptr ? nil : *value;
}

// The names the unit stores: at most 26 printable ASCII characters, none of "\\|/~`<>[]{}".
bool sanitised(const std::string& name) {
    return name.size() <= kNameLimit && std::all_of(name.begin(), name.end(), [](char c) {
               // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they
               // miss the first bound, as large ones the second.
               return c >= 0x20 && c < 0x7F && std::string("\\|/~`<>[]{}").find(c) == std::string::npos;
           });
}

Value editChange(int what, std::vector<std::pair<std::uint64_t, Value>> more = {}) {
    // Puts key 23 in front of the given entries, so that the code which says how to read the rest
    // comes first.
    more.insert(more.begin(), {23, u(std::uint64_t(what))});
    return dict(std::move(more));
}

// Notify codes of edit-buffer changes, refined by body key 23.
constexpr int kContents = 0;
constexpr int kSignalFlow = 1;
// Also sent when a block gets another model in place, by op 40 and changeBlock(), not just for a
// new block.
constexpr int kBlockAdded = 2;
constexpr int kBlockRemoved = 3;
// Key 27 says what changed and so how to read key 119: 0 is the on/off state, 2 the source of an
// input, 3 the target of an output.
constexpr int kBlockChanged = 5;
constexpr int kParamChanged = 7;

// The op 2 list exactly as the host packs it: an array of one-entry maps {u16 index: string},
// keys in their fixed-width form.
bool readPackedList(const Bytes& bytes, std::vector<std::pair<std::uint32_t, std::string>>& out) {
    std::size_t at = 0;
    // Guards each read below. It must come before the bytes are touched, as the length fields are
    // taken from the input.
    const auto need = [&](std::size_t n) { return at + n <= bytes.size(); };
    if (!need(1)) {
        return false;
    }
    std::size_t count = 0;
    // Up to 15 items the count sits in the low half of the first byte; from then on DC is followed
    // by two bytes, high one first, so DC 00 80 means 128 items.
    if ((bytes[at] & 0xF0) == 0x90) {
        count = bytes[at++] & 0x0F;
    } else if (bytes[at] == 0xDC && need(3)) {
        count = std::size_t(bytes[at + 1]) << 8 | bytes[at + 2];
        at += 3;
    } else {
        return false;
    }
    for (std::size_t item = 0; item < count; ++item) {
        // 81 is a map of one entry and CD a 16-bit number. An index packed in its short form, such
        // as a plain 05, is refused.
        if (!need(4) || bytes[at] != 0x81 || bytes[at + 1] != 0xCD) {
            return false;
        }
        const std::uint32_t index = std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        at += 4;
        std::size_t length = 0;
        if (!need(1)) {
            return false;
        }
        // Names of up to 31 bytes, closing zero included, have their length in the low five bits;
        // longer ones use DA and two length bytes.
        if ((bytes[at] & 0xE0) == 0xA0) {
            length = bytes[at++] & 0x1F;
        } else if (bytes[at] == 0xDA && need(3)) {
            length = std::size_t(bytes[at + 1]) << 8 | bytes[at + 2];
            at += 3;
        } else {
            return false;
        }
        // The text must end in a zero and hold no other. The search stops short of the last byte,
        // so finding nothing returns exactly the end it is compared with. An empty name is the
        // single byte 0, of length 1; a length of 0 has no closing zero and fails before its last
        // byte is read.
        if (length == 0 || !need(length) || bytes[at + length - 1] != 0 ||
            std::find(bytes.begin() + long(at), bytes.begin() + long(at + length - 1), 0) !=
                bytes.begin() + long(at + length - 1)) {
            return false;
        }
        out.emplace_back(index, std::string(bytes.begin() + long(at), bytes.begin() + long(at + length - 1)));
        at += length;
    }
    // Bytes left over after the last item make the list invalid too.
    return at == bytes.size();
}

// Adds the samples as 32-bit words, low byte first, and lets the sum wrap: the words 1 and
// FFFFFFFF give 0. One to three bytes at the end that make no full word are left out; op 9 tests
// the length before it asks for the sum.
std::uint32_t irChecksum(const Bytes& samples) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= samples.size(); at += 4) {
        sum += std::uint32_t(samples[at]) | std::uint32_t(samples[at + 1]) << 8 |
               std::uint32_t(samples[at + 2]) << 16 | std::uint32_t(samples[at + 3]) << 24;
    }
    return sum;
}

} // namespace

SimUnitServices::SimUnitServices(SimFrameLayer& frames, const Options& options)
    : m_frames(frames), m_options(options) {
    // The locks come first, since the writer thread and the service handlers use them as soon as
    // they exist.
    InitializeCriticalSection(&m_lock);
    InitializeCriticalSection(&m_writeLock);
    InitializeConditionVariable(&m_stateChanged);
    m_editBuffer.reset(new KxOrvexPreset(options.context.device, options.context.deviceVersion));
    // Without a symbol table no default preset can be exported, and m_defaultBlob stays empty.
    if (options.context.symbols != nullptr) {
        m_editBuffer->resetToDefault(&m_options.context);
        KxBuffer buffer;
        // A result below zero is a failure. The exported bytes are what an empty slot loads as its
        // preset, so they have to be ready before the state is built from them.
        if (m_editBuffer->exportDevicePreset(&m_options.context, buffer) >= 0) {
            m_defaultBlob.assign(buffer.data(), buffer.data() + buffer.length());
        }
    }
    m_state = SimUnitState::fresh(options.counts, m_defaultBlob);
    // When nothing can be loaded the state is written at once, so the folder has one from the
    // start. No lock is taken, as neither the writer nor a service runs yet.
    if (!options.stateFolder.empty() && !SimUnitStateFolder::load(options.stateFolder, m_state)) {
        SimUnitStateFolder::save(options.stateFolder, m_state);
    }
    // The edit buffer exists twice: as the object m_editBuffer and as bytes in the state. Here the
    // bytes fill the object; if they do not import, blob, name and object all go back to the
    // default together so that they agree.
    if (!importEditBuffer(m_state.editBlob)) {
        OutputDebugStringA(
            "SimUnitServices - the stored edit buffer does not import; it starts as a new preset");
        m_state.editBlob = m_defaultBlob;
        m_state.editName = "New Preset";
        importEditBuffer(m_defaultBlob);
    }
    // Without a folder there is no writer, and save() then leaves the dirty flag alone, so
    // flushState() finds nothing to write.
    if (!options.stateFolder.empty()) {
        m_writer = CreateThread(nullptr, 0, writerThread, this, 0, nullptr);
    }
    // Last on purpose: a request may come in as soon as its service is set, and it must find the
    // state loaded.
    registerServices();
}

SimUnitServices::~SimUnitServices() {
    // The services hold a pointer to this object, so they are taken away before anything they use
    // is torn down.
    for (const auto& op : editorForms()) {
        m_frames.setService(kEditor, static_cast<std::uint8_t>(op.first), nullptr);
    }
    for (const auto& op : librarianForms()) {
        m_frames.setService(kLibrarian, static_cast<std::uint8_t>(op.first), nullptr);
    }
    if (m_writer != nullptr) {
        {
            // The flag is set under the lock so that the wake cannot fall between the writer's
            // test of it and its sleep, which would leave the thread asleep for good.
            SimLocked lock(&m_lock);
            m_stopWriter = true;
            WakeAllConditionVariable(&m_stateChanged);
        }
        // m_lock is free again at this point. Waiting with it held would deadlock, because the
        // writer needs the lock to wake up and leave its loop.
        WaitForSingleObject(m_writer, INFINITE);
        CloseHandle(m_writer);
    }
    // The writer leaves as soon as it sees the stop flag, even with changes pending; this call
    // writes them.
    flushState();
    DeleteCriticalSection(&m_writeLock);
    DeleteCriticalSection(&m_lock);
}

// Writes the state if it changed since the last write. m_writeLock is taken before m_lock and held
// through the write, so two callers cannot write at the same time, nor an older copy land on top
// of a newer one. Code that needs both locks must take them in this order.
void SimUnitServices::flushState() {
    SimLocked writing(&m_writeLock);
    SimUnitState copy;
    {
        SimLocked lock(&m_lock);
        if (!m_stateDirty) {
            return;
        }
        // Cleared in the same locked section as the copy. A change that arrives while the file is
        // being written sets the flag again and gets a write of its own.
        m_stateDirty = false;
        copy = m_state;
    }
    // Works on the copy with m_lock released, so requests and panel actions do not wait for the
    // disk.
    SimUnitStateFolder::save(m_options.stateFolder, copy);
}

DWORD SimUnitServices::writerThread(LPVOID self) {
    static_cast<SimUnitServices*>(self)->writerLoop();
    return 0;
}

// Runs with m_lock held except while it sleeps or writes. The first change after a quiet time is
// written at once; changes that follow within the spacing are gathered into the next write.
void SimUnitServices::writerLoop() {
    EnterCriticalSection(&m_lock);
    while (!m_stopWriter) {
        if (!m_stateDirty) {
            // The wait gives the lock up and takes it back before it returns. A wake may be
            // spurious or may mean stop, so the loop tests both flags again.
            SleepConditionVariableCS(&m_stateChanged, &m_lock, INFINITE);
            continue;
        }
        // flushState() takes m_writeLock and then m_lock, so m_lock must be given up here first to
        // keep that order.
        LeaveCriticalSection(&m_lock);
        flushState();
        EnterCriticalSection(&m_lock);
        // The changes of the next moments go into one write.
        const ULONGLONG due = GetTickCount64() + kStateWriteSpacingMs;
        // Each save() wakes this wait too, so the time left is worked out anew: a wake 300 ms
        // before the end leads to a sleep of those 300 ms. The stop flag ends the pause early. The
        // test now < due also keeps the subtraction from going below zero.
        for (ULONGLONG now = GetTickCount64(); !m_stopWriter && now < due; now = GetTickCount64()) {
            SleepConditionVariableCS(&m_stateChanged, &m_lock, static_cast<DWORD>(due - now));
        }
    }
    LeaveCriticalSection(&m_lock);
}

// Returns a copy made under the lock, which the caller may read while requests go on.
SimUnitState SimUnitServices::state() {
    SimLocked lock(&m_lock);
    return m_state;
}

bool SimUnitServices::frontPanelLocked() {
    SimLocked lock(&m_lock);
    return m_panelLocked;
}

// Makes the next count requests of op 255 fail. With 2, the first two are refused and the third
// locks the panel.
void SimUnitServices::setLockRefusals(int count) {
    SimLocked lock(&m_lock);
    m_lockRefusals = count;
}

bool SimUnitServices::blockPresent(int id) {
    SimLocked lock(&m_lock);
    // An id outside the range counts as an absent block, so callers may ask with the -1 of a
    // failed lookup.
    return id >= 0 && id < kBlockIds && m_blocks[id].present;
}

std::uint32_t SimUnitServices::blockModel(int id) {
    SimLocked lock(&m_lock);
    return id >= 0 && id < kBlockIds ? m_blocks[id].model : 0;
}

SimUnitServices::Block SimUnitServices::block(int id) {
    SimLocked lock(&m_lock);
    return id >= 0 && id < kBlockIds ? m_blocks[id] : Block();
}

// Makes a stored slot the edit buffer. The caller holds m_lock and has checked both numbers, as
// they index the vectors directly.
void SimUnitServices::loadSlot(std::uint32_t setlist, std::uint32_t preset) {
    const SimUnitState::Preset& slot = m_state.setlists[setlist].presets[preset];
    // A slot can be filled and still have no blob, since renaming an empty slot marks it filled.
    // Such a slot loads the default preset but keeps its name below.
    Bytes blob = slot.filled && !slot.blob.empty() ? slot.blob : m_defaultBlob;
    if (!importEditBuffer(blob)) {
        OutputDebugStringA("SimUnitServices - a stored preset does not import; the new preset is loaded");
        blob = m_defaultBlob;
        importEditBuffer(blob);
    }
    m_state.editBlob = blob;
    m_state.editName = slot.filled ? slot.name : "New Preset";
    m_state.setlist = setlist;
    m_state.preset = preset;
    m_state.modified = false;
    save();
}

// Writes the edit buffer into a slot and makes that slot the current one. The caller holds m_lock
// and has checked the numbers.
void SimUnitServices::storeSlot(std::uint32_t setlist, std::uint32_t preset, const std::string& name) {
    m_state.editBlob = exportEditBuffer();
    // Slot and edit buffer get the same bytes and the same name, which is why the edit buffer
    // counts as unmodified afterwards.
    m_state.setlists[setlist].presets[preset] = SimUnitState::Preset{true, name, m_state.editBlob};
    m_state.editName = name;
    m_state.setlist = setlist;
    m_state.preset = preset;
    m_state.modified = false;
    save();
}

// Needs m_lock held. It exports the edit buffer even when only a name or an EQ value changed, so
// the bytes in the state match m_editBuffer whenever the writer takes its copy.
void SimUnitServices::save() {
    m_state.editBlob = exportEditBuffer();
    if (!m_options.stateFolder.empty()) {
        m_stateDirty = true;
        WakeAllConditionVariable(&m_stateChanged);
    }
}

// Takes a dictionary with the model under key 26 and the cab model under 27. The model must have a
// symbol; the cab model may instead be kNone.
bool SimUnitServices::knownModels(const SimMsgValue& model) const {
    const OrvexSymbolTable* symbols = m_options.context.symbols;
    const auto known = [symbols](std::uint32_t index) {
        // modelSymbol() takes a signed index. Without this test 4294967295 would be passed on as
        // -1.
        const char* symbol = index > 0x7FFFFFFF ? nullptr : symbols->modelSymbol(std::int32_t(index));
        return symbol != nullptr && symbol[0] != '\0';
    };
    // Without a symbol table every model is accepted. This test must stay in front, because
    // known() uses the table without looking at the pointer.
    return symbols == nullptr ||
           (known(num(model, 26)) && (num(model, 27) == kNone || known(num(model, 27))));
}

// A controller key holds, in order, whether the parameter is global, the block id, the cab flag,
// whether the parameter belongs to the model, and the parameter number. Type 4 entries stand for
// global parameters and type 2 for those of a block; for a global one the cab flag and the model
// flag are not compared.
bool SimUnitServices::sameTarget(const FootswitchEntry& entry, const ControllerKey& key) {
    return entry.type == (std::get<0>(key) ? 4u : 2u) && entry.blockId == std::get<1>(key) &&
           (std::get<0>(key) || (entry.cabFlag == std::get<2>(key) && entry.byModel == std::get<3>(key))) &&
           entry.paramIndex == std::get<4>(key);
}

// Tells whether an assignment to this controller has room. Controllers outside the twelve of the
// footswitches have no limit here.
bool SimUnitServices::footswitchTakes(const ControllerKey& key, std::uint32_t controller) const {
    if (controller < kFirstFootswitchController || controller >= kFirstFootswitchController + 12) {
        return true;
    }
    const auto& entries = m_footswitches[controller - kFirstFootswitchController].entries;
    // A footswitch holds eight entries. On a full one an entry with the same target is still fine,
    // because placeOnFootswitch() takes the old one away before it adds the new.
    return entries.size() < 8 ||
           std::any_of(entries.begin(), entries.end(),
                       [&key](const FootswitchEntry& entry) { return sameTarget(entry, key); });
}

// Keeps the footswitch lists in step with m_controllers: a parameter stands on one footswitch at
// most. It does not test the limit of eight, so footswitchTakes() has to be asked first.
void SimUnitServices::placeOnFootswitch(const ControllerKey& key, std::uint32_t controller) {
    for (Footswitch& footswitch : m_footswitches) {
        auto& entries = footswitch.entries;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&key](const FootswitchEntry& entry) { return sameTarget(entry, key); }),
                      entries.end());
    }
    // With a controller that is no footswitch the work ends after the removal; calls with 0 use
    // this to take a parameter off its footswitch.
    if (controller < kFirstFootswitchController || controller >= kFirstFootswitchController + 12) {
        return;
    }
    FootswitchEntry entry;
    entry.type = std::get<0>(key) ? 4 : 2;
    entry.blockId = std::get<1>(key);
    entry.cabFlag = std::get<2>(key);
    entry.byModel = std::get<3>(key);
    entry.paramIndex = std::get<4>(key);
    m_footswitches[controller - kFirstFootswitchController].entries.push_back(entry);
}

// Moves what is assigned to one block over to another, or drops it when to is negative. With from
// 14 and to 20, parameter assignments and footswitch entries of block 14 name block 20 afterwards.
// keepBlockEntries spares the entries that switch the block itself, for a block that stays but
// gets another model. Global assignments are left as they are.
void SimUnitServices::retarget(int from, int to, bool keepBlockEntries) {
    // Built as a new map, because the block id is part of the key and a key cannot be changed in
    // place without breaking the sort order.
    std::map<ControllerKey, Controller> controllers;
    for (const auto& assignment : m_controllers) {
        ControllerKey key = assignment.first;
        if (!std::get<0>(key) && int(std::get<1>(key)) == from) {
            if (to < 0) {
                continue;
            }
            std::get<1>(key) = std::uint32_t(to);
        }
        controllers[key] = assignment.second;
    }
    m_controllers = std::move(controllers);
    for (Footswitch& footswitch : m_footswitches) {
        auto& entries = footswitch.entries;
        for (auto entry = entries.begin(); entry != entries.end();) {
            const bool named = (entry->type == 1 || entry->type == 2) && int(entry->blockId) == from;
            if (named && to < 0 && !(keepBlockEntries && entry->type == 1)) {
                // erase() returns the entry after the removed one, so the loop must not step
                // forward as well or it would skip one.
                entry = entries.erase(entry);
                continue;
            }
            if (named && to >= 0) {
                entry->blockId = std::uint32_t(to);
            }
            ++entry;
        }
    }
}

// Run after an input has got a new source: removes the assignments of global parameters that
// belong to other sources. Parameters that no source decides over are kept. The new source must
// already be in the block, since it is read from there.
void SimUnitServices::dropInputAssignments(int inputId) {
    // Whether some input source decides over the global parameter at all.
    const auto inputBound = [](std::uint16_t id) {
        for (std::uint32_t source = 0; source < 16; ++source) {
            if (KxOrvexGlobalParamAppliesToInput(id, source)) {
                return true;
            }
        }
        return false;
    };
    const std::uint32_t source = m_blocks[inputId].model;
    for (auto it = m_controllers.begin(); it != m_controllers.end();) {
        // A copy, not a reference: the key is still needed after the map entry that holds it is
        // erased.
        const ControllerKey key = it->first;
        const std::uint32_t id = std::get<4>(key);
        // The id is held against 0xFFFF before it is cut to 16 bits; 65537 would otherwise be
        // looked up as parameter 1. This test must precede the two lookups.
        const bool dropped = std::get<0>(key) && int(std::get<1>(key)) == inputId && id <= 0xFFFF &&
                             inputBound(std::uint16_t(id)) &&
                             !KxOrvexGlobalParamAppliesToInput(std::uint16_t(id), source);
        if (!dropped) {
            ++it;
            continue;
        }
        it = m_controllers.erase(it);
        // Controller 0 takes the parameter off its footswitch, so no entry is left there for an
        // assignment that is gone.
        placeOnFootswitch(key, 0);
    }
}

// Must be called without m_lock; panel() does so. The constant result lets panel() return it
// directly.
bool SimUnitServices::post(Notices notices) {
    for (const auto& notice : notices) {
        m_frames.sendNotification(notice.first, notice.second);
    }
    return true;
}

// The callbacks keep the this pointer, so they are good until the destructor replaces them with
// nullptr.
void SimUnitServices::registerServices() {
    for (const auto& op : editorForms()) {
        m_frames.setService(kEditor, static_cast<std::uint8_t>(op.first),
                            [this](const Request& request) { return editor(request); });
    }
    for (const auto& op : librarianForms()) {
        m_frames.setService(kLibrarian, static_cast<std::uint8_t>(op.first),
                            [this](const Request& request) { return librarian(request); });
    }
}

// Checks a request before its handler takes the lock; it reads the request and the constant tables
// alone. A refused form is also counted as a problem with its full text, so that a mismatch with
// the tables can be seen.
bool SimUnitServices::fits(const Request& request) {
    const auto& forms = request.channel == kEditor ? editorForms() : librarianForms();
    // at() throws for an unknown opcode. That does not happen for registered services, because
    // they are registered from these same tables.
    const OpForm& form = forms.at(request.opcode);
    const bool fit = form.null ? request.nilRequest
                               : std::any_of(form.forms.begin(), form.forms.end(),
                                             [&request](const Form& f) { return fitsForm(request.body, f); });
    if (!fit) {
        m_frames.countProblem("op " + std::to_string(request.opcode) + " on channel " +
                              std::to_string(request.channel) + " with " + request.body.text() +
                              ", which its table does not take");
    }
    return fit;
}

// Lists the ids in five groups, which show how the id range is split: 0 to 3 inputs, 4 to 7
// outputs, 8 and 9 splits, 10 and 11 joins, 12 to 43 blocks on the paths. Absent blocks keep their
// place in the list as kNone.
SimMsgValue SimUnitServices::blockIds() const {
    const auto ids = [this](int first, int count) {
        std::vector<Value> items;
        for (int id = first; id < first + count; ++id) {
            items.push_back(u(m_blocks[id].present ? std::uint32_t(id) : kNone));
        }
        return list(std::move(items));
    };
    return dict({{86, ids(0, 4)}, {87, ids(4, 4)}, {88, ids(8, 2)}, {89, ids(10, 2)}, {90, ids(12, 32)}});
}

// Describes one block in two parts: where it sits (key 120) and what it is (key 63). The kind
// decides the key both parts use. m_lock must be held and the id be in range.
SimMsgValue SimUnitServices::blockRecord(int id) const {
    const Block& block = m_blocks[id];
    std::vector<std::pair<std::uint64_t, Value>> location;
    std::vector<std::pair<std::uint64_t, Value>> entries = {{102, u(std::uint32_t(id))},
                                                            {59, flag(block.enabled)}};
    // The DSP follows from the id alone: input 3 gives 3 / 2 = 1, output 6 gives 2 / 2 = 1, join
    // 11 gives 3 % 2 = 1, block 30 gives 18 / 16 = 1.
    const std::uint32_t dsp = id < 4    ? id / 2
                              : id < 8  ? (id - 4) / 2
                              : id < 12 ? (id - 8) % 2
                                        : (id - 12) / 16;
    location.emplace_back(56, u(dsp));
    const Value splitModel = dict({{25, u(block.splitType)}, {60, u(block.model)}, {58, flag(true)}});
    switch (block.kind) {
    case 1: {
        std::uint32_t dspOf = 0, path = 0, position = 0, segment = 0, index = 0;
        // Goes by way of path and position, because segment and index also depend on how the flow
        // of that DSP is laid out; the same block can have another address after a split has
        // moved.
        SimBlockAddress::slotOf(id, dspOf, path, position);
        SimBlockAddress::toAddress(m_flows[dspOf], path, position, segment, index);
        location.emplace_back(50, dict({{57, u(segment)}, {118, u(index)}}));
        entries.emplace_back(50,
                             dict({{5, u(block.blockCode)}, {26, u(block.model)}, {27, u(block.cabModel)}}));
        break;
    }
    case 2:
        location.emplace_back(53, u(dsp));
        entries.emplace_back(53, splitModel);
        break;
    case 3:
        // A join's model dictionary goes under key 54, as the requests address it.
        location.emplace_back(54, u(dsp));
        entries.emplace_back(54, splitModel);
        break;
    case 4:
        // Each DSP has two inputs, so the lowest bit of the id is the side: input 3 is side 1 of
        // DSP 1. The outputs below work the same way, as their ids start at an even number.
        location.emplace_back(51, u(std::uint32_t(id % 2)));
        entries.emplace_back(51, u(block.model));
        break;
    default:
        location.emplace_back(52, u(std::uint32_t(id % 2)));
        entries.emplace_back(52, u(block.model));
        break;
    }
    // Model parameters first (their count is key 61), then the block-level ones.
    std::vector<Value> params;
    std::uint32_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Param& param : block.params) {
            // The first pass takes the parameters of the model, the second the rest. The reader
            // can split the list by the count alone: with three of the model and two others, key
            // 61 is 3 and the list has five items.
            if (param.byModel == (pass == 0)) {
                // Keys 28 and 29 have another meaning here than in op 30: slot and index, where
                // the request has the index and the model flag.
                params.push_back(dict({{28, u(param.slot)}, {29, u(param.index)}, {2, param.value}}));
                count += pass == 0 ? 1 : 0;
            }
        }
    }
    entries.emplace_back(55, dict({{61, u(count)}, {106, list(std::move(params))}}));
    return dict({{120, dict(std::move(location))}, {63, dict(std::move(entries))}});
}

// The caller passes an index from 0 that it has checked, under m_lock.
SimMsgValue SimUnitServices::footswitchRecord(std::uint32_t index) const {
    const Footswitch& footswitch = m_footswitches[index];
    // Key 102 counts from 1, as op 33 asks; a footswitch read has a number other than 0.
    std::vector<std::pair<std::uint64_t, Value>> entries = {{102, u(index + 1)},
                                                            {65, flag(footswitch.momentary)}};
    // Label and colour are sent only if they were set, so an empty label or the colour 0 can be
    // told from none.
    if (footswitch.hasLabel) {
        entries.emplace_back(109, text(footswitch.label));
    }
    if (footswitch.hasColour) {
        entries.emplace_back(66, u(footswitch.colour));
    }
    std::vector<Value> assignments;
    for (const FootswitchEntry& entry : footswitch.entries) {
        std::vector<std::pair<std::uint64_t, Value>> details = {{24, u(entry.blockId)}};
        // The details depend on the type: a parameter entry adds three keys, a global one the
        // single key 94, and an entry that switches a whole block has just the block id.
        if (entry.type == 2) {
            details.emplace_back(29, flag(entry.byModel));
            details.emplace_back(26, u(entry.cabFlag));
            details.emplace_back(28, u(entry.paramIndex));
        } else if (entry.type == 4) {
            details.emplace_back(94, u(entry.paramIndex));
        }
        assignments.push_back(dict({{68, u(entry.type)},
                                    {69, dict(std::move(details))},
                                    {59, flag(entry.enabled)},
                                    {66, u(entry.colour)}}));
    }
    // The footswitch's command slot is one of its assignments too.
    const Command& command = m_commands[index + kFirstSwitchSlot];
    // Type 0 means an empty slot. A command appears as an entry of type 3 without details, since
    // its values are read with op 48.
    if (command.type != 0) {
        assignments.push_back(dict({{68, u(3)},
                                    {69, dict({})},
                                    {59, flag(command.switchEntry.enabled)},
                                    {66, u(command.switchEntry.colour)}}));
    }
    entries.emplace_back(67, list(std::move(assignments)));
    return dict(std::move(entries));
}

// Reports one assignment. For a key that is not assigned it gives the default controller with key
// 59 false, so it may be called after an erase, though the old range is lost by then.
SimMsgValue SimUnitServices::controllerNotice(const ControllerKey& key) const {
    const auto found = m_controllers.find(key);
    std::vector<std::pair<std::uint64_t, Value>> entries = {{24, u(std::get<1>(key))}};
    if (std::get<0>(key)) {
        entries.emplace_back(94, u(std::get<4>(key)));
    } else {
        entries.emplace_back(28, u(std::get<4>(key)));
    }
    entries.emplace_back(26, u(std::get<2>(key)));
    entries.emplace_back(29, flag(std::get<3>(key)));
    const Controller controller = found == m_controllers.end() ? Controller() : found->second;
    entries.emplace_back(74, u(controller.controller));
    entries.emplace_back(71, u(controller.cc));
    entries.emplace_back(72, controller.min);
    entries.emplace_back(73, controller.max);
    // Must stay the last entry: op 37 and assignController() overwrite the back of the list to
    // turn the report into a removal.
    entries.emplace_back(59, flag(found != m_controllers.end()));
    return dict(std::move(entries));
}

// Runs one editor request. The form is checked first, then m_lock is held to the end of the
// handler. Notices are collected in the reply and not sent here, so nothing is sent with the lock
// held.
SimFrameLayer::Reply SimUnitServices::editor(const Request& request) {
    if (!fits(request)) {
        return refused();
    }
    SimLocked lock(&m_lock);
    const Value& body = request.body;
    Reply reply;
    const auto notice = [&reply](std::uint32_t code, const Value& value) {
        reply.notices.emplace_back(code, pack(value));
    };
    // The setlist is tested first, because the preset number is compared with the size of that
    // very setlist.
    const auto slotIn = [this](std::uint32_t setlist, std::uint32_t preset) {
        return setlist < m_state.setlists.size() && preset < m_state.setlists[setlist].presets.size();
    };
    // Turns the address of a request into a block id; the handlers take a negative result as no
    // such position.
    const auto addressed = [this](const Value& location) {
        const Value& address = at(location, 50);
        return blockAt(num(location, 56), num(address, 57), num(address, 118));
    };
    const auto present = [this](std::uint32_t id) { return id < kBlockIds && m_blocks[id].present; };
    // A position word of a block: 16 x DSP + 8 x path + position.
    const auto wordSlot = [](std::uint32_t word) { return word < 32 ? static_cast<int>(12 + word) : -1; };
    switch (request.opcode) {
    case 20: {
        const std::uint32_t setlist = num(body, 107), preset = num(body, 108);
        if (!slotIn(setlist, preset)) {
            return refused();
        }
        loadSlot(setlist, preset);
        notice(4, dict({{107, u(setlist)}, {108, u(preset)}}));
        return reply;
    }
    case 71: {
        const std::uint32_t setlist = num(body, 107), preset = num(body, 108);
        if (!slotIn(setlist, preset)) {
            return refused();
        }
        storeSlot(setlist, preset, stringAt(body, 109));
        notice(5, dict({{107, u(setlist)}, {108, u(preset)}}));
        return reply;
    }
    case 21: {
        const Value& blob = at(body, 110);
        // An empty blob (nil) is no preset; the unit refuses it as it refuses any it cannot read.
        if (blob.type != Value::Type::Raw) {
            return refused();
        }
        // On failure the request is refused without edited() and without a notice, so the host
        // keeps the picture it had.
        if (!importEditBuffer(blob.raw)) {
            m_frames.countProblem("op 21 with a blob that does not import");
            return refused();
        }
        edited();
        notice(23, editChange(kContents));
        return reply;
    }
    case 22:
        // Exports the object afresh and does not send the bytes of the state, so the answer holds
        // edits made since the last save().
        return final(raw(exportEditBuffer()));
    case 79:
        return final(dict({{84, raw(exportEditBuffer())}, {85, blockIds()}}));
    case 80:
        return final(dict({{85, blockIds()}}));
    case 23: {
        // One number per DSP, derived from the blocks present on it: 1000 to start with and 450
        // for each. Three blocks on the first DSP give 2350. Inputs, outputs, splits and joins are
        // not counted, as the loop starts at id 12.
        std::uint64_t loads[2] = {1000, 1000};
        for (int id = 12; id < kBlockIds; ++id) {
            loads[(id - 12) / 16] += m_blocks[id].present ? 450 : 0;
        }
        return final(dict({{107, u(m_state.setlist)},
                           {108, u(m_state.preset)},
                           {109, text(m_state.editName)},
                           {117, flag(m_state.modified)},
                           {83, list({u(loads[0]), u(loads[1])})}}));
    }
    case 24: {
        return final(dict({{119, settingValue(static_cast<std::uint16_t>(num(body, 118)))}}));
    }
    case 25: {
        // The cast loses nothing, as the table limits key 118 to 16 bits.
        const std::uint16_t id = static_cast<std::uint16_t>(num(body, 118));
        storeSetting(id, at(body, 119));
        notice(22, dict({{118, u(id)}, {119, at(body, 119)}}));
        return reply;
    }
    case 28: {
        const int id = addressed(at(body, 120));
        if (id < 0 || !m_blocks[id].present) {
            return refused();
        }
        // The block is emptied before followPathB() runs, so the flow is worked out from what is
        // left. Its assignments go entirely, footswitch entries included.
        m_blocks[id] = Block();
        retarget(id, -1, false);
        followPathB(num(at(body, 120), 56));
        edited();
        notice(23, editChange(kBlockRemoved, {{24, u(std::uint32_t(id))}}));
        return reply;
    }
    case 30: {
        const std::uint32_t id = num(body, 24);
        if (!present(id)) {
            return refused();
        }
        Param param{num(body, 26), num(body, 28), boolAt(body, 29), at(body, 119)};
        // A parameter the block's model does not have is no edit (with a symbol table to know).
        if (m_options.context.symbols != nullptr && paramName(int(id), param) == nullptr) {
            return refused();
        }
        auto& params = m_blocks[id].params;
        // Slot, index and model flag together identify a parameter; the value is left out of the
        // comparison. Comparing fewer of them would let a cab parameter overwrite that of the amp
        // with the same index.
        const auto same = std::find_if(params.begin(), params.end(), [&param](const Param& p) {
            return p.slot == param.slot && p.index == param.index && p.byModel == param.byModel;
        });
        if (same == params.end()) {
            params.push_back(param);
        } else {
            *same = param;
        }
        // The value is kept in the block and in the snapshot; both must be written or a later read
        // would disagree with the block.
        storeParamInSnapshot(int(id), param);
        edited();
        notice(23, editChange(kParamChanged, {{24, u(id)},
                                              {26, u(param.slot)},
                                              {28, u(param.index)},
                                              {29, flag(param.byModel)},
                                              {119, param.value}}));
        return reply;
    }
    case 39:
    case 40: {
        // The two opcodes share their second half. Op 39 creates a block at a free position; op 40
        // changes the model of a block that exists and may also address a split or a join.
        int id = 0;
        const Value* model = body.find(50);
        if (request.opcode == 39) {
            id = addressed(at(body, 120));
            // model is not null in this branch, since the form of op 39 demands key 50. The id is
            // tested before it is used as an index.
            if (id < 0 || m_blocks[id].present || !knownModels(*model)) {
                return refused();
            }
            m_blocks[id] = Block();
            m_blocks[id].present = true;
            m_blocks[id].kind = 1;
        } else {
            const std::uint32_t asked = num(body, 102);
            // The key that came tells the kind the sender expects. It must equal the kind of the
            // block, so a split cannot be given a block's model.
            const int kind = model != nullptr ? 1 : body.find(53) != nullptr ? 2 : 3;
            if (!present(asked) || m_blocks[asked].kind != kind ||
                (model != nullptr && !knownModels(*model))) {
                return refused();
            }
            id = static_cast<int>(asked);
        }
        Block& block = m_blocks[id];
        if (model != nullptr) {
            if (request.opcode == 40) {
                // Parameter assignments of the old model mean nothing to the new one and go. The
                // footswitch that switches the block stays, because the block itself does.
                retarget(id, -1, true);
            }
            block.blockCode = num(*model, 5);
            block.model = num(*model, 26);
            block.cabModel = num(*model, 27);
            block.params.clear();
        } else {
            const Value& split = at(body, block.kind == 2 ? 53 : 54);
            block.splitType = num(split, 25);
            block.model = num(split, 60);
        }
        // Only ids from 12 up lie on a path, so splits and joins skip this. Block 30 gives (30 -
        // 12) / 16 = DSP 1.
        if (id >= SimBlockAddress::kFirstBlockId) {
            followPathB(std::uint32_t(id - SimBlockAddress::kFirstBlockId) / 16);
        }
        freshBlock(id);
        edited();
        // Packed after followPathB() and freshBlock(), so the record shows the block and its
        // address as those two leave them.
        reply.payload = pack(blockRecord(id));
        notice(23,
               editChange(
                   kBlockAdded,
                   {{24, u(std::uint32_t(id))},
                    {121, dict({{5, u(block.blockCode)}, {26, u(block.model)}, {27, u(block.cabModel)}})}}));
        notice(23, editChange(kSignalFlow));
        return reply;
    }
    case 41: {
        const std::uint32_t id = num(body, 102);
        if (!present(id)) {
            return refused();
        }
        m_blocks[id].enabled = boolAt(body, 59);
        // The switch goes to the snapshot as well as to the block. The reply has no notice, unlike
        // the same switch made on the panel by switchBlock().
        switchInSnapshot(int(id), m_blocks[id].enabled);
        edited();
        return reply;
    }
    case 42: {
        const std::uint32_t id = num(body, 102);
        const bool input = body.find(51) != nullptr;
        // The key present must match the kind: 51 for an input, 52 for an output. The ids of the
        // two do not overlap, so a wrong pairing is refused instead of writing a source into an
        // output.
        if (!present(id) || m_blocks[id].kind != (input ? 4 : 5)) {
            return refused();
        }
        m_blocks[id].model = num(body, input ? 51 : 52);
        if (input) {
            // Comes after the new source is stored, because the function reads it from the block.
            dropInputAssignments(id);
        }
        edited();
        notice(23, editChange(kBlockChanged,
                              {{24, u(id)}, {27, u(input ? 2 : 3)}, {119, u(m_blocks[id].model)}}));
        return reply;
    }
    case 43: {
        const int from = wordSlot(num(body, 75)), to = wordSlot(num(body, 76));
        // Moving onto a taken position is refused, except onto the block's own position, which
        // passes and changes nothing.
        if (from < 0 || to < 0 || !m_blocks[from].present || (from != to && m_blocks[to].present)) {
            return refused();
        }
        // The target is empty at this point, so the swap moves the block and leaves an empty one
        // behind.
        std::swap(m_blocks[from], m_blocks[to]);
        retarget(from, to, false);
        // Both DSPs are gone through, as the block may have left one and entered the other.
        followPathB(0);
        followPathB(1);
        edited();
        // The block has a new id after the move; the answer tells it to the sender.
        reply.payload = pack(dict({{102, u(std::uint32_t(to))}}));
        notice(23, editChange(kSignalFlow));
        return reply;
    }
    case 45: {
        const std::uint32_t id = num(body, 102);
        if (!present(id)) {
            return refused();
        }
        return final(blockRecord(static_cast<int>(id)));
    }
    case 46:
    case 47: {
        const std::uint32_t word = num(body, 76);
        // The word is 16 x DSP + position: 19 is position 3 on DSP 1. kRemove is the highest
        // position allowed. A word out of range counts as a problem, a position that does not suit
        // the flow is refused quietly below.
        if (word / 16 > 1 || word % 16 > SimBlockAddress::kRemove) {
            m_frames.countProblem("op " + std::to_string(request.opcode) + " with the position word " +
                                  std::to_string(word));
            return refused();
        }
        // Well formed but not possible in this flow (the host checks the topology first).
        SimBlockAddress::Flow& flow = m_flows[word / 16];
        if (!(request.opcode == 46 ? SimBlockAddress::placeSplit(flow, word % 16)
                                   : SimBlockAddress::placeJoin(flow, word % 16))) {
            return refused();
        }
        edited();
        notice(23, editChange(kSignalFlow));
        return reply;
    }
    case 78: {
        const Value& cursor = at(body, 120);
        const std::uint32_t kind = num(cursor, 4);
        const Value& location = at(cursor, 21);
        // The location's form must be the one of its kind.
        const std::size_t expected = kind == 1                ? 3
                                     : kind == 2 || kind == 3 ? 1
                                     : kind == 4 || kind == 5 ? 2
                                                              : 0;
        const bool sized = location.entries.size() == expected;
        // The count alone cannot tell kind 2 from kind 3, so the first key is looked at too: kind
        // 2 with a location of {20} is refused. entries[0] is read only when the size is right and
        // not 0.
        if (!sized || (expected != 0 && location.entries[0].first.u != (kind == 2   ? 19u
                                                                        : kind == 3 ? 20u
                                                                                    : 23u))) {
            m_frames.countProblem("op 78 with a cursor location of another kind than " +
                                  std::to_string(kind));
            return refused();
        }
        // The whole request body is kept, so the stored cursor has the same shape that
        // moveCursor() builds.
        m_cursor = body;
        notice(39, dict({{24, at(body, 24)}, {120, cursor}}));
        return reply;
    }
    case 83: {
        const std::uint32_t id = num(body, 24);
        if (!present(id)) {
            return refused();
        }
        // A copy, so the clipboard survives later edits of the block or its removal.
        m_blockClipboard = m_blocks[id];
        m_hasBlockClipboard = true;
        return reply;
    }
    case 84: {
        const Value& location = at(body, 120);
        if (!m_hasBlockClipboard) {
            return refused();
        }
        if (location.find(50) != nullptr) {
            const int id = addressed(location);
            // Unlike op 39 this does not ask whether the position is free: a block that stands
            // there is replaced.
            if (id < 0 || m_blockClipboard.kind != 1) {
                return refused();
            }
            m_blocks[id] = m_blockClipboard;
            // A pasted block is a new block with a preset group of its own.
            m_blocks[id].group = -1;
            followPathB(num(location, 56));
            edited();
            notice(23, editChange(kBlockAdded, {{24, u(std::uint32_t(id))},
                                                {121, dict({{5, u(m_blockClipboard.blockCode)},
                                                            {26, u(m_blockClipboard.model)},
                                                            {27, u(m_blockClipboard.cabModel)}})}}));
            notice(23, editChange(kSignalFlow));
            return reply;
        }
        const std::uint32_t dsp = num(location, 56);
        const int kind = location.find(51) != nullptr   ? 4
                         : location.find(52) != nullptr ? 5
                         : location.find(53) != nullptr ? 2
                                                        : 3;
        const std::uint32_t side = num(location, kind == 4 ? 51 : kind == 5 ? 52 : kind == 2 ? 53 : 54);
        // The side counts for inputs and outputs only; for splits and joins the DSP alone decides.
        // Input, output, split and join each take a copy of their own kind and no other.
        if (dsp > 1 || m_blockClipboard.kind != kind || (kind >= 4 && side > 1)) {
            return refused();
        }
        // The inverse of the id layout in blockIds(): output side 0 of DSP 1 is 4 + 2 + 0 = 6, and
        // the join of DSP 1 is 11.
        const int id = kind == 4   ? int(2 * dsp + side)
                       : kind == 5 ? int(4 + 2 * dsp + side)
                       : kind == 2 ? int(8 + dsp)
                                   : int(10 + dsp);
        m_blocks[id] = m_blockClipboard;
        edited();
        notice(23, editChange(kSignalFlow));
        return reply;
    }
    case 33: {
        const std::uint32_t number = num(body, 102);
        // Numbers count from 1 here, so 0 is refused before 1 is taken off.
        if (number < 1 || number > kFootswitches) {
            return refused();
        }
        return final(footswitchRecord(number - 1));
    }
    case 36:
    case 37:
    case 64:
    case 65:
    case 66: {
        const bool global = body.find(94) != nullptr;
        // A global request has no keys 26 and 29, so they read as 0 and false. One global
        // parameter thus has one key, the same that setGlobalControllerRange() builds.
        const ControllerKey key{global, num(body, 24), num(body, 26), boolAt(body, 29),
                                num(body, global ? 94 : 28)};
        // Reading a parameter without an assignment is no error: it answers with the default
        // controller.
        if (request.opcode == 36) {
            const auto found = m_controllers.find(key);
            const Controller controller = found == m_controllers.end() ? Controller() : found->second;
            return final(dict({{0, u(controller.controller)},
                               {1, u(controller.cc)},
                               {2, controller.min},
                               {3, controller.max}}));
        }
        if (request.opcode == 37) {
            // Asked before anything changes, because placeOnFootswitch() already takes the
            // parameter off its old footswitch.
            if (!footswitchTakes(key, num(body, 74))) {
                return refused();
            }
            placeOnFootswitch(key, num(body, 74));
            if (num(body, 74) == 0) {
                // Built before the erase, while controller and range can still be found. Key 59 is
                // then turned to false, so the notice tells what was removed.
                const Value report = controllerNotice(key);
                m_controllers.erase(key);
                Value removed = report;
                removed.entries.back().second = flag(false);
                notice(34, removed);
                edited();
                return reply;
            }
            // The index operator creates the assignment when it is new, with the default range; an
            // existing one keeps its range.
            m_controllers[key].controller = num(body, 74);
            m_controllers[key].cc = num(body, 71);
        } else {
            const auto found = m_controllers.find(key);
            // Ops 64 to 66 adjust an assignment that exists and do not create one.
            if (found == m_controllers.end()) {
                return refused();
            }
            if (request.opcode == 64) {
                found->second.cc = num(body, 71);
            } else {
                (request.opcode == 65 ? found->second.min : found->second.max) = at(body, 119);
            }
        }
        edited();
        notice(34, controllerNotice(key));
        return reply;
    }
    case 48: {
        const std::uint32_t slot = num(body, 24);
        if (slot >= kCommandSlots) {
            return refused();
        }
        std::vector<Value> values;
        for (std::uint32_t value : m_commands[slot].values) {
            values.push_back(u(value));
        }
        return final(dict({{77, u(m_commands[slot].type)}, {78, list(std::move(values))}}));
    }
    case 56:
    case 57: {
        const std::uint32_t index = num(body, 102), id = num(body, 24);
        // The footswitch counts from 0 here, where op 33 counts from 1.
        if (index >= kFootswitches || !present(id)) {
            return refused();
        }
        auto& entries = m_footswitches[index].entries;
        const auto same = std::find_if(entries.begin(), entries.end(), [id](const FootswitchEntry& entry) {
            return entry.type == 1 && entry.blockId == id;
        });
        if (request.opcode == 56) {
            // A full footswitch refuses a new block but accepts one it already has, which changes
            // nothing and is answered with the same notice.
            if (entries.size() >= 8 && same == entries.end()) {
                return refused();
            }
            if (same == entries.end()) {
                // A block switches from one footswitch only: it leaves the one it was on.
                for (Footswitch& other : m_footswitches) {
                    auto& list = other.entries;
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [id](const FootswitchEntry& entry) {
                                                  return entry.type == 1 && entry.blockId == id;
                                              }),
                               list.end());
                }
                FootswitchEntry entry;
                entry.blockId = id;
                entries.push_back(entry);
            }
        } else if (same == entries.end()) {
            return refused();
        } else {
            entries.erase(same);
        }
        edited();
        notice(request.opcode == 56 ? 31 : 33, dict({{70, u(index)}, {24, u(id)}}));
        return reply;
    }
    case 58:
    case 59:
    case 60:
    case 61:
    case 62: {
        const std::uint32_t index = num(body, 102);
        if (index >= kFootswitches) {
            return refused();
        }
        Footswitch& footswitch = m_footswitches[index];
        if (request.opcode == 58) {
            footswitch.momentary = boolAt(body, 65);
        } else if (request.opcode == 59 || request.opcode == 60) {
            // Op 60 brings no text, so stringAt() gives an empty label and the flag goes off. Ops
            // 61 and 62 treat the colour the same way.
            footswitch.hasLabel = request.opcode == 59;
            footswitch.label = stringAt(body, 109);
        } else {
            footswitch.hasColour = request.opcode == 61;
            footswitch.colour = num(body, 66);
        }
        edited();
        notice(37, dict({{70, u(index)}}));
        return reply;
    }
    case 67:
    case 68: {
        const std::uint32_t slot = num(body, 24), type = num(body, 77);
        if (slot >= kCommandSlots) {
            return refused();
        }
        Command& command = m_commands[slot];
        if (request.opcode == 67) {
            command.type = type;
            // A new type starts with all its values at 0, one for each field; the old values are
            // dropped because their fields belong to the former type.
            command.values.assign(std::size_t(commandFieldCount(type)), 0);
            edited();
            notice(35, dict({{24, u(slot)}, {77, u(type)}}));
            return reply;
        }
        const std::uint32_t field = num(body, 28);
        // The type sent must be the one in the slot. A value meant for a type that was replaced in
        // the meantime is refused, not written into a field of another meaning.
        if (command.type != type || field >= command.values.size()) {
            return refused();
        }
        command.values[field] = num(body, 81);
        edited();
        // The slot goes under key 77 in this notice, while notice 35 has it under 24 and the type
        // under 77.
        notice(36, dict({{77, u(slot)}, {28, u(field)}, {81, u(command.values[field])}}));
        return reply;
    }
    case 72:
        m_state.eqEnabled = boolAt(body, 63);
        save();
        // Index 13 is the bypass: true when the EQ is off.
        notice(38, dict({{118, u(13)}, {119, flag(!m_state.eqEnabled)}}));
        return reply;
    case 73: {
        const std::uint32_t index = num(body, 118);
        if (index > 13) {
            return refused();
        }
        // Entry 13 has no place in eqValues: it is read from eqEnabled and turned round. Entries 0
        // to 12 come from the list.
        return final(dict({{119, index == 13 ? flag(!m_state.eqEnabled) : m_state.eqValues[index]}}));
    }
    case 74: {
        const std::uint32_t index = num(body, 118);
        const Value& value = at(body, 119);
        if (index > 13) {
            return refused();
        }
        if (!SimUnitState::eqValueFits(index, value)) {
            m_frames.countProblem("op 74 with " + value.text() + " for EQ entry " + std::to_string(index) +
                                  ", which is not of its type");
            return refused();
        }
        // The bypass is the opposite of the stored flag, so true here switches the EQ off.
        if (index == 13) {
            m_state.eqEnabled = !value.boolean;
        } else {
            m_state.eqValues[index] = value;
        }
        save();
        notice(38, dict({{118, u(index)}, {119, value}}));
        return reply;
    }
    case 76:
    case 77: {
        // Op 77 resets first and then answers as op 76 does, so the sender gets the default values
        // back.
        if (request.opcode == 77) {
            m_state.eqEnabled = true;
            m_state.eqValues = SimUnitState::eqDefaults();
            save();
        }
        return final(dict({{63, flag(m_state.eqEnabled)}, {55, list(m_state.eqValues)}}));
    }
    case 88:
    case 89: {
        const std::uint32_t index = num(body, 92);
        if (index >= SimUnitState::kSnapshots) {
            return refused();
        }
        if (request.opcode == 88) {
            // As a selection on the panel: the change begins, then the snapshot is current.
            const bool changes = index != m_state.snapshot;
            m_state.snapshot = index;
            notice(42, dict({{92, u(index)}}));
            notice(changes ? 46 : 47, dict({{92, u(index)}}));
        } else {
            m_state.snapshotNames[index] = stringAt(body, 109);
            notice(43, dict({{92, u(index)}, {109, text(m_state.snapshotNames[index])}}));
        }
        edited();
        return reply;
    }
    case 90:
        // Keeps the number of the snapshot, not its contents. Op 91 copies what that snapshot
        // holds at the time of pasting.
        m_snapshotClipboard = static_cast<int>(m_state.snapshot);
        return reply;
    case 91:
        if (m_snapshotClipboard < 0) {
            return refused();
        }
        m_state.snapshotNames[m_state.snapshot] = m_state.snapshotNames[std::size_t(m_snapshotClipboard)];
        // A snapshot pasted onto itself needs no copy of its group. With clipboard 0 and current
        // snapshot 2 the group snapshot0 is copied to snapshot2.
        if (std::uint32_t(m_snapshotClipboard) != m_state.snapshot) {
            KxString source;
            KxString target;
            source.format("snapshot%d", m_snapshotClipboard);
            target.format("snapshot%u", m_state.snapshot);
            m_editBuffer->copyTopLevelGroup(source, target);
        }
        edited();
        notice(44, dict({{92, u(std::uint32_t(m_snapshotClipboard))}, {93, u(m_state.snapshot)}}));
        return reply;
    case 92:
        // One clipboard serves both the whole set and a single slot, and its size tells which it
        // holds: op 93 wants the full number of slots, op 95 exactly one.
        m_commandClipboard.assign(m_commands, m_commands + kCommandSlots);
        return reply;
    case 93:
        if (m_commandClipboard.size() != kCommandSlots) {
            return refused();
        }
        std::copy(m_commandClipboard.begin(), m_commandClipboard.end(), m_commands);
        edited();
        notice(23, editChange(kContents));
        return reply;
    case 94:
    case 95: {
        const std::uint32_t slot = num(body, 24);
        // The size test comes before front() below, which must not be called on an empty
        // clipboard.
        if (slot >= kCommandSlots || (request.opcode == 95 && m_commandClipboard.size() != 1)) {
            return refused();
        }
        if (request.opcode == 94) {
            m_commandClipboard.assign(1, m_commands[slot]);
            return reply;
        }
        const Command& copied = m_commandClipboard.front();
        // Some types are not allowed on some slots, so a command copied from one slot may not suit
        // the other.
        if (!KxOrvexIsValidCommandType(int(copied.type), int(slot))) {
            return refused();
        }
        m_commands[slot] = copied;
        edited();
        notice(35, dict({{24, u(slot)}, {77, u(copied.type)}}));
        return reply;
    }
    default:
        return refused();
    }
}

// The librarian's counterpart of editor(), with the same order: form, lock, handler, notices in
// the reply.
SimFrameLayer::Reply SimUnitServices::librarian(const Request& request) {
    if (!fits(request)) {
        return refused();
    }
    SimLocked lock(&m_lock);
    const Value& body = request.body;
    Reply reply;
    const auto notice = [&reply](std::uint32_t code, const Value& value) {
        reply.notices.emplace_back(code, pack(value));
    };
    // Read for each opcode alike; a key the opcode does not have gives 0. The flags built from
    // them mean something only to the cases whose form has the key.
    const std::uint32_t setlist = num(body, 107), preset = num(body, 108), ir = num(body, 112);
    const bool setlistIn = setlist < m_state.setlists.size();
    const bool presetIn = setlistIn && preset < m_state.setlists[setlist].presets.size();
    const bool irIn = ir < m_state.irs.size();
    // Besides testing the name it counts a problem, so it belongs in cases whose form has key 109.
    // Op 8 shares its case with op 5 and asks for the opcode first.
    const auto badName = [this, &body, &request] {
        const std::string name = stringAt(body, 109);
        if (sanitised(name)) {
            return false;
        }
        m_frames.countProblem("op " + std::to_string(request.opcode) + " with the unsanitised name \"" +
                              name + "\"");
        return true;
    };
    const auto entry = [](std::uint32_t index, const std::string& name) {
        return dict({{index, text(name)}});
    };
    // Reads the slot when called, so it must follow the change. It is built for a preset number
    // already checked.
    const auto presetChanged = [&] {
        const SimUnitState::Preset& slot = m_state.setlists[setlist].presets[preset];
        notice(
            6,
            dict({{107, u(setlist)}, {108, u(preset)}, {109, text(slot.filled ? slot.name : "New Preset")}}));
    };
    switch (request.opcode) {
    case 0: {
        std::vector<Value> items;
        for (std::size_t at = 0; at < m_state.setlists.size(); ++at) {
            items.push_back(entry(std::uint32_t(at), m_state.setlists[at].name));
        }
        return final(list(std::move(items)));
    }
    case 1: {
        if (!setlistIn) {
            return refused();
        }
        std::vector<Value> items;
        const auto& presets = m_state.setlists[setlist].presets;
        for (std::size_t at = 0; at < presets.size(); ++at) {
            // Empty slots are listed too, under a fixed name, so the list has one item for each
            // slot.
            items.push_back(entry(std::uint32_t(at), presets[at].filled ? presets[at].name : "New Preset"));
        }
        return final(list(std::move(items)));
    }
    case 2: {
        std::vector<std::pair<std::uint32_t, std::string>> order;
        if (!readPackedList(at(body, 110).raw, order)) {
            m_frames.countProblem("op 2 with a preset list that is not the packed form");
            return refused();
        }
        if (!setlistIn) {
            return refused();
        }
        // The list holds every slot once, in its new order.
        auto& presets = m_state.setlists[setlist].presets;
        // Numbers in range, none twice and as many as there are slots: together these make the
        // list a permutation. Everything is tested before the first slot moves, so a bad list
        // changes nothing.
        std::vector<bool> seen(presets.size(), false);
        for (const auto& item : order) {
            if (item.first >= presets.size() || seen[item.first] || !sanitised(item.second)) {
                m_frames.countProblem("op 2 with a list that is no order of the setlist's presets");
                return refused();
            }
            seen[item.first] = true;
        }
        if (order.size() != presets.size()) {
            m_frames.countProblem("op 2 with a list that is no order of the setlist's presets");
            return refused();
        }
        std::vector<SimUnitState::Preset> reordered;
        for (const auto& item : order) {
            // The item at place n names the old slot that moves to n: an order of 2, 0, 1 puts the
            // third preset first. The name comes from the list, so a reorder can rename as well.
            // The slots are copied because the old vector is still read until the end.
            SimUnitState::Preset slot = presets[item.first];
            slot.name = item.second;
            reordered.push_back(std::move(slot));
        }
        presets = std::move(reordered);
        save();
        return reply;
    }
    case 3:
        if (badName() || !setlistIn) {
            return refused();
        }
        m_state.setlists[setlist].name = stringAt(body, 109);
        save();
        notice(2, dict({{107, u(setlist)}, {109, text(m_state.setlists[setlist].name)}}));
        return reply;
    case 4: {
        if (!presetIn) {
            return refused();
        }
        const SimUnitState::Preset& slot = m_state.setlists[setlist].presets[preset];
        // An empty slot is answered with an empty reply, not with a refusal, so the sender can
        // tell it from a bad number.
        if (!slot.filled || slot.blob.empty()) {
            return reply;
        }
        return final(raw(slot.blob));
    }
    case 5:
    case 8: {
        if ((request.opcode == 8 && badName()) || !presetIn) {
            return refused();
        }
        const Value& blob = at(body, 110);
        // The blob is tried on a preset made for the purpose, so the edit buffer is not touched.
        // Without a symbol table the trial is skipped and raw bytes are taken as they are.
        KxOrvexPreset check(m_options.context.device, m_options.context.deviceVersion);
        if (blob.type != Value::Type::Raw ||
            (m_options.context.symbols != nullptr &&
             check.importDevicePreset(&m_options.context, blob.raw.data(), std::uint32_t(blob.raw.size()),
                                      true) < 0)) {
            m_frames.countProblem("op " + std::to_string(request.opcode) +
                                  " with a blob that does not import");
            return refused();
        }
        SimUnitState::Preset& slot = m_state.setlists[setlist].presets[preset];
        // Op 5 carries no name: the slot keeps its own.
        const std::string name = request.opcode == 8 ? stringAt(body, 109)
                                 : slot.filled       ? slot.name
                                                     : "New Preset";
        slot = SimUnitState::Preset{true, name, blob.raw};
        save();
        presetChanged();
        return reply;
    }
    case 6:
        if (badName() || !presetIn) {
            return refused();
        }
        // A named slot counts as filled even if it has no blob; op 4 and loadSlot() test the blob
        // separately for that reason.
        m_state.setlists[setlist].presets[preset].filled = true;
        m_state.setlists[setlist].presets[preset].name = stringAt(body, 109);
        save();
        presetChanged();
        return reply;
    case 16:
        if (!presetIn) {
            return refused();
        }
        // A cleared slot is empty: op 4 answers nothing and the host shows its blank preset.
        m_state.setlists[setlist].presets[preset] = SimUnitState::Preset();
        save();
        presetChanged();
        return reply;
    case 9: {
        if (badName() || !irIn) {
            return refused();
        }
        const std::uint32_t code = num(body, 115);
        const Value& samples = at(body, 110);
        // The code gives the length: 1 is 512 samples or 2048 bytes, 2 is 4096 bytes, 3 is 8192.
        // It is tested first, which keeps the shift small; the checksum comes last, on data of the
        // right length.
        if (code < 1 || code > 3 || samples.raw.size() != (256u << code) * 4 ||
            irChecksum(samples.raw) != num(body, 113)) {
            m_frames.countProblem("op 9 whose length code, sample bytes and checksum do not agree");
            return refused();
        }
        m_state.irs[ir] = SimUnitState::Ir{true, stringAt(body, 109), num(body, 114), code, samples.raw};
        save();
        return reply;
    }
    case 10:
        if (badName() || !irIn || !m_state.irs[ir].filled) {
            return refused();
        }
        m_state.irs[ir].name = stringAt(body, 109);
        save();
        return reply;
    case 11:
    case 12:
        if (!irIn || !m_state.irs[ir].filled) {
            return refused();
        }
        // Op 11 sends the samples, op 12 the description without them.
        if (request.opcode == 11) {
            return final(raw(m_state.irs[ir].samples));
        }
        return final(dict({{109, text(m_state.irs[ir].name)},
                           {114, u(m_state.irs[ir].channels)},
                           {115, u(m_state.irs[ir].lengthCode)}}));
    case 13: {
        std::vector<Value> items;
        for (std::size_t at = 0; at < m_state.irs.size(); ++at) {
            // Empty slots are left out here, unlike in the preset list, so the key of an item
            // gives its slot and its place in the list does not.
            if (m_state.irs[at].filled) {
                items.push_back(entry(std::uint32_t(at), m_state.irs[at].name));
            }
        }
        return final(list(std::move(items)));
    }
    case 15:
        if (!irIn || !m_state.irs[ir].filled) {
            return refused();
        }
        m_state.irs[ir] = SimUnitState::Ir();
        save();
        return reply;
    case 255:
        // Uses up one refusal set by setLockRefusals(), which makes a host's retry succeed later
        // on.
        if (m_lockRefusals > 0) {
            --m_lockRefusals;
            return refused();
        }
        // From here on panel() turns its actions down until op 254 arrives. Requests are not
        // affected.
        m_panelLocked = true;
        return reply;
    case 254:
        m_panelLocked = false;
        return reply;
    default:
        return refused();
    }
}

// Front panel: each action changes the state under the lock and posts its notices after it.
bool SimUnitServices::panel(const std::function<bool(Notices&)>& action) {
    Notices notices;
    {
        SimLocked lock(&m_lock);
        if (m_panelLocked || !action(notices)) {
            return false;
        }
    }
    // The lock has been released by the inner scope, so sending cannot hold up a request that
    // waits for it.
    return post(std::move(notices));
}

namespace {

// The panel's version of the notice helpers in the two request handlers: packs at once, so the
// notice shows the state at that moment.
void add(SimUnitServices::Notices& notices, std::uint32_t code, const Value& body) {
    notices.emplace_back(code, pack(body));
}

KxString snapshotGroup(std::uint32_t index) {
    KxString key;
    key.format("snapshot%u", index);
    return key;
}

} // namespace

// Op 30 as a turn of a knob: the same checks, the same two places written and the same notice. A
// change to one of the two should be made to the other.
bool SimUnitServices::turnKnob(int blockId, std::uint32_t cabFlag, bool byModel, std::uint32_t paramIndex,
                               float value) {
    return panel([&](Notices& notices) {
        if (blockId < 0 || blockId >= kBlockIds || !m_blocks[blockId].present) {
            return false;
        }
        auto& params = m_blocks[blockId].params;
        // The value is stored as the number made from a float, whatever type the parameter had
        // before.
        const Param param{cabFlag, paramIndex, byModel, SimUnitState::number(value)};
        if (m_options.context.symbols != nullptr && paramName(blockId, param) == nullptr) {
            return false;
        }
        const auto same = std::find_if(params.begin(), params.end(), [&param](const Param& p) {
            return p.slot == param.slot && p.index == param.index && p.byModel == param.byModel;
        });
        // Both arms have to be of one type; push_back() gives void, so the assignment is cast to
        // void too.
        same == params.end() ? params.push_back(param) : void(*same = param);
        storeParamInSnapshot(blockId, param);
        edited();
        add(notices, 23,
            editChange(kParamChanged, {{24, u(std::uint32_t(blockId))},
                                       {26, u(cabFlag)},
                                       {28, u(paramIndex)},
                                       {29, flag(byModel)},
                                       {119, param.value}}));
        return true;
    });
}

bool SimUnitServices::switchBlock(int blockId, bool enabled) {
    return panel([&](Notices& notices) {
        if (blockId < 0 || blockId >= kBlockIds || !m_blocks[blockId].present) {
            return false;
        }
        m_blocks[blockId].enabled = enabled;
        switchInSnapshot(blockId, enabled);
        edited();
        add(notices, 23,
            editChange(kBlockChanged, {{24, u(std::uint32_t(blockId))}, {27, u(0)}, {119, flag(enabled)}}));
        return true;
    });
}

// Ids below 8 are the inputs and outputs; the kind tells which of the two.
bool SimUnitServices::selectInputOrOutput(int blockId, std::uint32_t model) {
    return panel([&](Notices& notices) {
        if (blockId < 0 || blockId >= 8 || !m_blocks[blockId].present) {
            return false;
        }
        const bool input = m_blocks[blockId].kind == 4;
        m_blocks[blockId].model = model;
        if (input) {
            dropInputAssignments(blockId);
        }
        edited();
        add(notices, 23,
            editChange(kBlockChanged,
                       {{24, u(std::uint32_t(blockId))}, {27, u(input ? 2 : 3)}, {119, u(model)}}));
        return true;
    });
}

// Flips whatever is on the footswitch and reports it. Entries keep their own on/off state, so two
// blocks in opposite states stay opposite after a press.
bool SimUnitServices::pressFootswitch(std::uint32_t index) {
    return panel([&](Notices& notices) {
        if (index >= kFootswitches) {
            return false;
        }
        // The switched blocks are noted here and reported after notice 41, so the press itself
        // comes first.
        std::vector<std::pair<int, bool>> switched;
        for (FootswitchEntry& entry : m_footswitches[index].entries) {
            entry.enabled = !entry.enabled;
            if (entry.type == 1 && entry.blockId < kBlockIds) {
                // The block takes over the state of the entry, not the reverse of its own. If the
                // two differed before the press, they agree after it.
                m_blocks[entry.blockId].enabled = entry.enabled;
                switchInSnapshot(int(entry.blockId), entry.enabled);
                switched.emplace_back(int(entry.blockId), entry.enabled);
            } else {
                switchAssignmentInSnapshot(index, entry);
            }
        }
        Command& command = m_commands[index + kFirstSwitchSlot];
        if (command.type != 0) {
            // The command slot of the footswitch flips along with the entries; an empty slot has
            // nothing to flip.
            command.switchEntry.enabled = !command.switchEntry.enabled;
        }
        edited();
        add(notices, 41, dict({{70, u(index)}}));
        // Each block the footswitch switched reports its new state, as a switch on the panel does.
        for (const auto& block : switched) {
            add(notices, 23,
                editChange(kBlockChanged,
                           {{24, u(std::uint32_t(block.first))}, {27, u(0)}, {119, flag(block.second)}}));
        }
        return true;
    });
}

bool SimUnitServices::selectPreset(std::uint32_t setlist, std::uint32_t preset) {
    return panel([&](Notices& notices) {
        if (setlist >= m_state.setlists.size() || preset >= m_state.setlists[setlist].presets.size()) {
            return false;
        }
        loadSlot(setlist, preset);
        add(notices, 4, dict({{107, u(setlist)}, {108, u(preset)}}));
        return true;
    });
}

bool SimUnitServices::savePreset(std::uint32_t setlist, std::uint32_t preset) {
    return panel([&](Notices& notices) {
        if (setlist >= m_state.setlists.size() || preset >= m_state.setlists[setlist].presets.size()) {
            return false;
        }
        // Saves under the name the edit buffer has, as the panel gives none.
        storeSlot(setlist, preset, m_state.editName);
        add(notices, 5, dict({{107, u(setlist)}, {108, u(preset)}}));
        return true;
    });
}

bool SimUnitServices::renamePreset(std::uint32_t setlist, std::uint32_t preset, const std::string& name) {
    return panel([&](Notices& notices) {
        // The setlist is tested first, since the preset number is held against that setlist's
        // size.
        if (setlist >= m_state.setlists.size() || preset >= m_state.setlists[setlist].presets.size() ||
            !sanitised(name)) {
            return false;
        }
        m_state.setlists[setlist].presets[preset].filled = true;
        m_state.setlists[setlist].presets[preset].name = name;
        save();
        add(notices, 6, dict({{107, u(setlist)}, {108, u(preset)}, {109, text(name)}}));
        return true;
    });
}

bool SimUnitServices::renameSetlist(std::uint32_t setlist, const std::string& name) {
    return panel([&](Notices& notices) {
        if (setlist >= m_state.setlists.size() || !sanitised(name)) {
            return false;
        }
        m_state.setlists[setlist].name = name;
        save();
        add(notices, 2, dict({{107, u(setlist)}, {109, text(name)}}));
        return true;
    });
}

// Takes a preset out and puts it back at another place; the ones between move up or down by one.
bool SimUnitServices::movePreset(std::uint32_t setlist, std::uint32_t source, std::uint32_t target) {
    return panel([&](Notices& notices) {
        if (setlist >= m_state.setlists.size() || source >= m_state.setlists[setlist].presets.size() ||
            target >= m_state.setlists[setlist].presets.size()) {
            return false;
        }
        auto& presets = m_state.setlists[setlist].presets;
        const SimUnitState::Preset moved = presets[source];
        presets.erase(presets.begin() + long(source));
        // target counts in the list without the moved preset, which makes it the final index. With
        // A, B, C, D, source 0 and target 2 the list becomes B, C, D and then B, C, A, D. The last
        // index is the end of the shortened list and still valid for insert().
        presets.insert(presets.begin() + long(target), moved);
        save();
        add(notices, 7, dict({{107, u(setlist)}, {108, u(source)}, {122, u(target)}}));
        return true;
    });
}

// Op 39 on the panel. It differs in the flow notice, which is sent only when the layout really
// changed.
bool SimUnitServices::addBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index,
                               std::uint32_t blockCode, std::uint32_t model, std::uint32_t cabModel) {
    return panel([&](Notices& notices) {
        const int id = blockAt(dsp, segment, index);
        // The two model numbers are wrapped in a dictionary so that the check of the requests can
        // be reused. blockAt() gives a negative id for a place that does not exist, and that is
        // tested before the id is used as an index.
        if (id < 0 || m_blocks[id].present || !knownModels(dict({{26, u(model)}, {27, u(cabModel)}}))) {
            return false;
        }
        m_blocks[id] = Block();
        m_blocks[id].present = true;
        m_blocks[id].kind = 1;
        m_blocks[id].blockCode = blockCode;
        m_blocks[id].model = model;
        m_blocks[id].cabModel = cabModel;
        // Remembered before followPathB(), which may change it.
        const std::uint32_t topology = m_flows[dsp].topology;
        followPathB(dsp);
        freshBlock(id);
        edited();
        add(notices, 23,
            editChange(kBlockAdded, {{24, u(std::uint32_t(id))},
                                     {121, dict({{5, u(blockCode)}, {26, u(model)}, {27, u(cabModel)}})}}));
        // A block that opened path B changed the flow too.
        if (m_flows[dsp].topology != topology) {
            add(notices, 23, editChange(kSignalFlow));
        }
        return true;
    });
}

// Op 40 for blocks on a path; ids below 12 are refused, so splits and joins cannot be changed this
// way.
bool SimUnitServices::changeBlock(int blockId, std::uint32_t blockCode, std::uint32_t model,
                                  std::uint32_t cabModel) {
    return panel([&](Notices& notices) {
        if (blockId < 12 || blockId >= kBlockIds || !m_blocks[blockId].present ||
            !knownModels(dict({{26, u(model)}, {27, u(cabModel)}}))) {
            return false;
        }
        // Drops the parameter assignments of the old model but keeps the footswitch that switches
        // the block.
        retarget(blockId, -1, true);
        m_blocks[blockId].blockCode = blockCode;
        m_blocks[blockId].model = model;
        m_blocks[blockId].cabModel = cabModel;
        // Cleared because the parameter numbers belong to the old model; freshBlock() runs on the
        // emptied list.
        m_blocks[blockId].params.clear();
        freshBlock(blockId);
        edited();
        add(notices, 23,
            editChange(kBlockAdded, {{24, u(std::uint32_t(blockId))},
                                     {121, dict({{5, u(blockCode)}, {26, u(model)}, {27, u(cabModel)}})}}));
        return true;
    });
}

bool SimUnitServices::removeBlock(int blockId) {
    return panel([&](Notices& notices) {
        if (blockId < 12 || blockId >= kBlockIds || !m_blocks[blockId].present) {
            return false;
        }
        // Emptied before followPathB(), so the flow no longer counts this block.
        m_blocks[blockId] = Block();
        retarget(blockId, -1, false);
        followPathB(std::uint32_t(blockId - SimBlockAddress::kFirstBlockId) / 16);
        edited();
        add(notices, 23, editChange(kBlockRemoved, {{24, u(std::uint32_t(blockId))}}));
        return true;
    });
}

bool SimUnitServices::moveBlock(int blockId, std::uint32_t dsp, std::uint32_t path, std::uint32_t position) {
    return panel([&](Notices& notices) {
        // Addressed by path and position, not by segment and index as in addBlock(). A block's own
        // position is taken by itself, so a move onto it fails here, where op 43 lets it pass.
        const int to = SimBlockAddress::blockId(dsp, path, position);
        if (blockId < 12 || blockId >= kBlockIds || !m_blocks[blockId].present || to < 0 ||
            m_blocks[to].present) {
            return false;
        }
        std::swap(m_blocks[blockId], m_blocks[to]);
        // Follows the swap, so that assignments and footswitches name the block by its new id.
        retarget(blockId, to, false);
        followPathB(0);
        followPathB(1);
        edited();
        add(notices, 23, editChange(kSignalFlow));
        return true;
    });
}

bool SimUnitServices::changeSetting(std::uint16_t id, const SimMsgValue& value) {
    return panel([&](Notices& notices) {
        storeSetting(id, value);
        add(notices, 22, dict({{118, u(id)}, {119, value}}));
        return true;
    });
}

bool SimUnitServices::changeEq(std::uint16_t index, const SimMsgValue& value) {
    // The same rule as op 74: entry 13 is the bypass and sets eqEnabled the other way round, the
    // others go to the list.
    return panel([&](Notices& notices) {
        if (!SimUnitState::eqValueFits(index, value)) {
            return false;
        }
        if (index == 13) {
            m_state.eqEnabled = !value.boolean;
        } else {
            m_state.eqValues[index] = value;
        }
        save();
        add(notices, 38, dict({{118, u(index)}, {119, value}}));
        return true;
    });
}

bool SimUnitServices::moveCursor(int blockId, std::uint32_t kind, std::int32_t dsp, std::uint32_t a,
                                 std::uint32_t b) {
    return panel([&](Notices& notices) {
        Value dspValue;
        // Follows the convention of the tables: a negative number is Signed, others are Unsigned.
        // Both members are filled, and u is kept at 0 for a negative number, so -1 does not show
        // up there as a huge one.
        dspValue.type = dsp < 0 ? Value::Type::Signed : Value::Type::Unsigned;
        dspValue.i = dsp;
        dspValue.u = std::uint64_t(std::max(dsp, 0));
        // Builds the same shape for each kind that op 78 demands. Kinds 4 and 5 use b and leave a
        // out; kinds 2 and 3 use neither.
        Value location = kind == 1                ? dict({{23, dspValue}, {24, u(a)}, {25, u(b)}})
                         : kind == 2              ? dict({{19, dspValue}})
                         : kind == 3              ? dict({{20, dspValue}})
                         : kind == 4 || kind == 5 ? dict({{23, dspValue}, {17, u(b)}})
                                                  : dict({});
        const Value id = blockId < 0 ? u(kNone) : u(std::uint32_t(blockId));
        m_cursor = dict({{24, id}, {120, dict({{4, u(kind)}, {21, location}})}});
        add(notices, 39, m_cursor);
        return true;
    });
}

bool SimUnitServices::movePedal(std::uint32_t state) {
    return panel([&](Notices& notices) {
        // The state of the pedal goes into the edit buffer's globals without edited(), so this
        // action has a notice as its sole other effect.
        storeGlobal("@pedalstate", KxVariant(state));
        add(notices, 40, dict({{91, u(state)}}));
        return true;
    });
}

bool SimUnitServices::assignFootswitch(std::uint32_t index, int blockId) {
    return panel([&](Notices& notices) {
        if (index >= kFootswitches || blockId < 0 || blockId >= kBlockIds || !m_blocks[blockId].present ||
            m_footswitches[index].entries.size() >= 8) {
            return false;
        }
        // A block has one footswitch: assigning it moves it.
        for (Footswitch& footswitch : m_footswitches) {
            auto& entries = footswitch.entries;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [blockId](const FootswitchEntry& entry) {
                                             return entry.type == 1 && int(entry.blockId) == blockId;
                                         }),
                          entries.end());
        }
        // Added after the block was taken off its former footswitch, so it is not listed twice.
        FootswitchEntry entry;
        entry.blockId = std::uint32_t(blockId);
        m_footswitches[index].entries.push_back(entry);
        edited();
        add(notices, 31, dict({{70, u(index)}, {24, u(std::uint32_t(blockId))}}));
        return true;
    });
}

bool SimUnitServices::unassignFootswitch(std::uint32_t index, int blockId) {
    return panel([&](Notices& notices) {
        if (index >= kFootswitches) {
            return false;
        }
        auto& entries = m_footswitches[index].entries;
        const auto same =
            std::find_if(entries.begin(), entries.end(), [blockId](const FootswitchEntry& entry) {
                return entry.type == 1 && int(entry.blockId) == blockId;
            });
        if (same == entries.end()) {
            return false;
        }
        entries.erase(same);
        edited();
        add(notices, 33, dict({{70, u(index)}, {24, u(std::uint32_t(blockId))}}));
        return true;
    });
}

bool SimUnitServices::setFootswitchMomentary(std::uint32_t index, bool momentary) {
    return panel([&](Notices& notices) {
        if (index >= kFootswitches) {
            return false;
        }
        m_footswitches[index].momentary = momentary;
        edited();
        add(notices, 37, dict({{70, u(index)}}));
        return true;
    });
}

bool SimUnitServices::reloadAssignments() {
    return panel([&](Notices& notices) {
        // Changes nothing: it sends notice 32 with an empty dictionary, which carries no details
        // to apply.
        add(notices, 32, dict({}));
        return true;
    });
}

// Op 37 for the parameter of a block; global parameters are not reached, since the first part of
// the key is false. The steps and their order are the same.
bool SimUnitServices::assignController(int blockId, std::uint32_t cabFlag, bool byModel,
                                       std::uint32_t paramIndex, std::uint32_t controller, std::uint32_t cc) {
    return panel([&](Notices& notices) {
        if (blockId < 0 || blockId >= kBlockIds || !m_blocks[blockId].present) {
            return false;
        }
        const ControllerKey key{false, std::uint32_t(blockId), cabFlag, byModel, paramIndex};
        // Must precede placeOnFootswitch(), which has no limit of its own and has already removed
        // the old entry when it adds the new one.
        if (!footswitchTakes(key, controller)) {
            return false;
        }
        placeOnFootswitch(key, controller);
        Value report;
        if (controller == 0) {
            // The report is made before the erase so that it still shows the old controller and
            // range; key 59, its last entry, is then set to false.
            report = controllerNotice(key);
            report.entries.back().second = flag(false);
            m_controllers.erase(key);
        } else {
            m_controllers[key].controller = controller;
            m_controllers[key].cc = cc;
            report = controllerNotice(key);
        }
        edited();
        add(notices, 34, report);
        return true;
    });
}

bool SimUnitServices::setControllerRange(int blockId, std::uint32_t cabFlag, bool byModel,
                                         std::uint32_t paramIndex, const SimMsgValue& min,
                                         const SimMsgValue& max) {
    return setRange(ControllerKey{false, std::uint32_t(blockId), cabFlag, byModel, paramIndex}, min, max);
}

bool SimUnitServices::setGlobalControllerRange(int blockId, std::uint16_t globalId, const SimMsgValue& min,
                                               const SimMsgValue& max) {
    // Cab flag 0 and model flag false complete the key just as op 37 builds it for a global
    // parameter. With other values the lookup would find nothing.
    return setRange(ControllerKey{true, std::uint32_t(blockId), 0, false, globalId}, min, max);
}

// Sets both ends in one step and one notice, where ops 65 and 66 set one each. The assignment must
// exist; it is not created here.
bool SimUnitServices::setRange(const ControllerKey& key, const SimMsgValue& min, const SimMsgValue& max) {
    return panel([&](Notices& notices) {
        const auto found = m_controllers.find(key);
        if (found == m_controllers.end()) {
            return false;
        }
        found->second.min = min;
        found->second.max = max;
        edited();
        add(notices, 34, controllerNotice(key));
        return true;
    });
}

bool SimUnitServices::assignCommand(std::uint32_t slot, std::uint32_t type) {
    return panel([&](Notices& notices) {
        // The limit is the width of the type in op 67, so the panel cannot set a type that a
        // request could not.
        if (slot >= kCommandSlots || type > 255) {
            return false;
        }
        m_commands[slot].type = type;
        m_commands[slot].values.assign(std::size_t(commandFieldCount(type)), 0);
        edited();
        add(notices, 35, dict({{24, u(slot)}, {77, u(type)}}));
        return true;
    });
}

bool SimUnitServices::setCommandValue(std::uint32_t slot, std::uint32_t field, std::uint32_t value) {
    return panel([&](Notices& notices) {
        // The slot is tested before its values are looked at. 255 is the width of the value in op
        // 68. An empty slot may have no fields, in which case each field number is refused.
        if (slot >= kCommandSlots || field >= m_commands[slot].values.size() || value > 255) {
            return false;
        }
        m_commands[slot].values[field] = value;
        edited();
        add(notices, 36, dict({{77, u(slot)}, {28, u(field)}, {81, u(value)}}));
        return true;
    });
}

bool SimUnitServices::selectSnapshot(std::uint32_t index) {
    return panel([&](Notices& notices) {
        if (index >= SimUnitState::kSnapshots) {
            return false;
        }
        // Compared before the index is stored, as in op 88, to choose between notice 46 and 47.
        const bool changes = index != m_state.snapshot;
        m_state.snapshot = index;
        edited();
        add(notices, 42, dict({{92, u(index)}}));
        add(notices, changes ? 46 : 47, dict({{92, u(index)}}));
        return true;
    });
}

bool SimUnitServices::renameSnapshot(std::uint32_t index, const std::string& name) {
    return panel([&](Notices& notices) {
        if (index >= SimUnitState::kSnapshots || !sanitised(name)) {
            return false;
        }
        m_state.snapshotNames[index] = name;
        edited();
        add(notices, 43, dict({{92, u(index)}, {109, text(name)}}));
        return true;
    });
}

bool SimUnitServices::copySnapshot(std::uint32_t source, std::uint32_t target) {
    return panel([&](Notices& notices) {
        if (source >= SimUnitState::kSnapshots || target >= SimUnitState::kSnapshots) {
            return false;
        }
        // A snapshot lives in two places: its name in the state, its contents as a group of the
        // edit buffer. Both are copied, or name and contents would part.
        m_state.snapshotNames[target] = m_state.snapshotNames[source];
        m_editBuffer->copyTopLevelGroup(snapshotGroup(source), snapshotGroup(target));
        edited();
        add(notices, 44, dict({{92, u(source)}, {93, u(target)}}));
        return true;
    });
}

bool SimUnitServices::swapSnapshots(std::uint32_t a, std::uint32_t b) {
    return panel([&](Notices& notices) {
        if (a >= SimUnitState::kSnapshots || b >= SimUnitState::kSnapshots) {
            return false;
        }
        // As with the copy, name and contents move together. The notice carries both numbers in
        // one list, where notice 44 has a key for each.
        std::swap(m_state.snapshotNames[a], m_state.snapshotNames[b]);
        m_editBuffer->swapTopLevelGroups(snapshotGroup(a), snapshotGroup(b));
        edited();
        add(notices, 45, dict({{92, list({u(a), u(b)})}}));
        return true;
    });
}
