/*
 * Turns editing calls into dictionaries with integer keys, sends them to the unit as requests on
 * channel 6, and unpacks the replies into plain structs. A call fills a Request and hands it to
 * the base's runRequest, with hooks for what happens before sending, how the reply is read and
 * what is waited for afterwards. Many changing calls first tell the notify service to ignore the
 * reports their own change will cause, and some then wait for one such report. Selecting and
 * saving a preset wait instead on an event that signalPresetSelected or signalPresetSaved sets.
 * The hooks capture locals by reference, so they may not be kept beyond runRequest.
 */
#include "devlib/services/OrvexEditorService.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"

#include <algorithm>
#include <utility>

namespace {

// Opcodes of channel 6.
enum : std::uint8_t {
    // These numbers go out in the request as they are, so they belong to the protocol: adding or
    // sorting entries must not change an existing value.
    kOpSelectPreset = 20,
    kOpLoadEditBuffer = 21,
    // Replies with the preset bytes as the whole reply, while kOpGetEditBufferWithIds replies with
    // a dictionary that holds the bytes under 84 and the block ids under 85.
    kOpGetEditBuffer = 22,
    kOpGetStatus = 23,
    kOpGetDeviceSetting = 24,
    kOpSetDeviceSetting = 25,
    kOpRemoveBlock = 28,
    kOpSetParameter = 30,
    kOpGetFootswitch = 33,
    kOpGetController = 36,
    kOpAssignController = 37,
    kOpInsertBlock = 39,
    // Serves blocks, splits and joins alike: the key of the model dictionary (50, 53 or 54) tells
    // which one is meant.
    kOpSetModel = 40,
    kOpSetBlockEnabled = 41,
    // Serves inputs and outputs: the new value goes under 51 for an input and under 52 for an
    // output.
    kOpSetInputOutput = 42,
    kOpMoveBlock = 43,
    kOpGetBlock = 45,
    kOpMoveSplit = 46,
    kOpMoveJoin = 47,
    kOpGetCommand = 48,
    kOpAssignFootswitch = 56,
    kOpUnassignFootswitch = 57,
    kOpSetFootswitchMomentary = 58,
    kOpSetFootswitchLabel = 59,
    kOpClearFootswitchLabel = 60,
    kOpSetFootswitchColor = 61,
    kOpClearFootswitchColor = 62,
    kOpSetControllerCc = 64,
    kOpSetControllerMin = 65,
    kOpSetControllerMax = 66,
    kOpSetCommandType = 67,
    kOpSetCommandParameter = 68,
    kOpSavePreset = 71,
    kOpSetGlobalEqBypass = 72,
    kOpGetGlobalEqSetting = 73,
    kOpSetGlobalEqSetting = 74,
    kOpGetGlobalEq = 76,
    kOpResetGlobalEq = 77,
    kOpSetCursor = 78,
    kOpGetEditBufferWithIds = 79,
    kOpGetBlockIds = 80,
    kOpCopyBlock = 83,
    kOpPaste = 84,
    kOpSelectSnapshot = 88,
    kOpRenameSnapshot = 89,
    kOpCopySnapshot = 90,
    kOpPasteSnapshot = 91,
    kOpCopyAllCommands = 92,
    kOpPasteAllCommands = 93,
    kOpCopyCommand = 94,
    kOpPasteCommand = 95,
};

// Notification codes the operations ignore or wait for.
enum : std::uint32_t {
    kNoteSettingChanged = 22,
    kNoteGlobalEqChanged = 38,
    kNoteCursorMoved = 39,
    kNoteSnapshotRenamed = 43,
    kNoteSnapshotCopied = 44,
    // Ends the wait after an edit buffer load and after pasting all commands.
    kNotePresetChanged = 1000,
    kNoteParameterChanged = 1001,
    kNoteBlockSwitched = 1002,
    // Ends the wait after inserting a block, changing its model or pasting one.
    kNoteBlockLoaded = 1003,
    kNoteBlockRemoved = 1004,
    kNoteBlocksMoved = 1005,
};

// Used both as the length of an ignore window and as the limit of a wait, so a wait lasts no
// longer than the ignoring it goes with. An edit buffer load doubles both to 2000 ms.
constexpr std::int32_t kWindowMs = 1000;
// The device setting that is sent as a boolean but handed to callers as an unsigned number.
constexpr std::uint32_t kBooleanSetting = 27;
// Returned for a block id of -1 before anything is sent.
constexpr std::int32_t kBadArgument = -4;
// Returned when an edit buffer reply does not hold a byte buffer where one is expected.
constexpr std::int32_t kWrongReplyForm = -2002;
// Holds the id of a global parameter, in controller requests as well as in footswitch entries,
// where a block parameter would use 29, 26 and 28.
constexpr std::uint32_t kGlobalTargetKey = 94;

// A request dictionary written in the order its entries are added, each value cut to its type.
class Body {
public:
    // Made a dictionary at once, so a Body without entries still goes out as an empty dictionary
    // and not as null.
    Body() { m_value.setToDictionary(); }
    // A value too large for its width wraps without an error: u8 of 300 stores 44. Callers have to
    // keep indexes and codes within the range themselves.
    Body& u8(int id, std::uint32_t value) { return add(id, KxVariant(static_cast<std::uint8_t>(value))); }
    Body& u16(int id, std::uint32_t value) { return add(id, KxVariant(static_cast<std::uint16_t>(value))); }
    Body& u32(int id, std::uint32_t value) { return add(id, KxVariant(value)); }
    // Keeps the sign, for values that may be negative, such as the dsp of a cursor location.
    Body& i32(int id, std::int32_t value) { return add(id, KxVariant(value)); }
    Body& boolean(int id, bool value) { return add(id, KxVariant(value)); }
    Body& str(int id, const KxString& value) { return add(id, KxVariant(value)); }
    Body& value(int id, const KxVariant& v) { return add(id, v); }
    Body& dict(int id, const Body& value) { return add(id, value.m_value); }
    // A width of 8, 16 or 32 bits.
    Body& width(int id, int bits, std::uint32_t value) {
        // A width other than 8 or 16 falls through to 32 bits.
        return bits == 8 ? u8(id, value) : (bits == 16 ? u16(id, value) : u32(id, value));
    }
    const KxVariant& variant() const { return m_value; }
    // Lets a Body be assigned to a request's body or passed to send directly. The reference is
    // good only as long as the Body lives, which for a temporary is the end of the full
    // expression.
    operator const KxVariant&() const { return m_value; }

private:
    // The running number goes into the key next to the id: the first entry gets 0, the next 1. An
    // id added twice gets two different numbers, so do not count on the second to replace the
    // first.
    Body& add(int id, const KxVariant& value) {
        m_value.valueForKey(KxVariantMakeKey(m_order++, id)) = value;
        return *this;
    }

    KxVariant m_value;
    int m_order = 0;
};

// A block address inside a location dictionary.
Body blockLocation(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) {
    // The chained calls return an lvalue reference to the temporary, so std::move is what makes
    // the return a move and not a copy. For dsp 1, segment 2, index 3 the result is {56: 1, 50:
    // {57: 2, 118: 3}}, the same form readBlockRecord takes apart.
    return std::move(Body().u32(56, dsp).dict(50, Body().u32(57, segment).u32(118, index)));
}

// Reply reading: a missing key, or a key of something that is no dictionary, reads as null.
const KxVariant& at(const KxVariant& value, std::uint32_t key) {
    return value.valueForKey(key);
}

// Neither null nor a string without text.
bool present(const KxVariant& value) {
    // For fields whose absence means something of its own, such as a footswitch without a label or
    // colour.
    return !value.isNull();
}

// The element count of an array, a dictionary or a byte buffer; 0 for anything else.
std::uint32_t elementCount(const KxVariant& value) {
    return static_cast<std::uint32_t>(value.count());
}

bool isArray(const KxVariant& value) {
    return value.type() == KxVariant::TypeArray;
}

bool isDictionary(const KxVariant& value) {
    return value.type() == KxVariant::TypeDictionary;
}

// Gives -1 for a list that is missing or too short, so the slots past its end read as empty. The
// cast also turns a reported 4294967295 into -1.
std::int32_t idAt(const KxVariant& list, std::uint32_t position) {
    if (!isArray(list) || position >= elementCount(list)) {
        return -1;
    }
    return static_cast<std::int32_t>(list.itemAt(static_cast<int>(position)).toUInt32());
}

// The target of a controller request: key 24, then the global id (94) or the block parameter
// (29, 26, 28), with the widths the opcode takes.
Body addressing(std::uint8_t opcode, bool global, std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                std::uint32_t paramIndex) {
    // The opcode decides the widths. A global id takes 16 bits, except 8 when setting the CC; the
    // cab flag and parameter index take 8 bits, except 16 when reading an assignment. A parameter
    // index of 300 thus survives in kOpGetController but becomes 44 in the others.
    const int globalBits = opcode == kOpSetControllerCc ? 8 : 16;
    const int paramBits = opcode == kOpGetController ? 16 : 8;
    Body body;
    // Written first and for global targets too, since the order of the calls is the order in the
    // dictionary.
    body.u32(24, static_cast<std::uint32_t>(blockId));
    if (global) {
        body.width(kGlobalTargetKey, globalBits, paramIndex);
    } else {
        body.boolean(29, byModel).width(26, paramBits, cabFlag).width(28, paramBits, paramIndex);
    }
    return body;
}

// For requests that carry a dictionary without entries. This differs from a default KxVariant,
// which is what the status request inside getEditBufferPreset passes.
KxVariant emptyDictionary() {
    KxVariant value;
    value.setToDictionary();
    return value;
}

} // namespace

OrvexEditorService::OrvexEditorService(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                                       std::uint32_t firmwareVersion, std::uint32_t serviceValue)
    : OrvexServiceBase(owner, port, deviceHandle, firmwareVersion, serviceValue) {
    setName("Editor");
}

OrvexEditorService::~OrvexEditorService() {
    // The receive thread calls handleMessage: it ends before the members go.
    close();
}

// The plain path: no notifications are ignored, nothing is waited for, and the notify service is
// not needed. What the unit reports about such a change is therefore handled like any other
// report.
std::int32_t OrvexEditorService::send(std::uint8_t opcode, const KxVariant& body) {
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = body;
    return runRequest(request);
}

// --- Readers ---

void OrvexEditorService::readBlockRecord(const KxVariant& reply, BlockInfo& info) {
    // Fills info without clearing it: parameters are appended, and fields the reply does not cover
    // keep their value. The callers reset info first; without that, a reused BlockInfo would
    // collect the parameters of two blocks.
    const KxVariant& location = at(reply, 120);
    const KxVariant& block = at(reply, 63);
    info.dsp = at(location, 56).toUInt32();
    const KxVariant& address = at(location, 50);
    // A location names its place in one of three ways: a dictionary with segment and index, or a
    // single number under 51 or 52, as the paste requests for inputs and outputs use. A single
    // number lands in index and leaves segment untouched. If none is there, only dsp is set.
    if (isDictionary(address)) {
        info.segment = at(address, 57).toUInt32();
        info.index = at(address, 118).toUInt32();
    } else if (present(at(location, 51))) {
        info.index = at(location, 51).toUInt32();
    } else if (present(at(location, 52))) {
        info.index = at(location, 52).toUInt32();
    }
    info.blockId = at(block, 102).toUInt32();
    info.enabled = at(block, 59).toBool();
    // The default for blocks, inputs and outputs; the split and join branches replace it with
    // their own flag from key 58.
    info.modelEnabled = true;
    const KxVariant& model = at(block, 50);
    const KxVariant& split = at(block, 53);
    // The join's model dictionary comes under the key its requests use.
    const KxVariant& join = at(block, 54);
    // The kind follows from which key holds a value of the right form, and the first match wins.
    // If none matches, kind and model stay as the caller's reset left them, 0 and -1.
    if (isDictionary(model)) {
        info.blockType = at(model, 5).toUInt32();
        // The unsigned reply value is cast to signed, so 4294967295 comes out as -1, the value
        // BlockInfo uses for no model.
        info.model = static_cast<std::int32_t>(at(model, 26).toUInt32());
        info.cabModel = static_cast<std::int32_t>(at(model, 27).toUInt32());
        info.kind = 1;
    } else if (isDictionary(split)) {
        info.modelEnabled = at(split, 58).toBool();
        info.model = static_cast<std::int32_t>(at(split, 60).toUInt32());
        info.kind = 2;
    } else if (isDictionary(join)) {
        info.modelEnabled = at(join, 58).toBool();
        info.model = static_cast<std::int32_t>(at(join, 60).toUInt32());
        // Inputs and outputs carry a bare number where the other kinds have a dictionary, hence
        // the integer test. That number is stored in model.
        info.kind = 3;
    } else if (at(block, 51).isInteger()) {
        info.model = static_cast<std::int32_t>(at(block, 51).toUInt32());
        info.kind = 4;
    } else if (at(block, 52).isInteger()) {
        info.model = static_cast<std::int32_t>(at(block, 52).toUInt32());
        info.kind = 5;
    }
    const KxVariant& parameters = at(block, 55);
    // A record without parameters is still a valid one: the fields above stay filled and the lists
    // stay empty.
    if (!isDictionary(parameters)) {
        return;
    }
    // Splits the list by position: the first modelCount entries go to the normal lists, the rest
    // to the extra ones. With a count of 3 and five entries, 0 to 2 are normal and 3 to 4 extra.
    // The position counts main and cab entries together, so the count is not one per list.
    const std::uint32_t modelCount = at(parameters, 61).toUInt32();
    const KxVariant& list = at(parameters, 106);
    if (!isArray(list)) {
        return;
    }
    for (int i = 0; i < list.count(); ++i) {
        const KxVariant& entry = list.itemAt(i);
        BlockInfo::Param param;
        // The keys mean something else here than in a request: an entry has its parameter index
        // under 29 and its cab flag under 28, while setParameterValue sends byModel under 29 and
        // the parameter index under 28.
        param.index = at(entry, 29).toUInt32();
        param.value = at(entry, 2);
        const bool cab = at(entry, 28).toUInt32() != 0;
        if (static_cast<std::uint32_t>(i) < modelCount) {
            (cab ? info.cabParams : info.params).append(param);
        } else {
            (cab ? info.cabExtraParams : info.extraParams).append(param);
        }
    }
}

// Writes all 44 slots on every call, with -1 where a list is missing or short, so nothing of an
// earlier table remains.
void OrvexEditorService::readBlockIds(const KxVariant& table, BlockIdTable& ids) {
    const KxVariant& inputs = at(table, 86);
    const KxVariant& outputs = at(table, 87);
    const KxVariant& splits = at(table, 88);
    const KxVariant& joins = at(table, 89);
    const KxVariant& blocks = at(table, 90);
    for (std::uint32_t i = 0; i < 4; ++i) {
        ids.inputs[i] = idAt(inputs, i);
        ids.outputs[i] = idAt(outputs, i);
    }
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        ids.splits[dsp] = idAt(splits, dsp);
        ids.joins[dsp] = idAt(joins, dsp);
    }
    // The reply lists blocks in the table's own order, so positions carry over unchanged: DSP 1,
    // path 1, position 3 is 16 + 8 + 3 = 27.
    for (std::uint32_t i = 0; i < 32; ++i) {
        ids.blocks[i] = idAt(blocks, i);
    }
}

// Expects a freshly reset info: entry fields that do not apply to a type are mostly left alone, so
// old values would show through.
void OrvexEditorService::readFootswitch(const KxVariant& reply, FootswitchInfo& info) {
    info.index = at(reply, 102).toUInt8();
    info.momentary = at(reply, 65).toBool();
    // Kept apart from the text, so a caller can tell a switch without a label of its own from the
    // string that comes out of the conversion.
    info.hasLabel = present(at(reply, 109));
    info.label = KxStringFromBinaryVariant(at(reply, 109));
    info.hasColour = present(at(reply, 66));
    info.colour = at(reply, 66).toUInt32();
    const KxVariant& list = at(reply, 67);
    // Limited to the size of the entries array: a reply with ten entries keeps the first eight,
    // and the loop below cannot run past the array.
    info.count = std::min(elementCount(list), FootswitchInfo::kMaxEntries);
    for (std::uint32_t i = 0; i < info.count; ++i) {
        const KxVariant& entry = list.itemAt(static_cast<int>(i));
        const KxVariant& details = at(entry, 69);
        FootswitchInfo::Entry& out = info.entries[i];
        out.type = at(entry, 68).toInt32();
        // The types that name a target by block id. A command entry (type 3) has none, and
        // findEntry matches it by type alone.
        if (out.type == 1 || out.type == 2 || out.type == 4) {
            out.blockId = at(details, 24).toUInt32();
        }
        if (out.type == 2) {
            out.byModel = at(details, 29).toBool();
            out.cabFlag = at(details, 26).toUInt32();
            out.paramIndex = at(details, 28).toUInt32();
        } else if (out.type == 4) {
            // The global id shares the paramIndex field with block parameters; the entry's type
            // tells which of the two it is.
            out.paramIndex = at(details, kGlobalTargetKey).toUInt32();
            out.byModel = false;
            out.cabFlag = 0;
        }
        out.enabled = at(entry, 59).toBool();
        // Colour and enabled flag sit in the entry itself, while the label on the next line comes
        // from its details dictionary.
        out.customColour = at(entry, 66).toUInt32();
        out.customLabel = KxStringFromBinaryVariant(at(details, 109));
    }
}

void OrvexEditorService::readCommand(const KxVariant& reply, CommandInfo& info) {
    info.type = at(reply, 77).toUInt8();
    const KxVariant& values = at(reply, 78);
    const std::uint32_t count = elementCount(values);
    // Keeps what the unit reported, not what was stored: for seven values count is 7 but values
    // holds five, so a reader has to stop at kMaxValues as well. The low 8 bits mean that 260
    // becomes 4, while the loop below works with the full number.
    info.count = static_cast<std::uint8_t>(count);
    for (std::uint32_t i = 0; i < count && i < static_cast<std::uint32_t>(CommandInfo::kMaxValues); ++i) {
        info.values[i] = values.itemAt(static_cast<int>(i)).toUInt8();
    }
}

// --- Presets and the edit buffer ---

std::int32_t OrvexEditorService::presetRequest(std::uint8_t opcode, std::int32_t setlist, std::int32_t preset,
                                               const KxString* name, Awaited& awaited) {
    // Shared by selecting and saving; a name is passed only for a save and is added after the
    // location. The caller also chooses the Awaited, which keeps a pending select apart from a
    // pending save.
    Body body;
    body.u8(107, static_cast<std::uint32_t>(setlist)).u8(108, static_cast<std::uint32_t>(preset));
    if (name != nullptr) {
        body.str(109, *name);
    }
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = body;
    // Stored before the request leaves, so the unit's report cannot overtake it.
    request.before = [&] {
        // Cleared first, because an event left set by an earlier report would end the wait at
        // once. The pair is stored after that, so a report that matches it cannot have its signal
        // wiped by the reset.
        awaited.event.reset();
        awaited.setlist = setlist;
        awaited.preset = preset;
    };
    request.settle = [&](std::int32_t result) {
        // The reply alone is not the end of the operation: the unit's report has to arrive as
        // well. If it does, the result passed in is kept; if not within kPresetWaitMs, a timeout
        // replaces it. The stored pair stays in place after a timeout, and the next request
        // overwrites it.
        return awaited.event.wait(kPresetWaitMs) ? result : kServiceTimeout;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::selectPreset(std::int32_t setlist, std::int32_t preset) {
    return presetRequest(kOpSelectPreset, setlist, preset, nullptr, m_selected);
}

std::int32_t OrvexEditorService::savePreset(std::int32_t setlist, std::int32_t preset, const KxString& name) {
    return presetRequest(kOpSavePreset, setlist, preset, &name, m_saved);
}

// Called when the unit reports a preset, to wake the request that waits for exactly that one.
// While (1, 5) is awaited, a report of (1, 4) returns false and wakes nobody, (1, 5) returns true,
// and a repeated (1, 5) returns false again. The result thus tells the caller whether the report
// answered a request of this service.
bool OrvexEditorService::signal(Awaited& awaited, std::int32_t setlist, std::int32_t preset) {
    if (awaited.setlist != setlist || awaited.preset != preset) {
        return false;
    }
    // Cleared before the event is set: once woken, the waiting thread may start a new request and
    // store a new pair, which clearing afterwards would destroy.
    awaited.setlist = -1;
    awaited.preset = -1;
    awaited.event.set();
    return true;
}

bool OrvexEditorService::signalPresetSelected(std::int32_t setlist, std::int32_t preset) {
    return signal(m_selected, setlist, preset);
}

bool OrvexEditorService::signalPresetSaved(std::int32_t setlist, std::int32_t preset) {
    return signal(m_saved, setlist, preset);
}

std::int32_t OrvexEditorService::loadEditBuffer(const KxBuffer& blob) {
    // Read once into a local, so the check for null, the hooks and the clearing at the end all
    // work on the same pointer.
    OrvexNotifyService* notify = m_notify;
    KxVariant bytes;
    // The blob has to travel as a byte buffer, so the variant gets that type before the data is
    // set.
    bytes.setToBuffer();
    bytes.setBufferData(blob.data(), blob.length());
    Request request;
    request.channel = kChannel;
    request.opcode = kOpLoadEditBuffer;
    request.body = Body().value(110, bytes);
    // The before and wait hooks use notify without a check. They rely on ready to keep runRequest
    // from getting that far when there is no notify service; the same holds wherever ready is set
    // in this way.
    request.ready = notify != nullptr;
    request.before = [&] {
        // A load replaces the whole edit buffer, so everything is ignored and not one kind of
        // report. The wait is armed here, before sending, because the report could come before the
        // wait hook starts.
        notify->ignoreAll(2 * kWindowMs);
        notify->prepareWait(kNotePresetChanged);
    };
    // What the wait returns is dropped, so a report that never comes costs up to two seconds but
    // does not turn the result into an error here.
    request.wait = [&] { notify->waitForNotification(kNotePresetChanged, 2 * kWindowMs); };
    const std::int32_t result = runRequest(request);
    // Done after a failed request as well. The check is needed because runRequest also returns
    // here when there was no notify service.
    if (notify != nullptr) {
        // Changes made on the unit after the load are reported at once.
        notify->clearIgnores();
    }
    return result;
}

// Reads the preset bytes and, where the pointers are given, the block ids and the status. The ids
// come in the same reply as the bytes and so fit them; the status takes a second request.
std::int32_t OrvexEditorService::getEditBufferPreset(KxBuffer& blob, EditBufferStatus* status,
                                                     BlockIdTable* ids) {
    if (!blob.isReadOnly()) {
        blob.reset();
    }
    if (status != nullptr) {
        *status = EditBufferStatus();
    }
    Request request;
    request.channel = kChannel;
    request.opcode = ids != nullptr ? kOpGetEditBufferWithIds : kOpGetEditBuffer;
    request.read = [&](KxVariant& reply) {
        // With ids the bytes are one entry of a dictionary; without them they are the reply
        // itself.
        const KxVariant& bytes = ids != nullptr ? at(reply, 84) : reply;
        if (bytes.type() != KxVariant::TypeBuffer) {
            // Leaves before the ids are touched, and ids is not reset up front as status is. On an
            // error the caller's table therefore still has its earlier content.
            return kWrongReplyForm;
        }
        blob.append(bytes.binaryData(), static_cast<std::uint32_t>(bytes.count()));
        if (ids != nullptr) {
            readBlockIds(at(reply, 85), *ids);
        }
        if (status != nullptr) {
            // Still under the service mutex; its result does not count.
            KxVariant statusReply;
            // If this fails, status keeps the defaults set above and the call still succeeds.
            // Setlist 0 and preset 0 with an empty name can therefore also mean that the status
            // was not read.
            if (tokenPool()->transact(kChannel, kOpGetStatus, KxVariant(), statusReply) >= 0) {
                status->setlist = static_cast<std::int32_t>(at(statusReply, 107).toUInt32());
                status->preset = static_cast<std::int32_t>(at(statusReply, 108).toUInt32());
                status->name = KxStringFromBinaryVariant(at(statusReply, 109));
                status->modified = at(statusReply, 117).toBool();
                const KxVariant& loads = at(statusReply, 83);
                // Both loads are taken or neither: a list of another length leaves them at 0. The
                // unit sends hundredths, so 4250 becomes 42.5.
                if (isArray(loads) && loads.count() == 2) {
                    for (int i = 0; i < 2; ++i) {
                        status->dspLoad[i] = static_cast<float>(loads.itemAt(i).toUInt32()) / 100.0f;
                    }
                }
            }
        }
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::getCurrentPresetLocation(std::int32_t& setlist, std::int32_t& preset) {
    // Set before the request, so both are -1 after a failure. This is how a caller tells an
    // unknown location from setlist 0, preset 0.
    setlist = -1;
    preset = -1;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetStatus;
    request.read = [&](KxVariant& reply) {
        setlist = static_cast<std::int32_t>(at(reply, 107).toUInt32());
        preset = static_cast<std::int32_t>(at(reply, 108).toUInt32());
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::getDspLoad(std::int32_t dsp, float* load) {
    float value = 0.0f;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetStatus;
    request.read = [&](KxVariant& reply) {
        const KxVariant& loads = at(reply, 83);
        // A dsp past the end of the list is no error: the load stays 0 and the reader still
        // returns 0.
        if (isArray(loads) && dsp < loads.count()) {
            value = static_cast<float>(loads.itemAt(dsp).toUInt32()) / 100.0f;
        }
        return 0;
    };
    const std::int32_t result = runRequest(request);
    // Written after a failed request too, then with 0. A caller that passes null gets just the
    // result.
    if (load != nullptr) {
        *load = value;
    }
    return result;
}

std::int32_t OrvexEditorService::getDeviceSetting(std::uint32_t id, KxVariant& value) {
    // Cleared first, so a failed read leaves a null value and not that of an earlier setting.
    value = KxVariant();
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetDeviceSetting;
    request.body = Body().u16(118, id);
    request.read = [&](KxVariant& reply) {
        const KxVariant& setting = at(reply, 119);
        // Turns the one boolean setting into a number, the reverse of what setDeviceSetting does;
        // other settings keep the type the unit sent.
        value = id == kBooleanSetting ? KxVariant(setting.toUInt32()) : setting;
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::setDeviceSetting(std::uint32_t id, const KxVariant& value) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetDeviceSetting;
    // Values other than that of setting 27 go out in the type the caller gave them, so the caller
    // has to pick the type the unit expects.
    request.body = Body().u16(118, id).value(119, id == kBooleanSetting ? KxVariant(value.toBool()) : value);
    request.ready = notify != nullptr;
    // Keeps the unit's report of this change from being taken for a change made on the unit.
    request.before = [&] { notify->ignoreNotification(kNoteSettingChanged, false, kWindowMs); };
    return runRequest(request);
}

// --- Signal flow ---

std::int32_t OrvexEditorService::blockRequest(std::uint8_t opcode, const KxVariant& body, BlockInfo& info,
                                              bool modelChange) {
    // Common end of the calls that get a block record back. The caller resets info, as the reader
    // appends to it. modelChange says whether a model is loaded, which takes an ignore of
    // everything and a wait; other changes only ignore the preset notifications.
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = body;
    request.read = [&](KxVariant& reply) {
        readBlockRecord(reply, info);
        return 0;
    };
    // Reading a block changes nothing on the unit, so it needs no ignoring and works without a
    // notify service.
    if (opcode != kOpGetBlock) {
        request.ready = notify != nullptr;
        if (modelChange) {
            request.before = [&] {
                notify->ignoreAll(kWindowMs);
                notify->prepareWait(kNoteBlockLoaded);
            };
            request.wait = [&] { notify->waitForNotification(kNoteBlockLoaded, kWindowMs); };
        } else {
            request.before = [&] { notify->ignorePresetNotifications(false, kWindowMs); };
        }
    }
    return runRequest(request);
}

// The block goes to the place given by dsp, segment and index, and info is filled from the reply,
// including the id it got. A cabModel of -1 goes out as 4294967295, and the reader's cast turns
// that back into -1.
std::int32_t OrvexEditorService::insertBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index,
                                             std::uint32_t blockCode, std::int32_t model,
                                             std::int32_t cabModel, BlockInfo& info) {
    info.reset();
    const Body body = std::move(Body()
                                    .dict(120, blockLocation(dsp, segment, index))
                                    .dict(50, Body()
                                                  .u32(5, blockCode)
                                                  .u32(26, static_cast<std::uint32_t>(model))
                                                  .u32(27, static_cast<std::uint32_t>(cabModel))));
    return blockRequest(kOpInsertBlock, body, info, true);
}

// Addresses the block by its place and not by its id, unlike most calls on an existing block. It
// returns once the removal has been reported or the window is over.
std::int32_t OrvexEditorService::removeBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpRemoveBlock;
    request.body = Body().dict(120, blockLocation(dsp, segment, index));
    request.ready = notify != nullptr;
    request.before = [&] {
        notify->ignorePresetNotifications(false, kWindowMs);
        notify->prepareWait(kNoteBlockRemoved);
    };
    request.wait = [&] { notify->waitForNotification(kNoteBlockRemoved, kWindowMs); };
    return runRequest(request);
}

// Both from and to are single numbers, not location dictionaries. The block may have another id
// afterwards, so the caller has to go on with newId.
std::int32_t OrvexEditorService::moveBlock(std::uint32_t from, std::uint32_t to, std::int32_t& newId) {
    newId = -1;
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpMoveBlock;
    request.body = Body().u32(75, from).u32(76, to);
    request.ready = notify != nullptr;
    request.before = [&] {
        notify->ignoreAll(kWindowMs);
        notify->prepareWait(kNoteBlocksMoved);
    };
    request.read = [&](KxVariant& reply) {
        // Without an id in the reply newId stays -1 although the request itself succeeded, so the
        // result alone does not say that newId can be used.
        if (present(at(reply, 102))) {
            newId = static_cast<std::int32_t>(at(reply, 102).toUInt32());
        }
        return 0;
    };
    request.wait = [&] { notify->waitForNotification(kNoteBlocksMoved, kWindowMs); };
    return runRequest(request);
}

std::int32_t OrvexEditorService::getBlock(std::int32_t blockId, BlockInfo& info) {
    // Tested before the reset, so info keeps its content for an id of -1. The model setters below
    // reset first and hand back an empty info in the same case.
    if (blockId == -1) {
        return kBadArgument;
    }
    info.reset();
    return blockRequest(kOpGetBlock, Body().u32(102, static_cast<std::uint32_t>(blockId)), info, false);
}

// Has the same body as an insert, with the block's id in place of a location. The reply describes
// the block under its new model, so the old parameter list is gone from info.
std::int32_t OrvexEditorService::setBlockModel(std::int32_t blockId, std::uint32_t blockCode,
                                               std::int32_t model, std::int32_t cabModel, BlockInfo& info) {
    info.reset();
    if (blockId == -1) {
        return kBadArgument;
    }
    const Body body = std::move(Body()
                                    .u32(102, static_cast<std::uint32_t>(blockId))
                                    .dict(50, Body()
                                                  .u32(5, blockCode)
                                                  .u32(26, static_cast<std::uint32_t>(model))
                                                  .u32(27, static_cast<std::uint32_t>(cabModel))));
    return blockRequest(kOpSetModel, body, info, true);
}

namespace {

// A split (key 53) or join (key 54) takes its model the same way.
Body pathModelBody(std::uint32_t key, std::int32_t blockId, std::int32_t model, std::uint32_t splitType) {
    // The dictionary has the same form under either key; 58 is the enabled flag, so setting a
    // model here also sends the split or join as enabled. readBlockRecord finds model and flag
    // under the same 60 and 58.
    return std::move(
        Body()
            .u32(102, static_cast<std::uint32_t>(blockId))
            .dict(key,
                  Body().u32(25, splitType).u32(60, static_cast<std::uint32_t>(model)).boolean(58, true)));
}

} // namespace

std::int32_t OrvexEditorService::setSplitModel(std::int32_t blockId, std::int32_t model,
                                               std::uint32_t splitType, BlockInfo& info) {
    info.reset();
    if (blockId == -1) {
        return kBadArgument;
    }
    // Passes false for modelChange: the call ignores preset notifications but does not wait for a
    // block to load.
    return blockRequest(kOpSetModel, pathModelBody(53, blockId, model, splitType), info, false);
}

// The join's body has a type entry as well, so splitType is needed here too.
std::int32_t OrvexEditorService::setJoinModel(std::int32_t blockId, std::int32_t model,
                                              std::uint32_t splitType, BlockInfo& info) {
    info.reset();
    if (blockId == -1) {
        return kBadArgument;
    }
    return blockRequest(kOpSetModel, pathModelBody(54, blockId, model, splitType), info, false);
}

// Goes through send, so this call has no report ignored, in contrast to the input and output
// setters.
std::int32_t OrvexEditorService::setBlockEnabled(std::int32_t blockId, bool enabled) {
    return send(kOpSetBlockEnabled,
                Body().u32(102, static_cast<std::uint32_t>(blockId)).boolean(59, enabled));
}

// Shares its opcode with setOutput, and key 51 is what marks the value as an input. Sending it
// under 52 would address an output.
std::int32_t OrvexEditorService::setInput(std::int32_t blockId, std::uint32_t input) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetInputOutput;
    request.body = Body().u32(102, static_cast<std::uint32_t>(blockId)).u32(51, input);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteBlockSwitched, false, kWindowMs); };
    return runRequest(request);
}

std::int32_t OrvexEditorService::setOutput(std::int32_t blockId, std::uint32_t output) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetInputOutput;
    request.body = Body().u32(102, static_cast<std::uint32_t>(blockId)).u32(52, output);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteBlockSwitched, false, kWindowMs); };
    return runRequest(request);
}

// Names no block id, just the new position, under the key moveBlock uses for its target.
std::int32_t OrvexEditorService::moveSplit(std::uint32_t position) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpMoveSplit;
    request.body = Body().u32(76, position);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignorePresetNotifications(false, kWindowMs); };
    return runRequest(request);
}

std::int32_t OrvexEditorService::moveJoin(std::uint32_t position) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpMoveJoin;
    request.body = Body().u32(76, position);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignorePresetNotifications(false, kWindowMs); };
    return runRequest(request);
}

std::int32_t OrvexEditorService::getBlockIds(BlockIdTable& table) {
    // Makes every slot -1 up front, so a failed request leaves an empty table and not an outdated
    // one.
    table.reset();
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetBlockIds;
    request.read = [&](KxVariant& reply) {
        readBlockIds(at(reply, 85), table);
        return 0;
    };
    return runRequest(request);
}

// The kind decides which arguments are sent: kind 1 uses dsp, a and b, kinds 2 and 3 only dsp
// under a key of their own, kinds 4 and 5 dsp and b. The rest is dropped without notice, and for
// another kind the location stays an empty dictionary.
std::int32_t OrvexEditorService::setCursor(std::int32_t blockId, std::uint32_t kind, std::int32_t dsp,
                                           std::uint32_t a, std::uint32_t b) {
    Body location;
    switch (kind) {
    case 1:
        location.i32(23, dsp).u32(24, a).u32(25, b);
        break;
    case 2:
        location.i32(19, dsp);
        break;
    case 3:
        location.i32(20, dsp);
        break;
    case 4:
    case 5:
        location.i32(23, dsp).u32(17, b);
        break;
    default:
        break;
    }
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetCursor;
    // For block 7, kind 1, dsp 0, a 1 and b 3 the body is {24: 7, 120: {4: 1, 21: {23: 0, 24: 1,
    // 25: 3}}}. Key 24 is the block id outside and a inside.
    request.body =
        Body().u32(24, static_cast<std::uint32_t>(blockId)).dict(120, Body().u32(4, kind).dict(21, location));
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteCursorMoved, true, kWindowMs); };
    return runRequest(request);
}

// The copy stays on the unit: nothing is read back here, and the paste calls send just a target.
std::int32_t OrvexEditorService::copyBlock(std::int32_t blockId) {
    return send(kOpCopyBlock, Body().u32(24, static_cast<std::uint32_t>(blockId)));
}

std::int32_t OrvexEditorService::pasteRequest(const KxVariant& location, bool waitForLoad) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpPaste;
    request.body = Body().value(120, location);
    request.ready = notify != nullptr;
    request.before = [&] {
        notify->ignorePresetNotifications(false, kWindowMs);
        // This test and the one that sets the wait hook belong together: a wait that was not armed
        // before sending could miss a report that comes early.
        if (waitForLoad) {
            notify->prepareWait(kNoteBlockLoaded);
        }
    };
    if (waitForLoad) {
        request.wait = [&] { notify->waitForNotification(kNoteBlockLoaded, kWindowMs); };
    }
    return runRequest(request);
}

// The one paste that waits, since a pasted block is loaded like an inserted one.
std::int32_t OrvexEditorService::pasteBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) {
    return pasteRequest(blockLocation(dsp, segment, index), true);
}

std::int32_t OrvexEditorService::pasteInput(std::uint32_t dsp, std::uint32_t input) {
    return pasteRequest(Body().u32(56, dsp).u32(51, input), false);
}

std::int32_t OrvexEditorService::pasteOutput(std::uint32_t dsp, std::uint32_t output) {
    return pasteRequest(Body().u32(56, dsp).u32(52, output), false);
}

// The dsp goes out twice, under 56 as in the other locations and under 53, the key that marks the
// target as a split. pasteJoin does the same with 54.
std::int32_t OrvexEditorService::pasteSplit(std::uint32_t dsp) {
    return pasteRequest(Body().u32(56, dsp).u32(53, dsp), false);
}

std::int32_t OrvexEditorService::pasteJoin(std::uint32_t dsp) {
    return pasteRequest(Body().u32(56, dsp).u32(54, dsp), false);
}

// Uses the keys of addressing for a block parameter, but with the cab flag and index in 32 bits,
// so it does not go through that helper. The value keeps the type the caller gave it.
std::int32_t OrvexEditorService::setParameterValue(std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                                   std::uint32_t paramIndex, const KxVariant& value) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetParameter;
    request.body = Body()
                       .u32(24, static_cast<std::uint32_t>(blockId))
                       .boolean(29, byModel)
                       .u32(26, cabFlag)
                       .u32(28, paramIndex)
                       .value(119, value);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteParameterChanged, false, kWindowMs); };
    return runRequest(request);
}

// --- Controller assignments ---

std::int32_t OrvexEditorService::assignmentRequest(std::uint8_t opcode, const KxVariant& body) {
    // Common end of the controller, footswitch and command changes. It ignores parameter
    // notifications for one window and waits for no report.
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = body;
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreParamNotifications(false, kWindowMs); };
    return runRequest(request);
}

std::int32_t OrvexEditorService::assignController(bool global, std::int32_t blockId, std::uint32_t cabFlag,
                                                  bool byModel, std::uint32_t paramIndex,
                                                  std::uint32_t controller, std::uint32_t cc) {
    // The opcode is given twice, here for the widths and below for the request itself. The two
    // have to agree, or the body is laid out for another operation.
    Body body = addressing(kOpAssignController, global, blockId, cabFlag, byModel, paramIndex);
    body.u8(74, controller).u8(71, cc);
    return assignmentRequest(kOpAssignController, body);
}

// The reset gives 0 to 1 as the range if the request fails. After an answer, min and max are
// whatever the unit sent, so a missing key leaves null there and not the default.
std::int32_t OrvexEditorService::getControllerAssignment(bool global, std::int32_t blockId,
                                                         std::uint32_t cabFlag, bool byModel,
                                                         std::uint32_t paramIndex,
                                                         ControllerAssignInfo& info) {
    info.reset();
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetController;
    request.body = addressing(kOpGetController, global, blockId, cabFlag, byModel, paramIndex);
    request.read = [&](KxVariant& reply) {
        info.controller = at(reply, 0).toUInt32();
        info.min = at(reply, 2);
        info.max = at(reply, 3);
        info.cc = at(reply, 1).toUInt8();
        return 0;
    };
    return runRequest(request);
}

// The one controller request that sends a global id in 8 bits.
std::int32_t OrvexEditorService::setControllerCc(bool global, std::int32_t blockId, std::uint32_t cabFlag,
                                                 bool byModel, std::uint32_t paramIndex, std::uint32_t cc) {
    Body body = addressing(kOpSetControllerCc, global, blockId, cabFlag, byModel, paramIndex);
    body.u8(71, cc);
    return assignmentRequest(kOpSetControllerCc, body);
}

// The value is sent in the type it has and is not checked against the current maximum.
std::int32_t OrvexEditorService::setControllerMin(bool global, std::int32_t blockId, std::uint32_t cabFlag,
                                                  bool byModel, std::uint32_t paramIndex,
                                                  const KxVariant& value) {
    Body body = addressing(kOpSetControllerMin, global, blockId, cabFlag, byModel, paramIndex);
    body.value(119, value);
    return assignmentRequest(kOpSetControllerMin, body);
}

std::int32_t OrvexEditorService::setControllerMax(bool global, std::int32_t blockId, std::uint32_t cabFlag,
                                                  bool byModel, std::uint32_t paramIndex,
                                                  const KxVariant& value) {
    Body body = addressing(kOpSetControllerMax, global, blockId, cabFlag, byModel, paramIndex);
    body.value(119, value);
    return assignmentRequest(kOpSetControllerMax, body);
}

// Answering 0 would let the caller store an assignment the unit never got.
std::int32_t OrvexEditorService::assignAutomation(std::int32_t, std::uint32_t, bool, std::uint32_t,
                                                  std::uint32_t, const KxVariant&, const KxVariant&) {
    return kNoAutomation;
}

// Sends nothing, like assignAutomation, and so reports no removal.
std::int32_t OrvexEditorService::removeAutomation(std::uint32_t) {
    return kNoAutomation;
}

// --- Footswitches ---

std::int32_t OrvexEditorService::getFootswitchInfo(std::uint32_t index, FootswitchInfo& info) {
    // Index 0 asks for switch 1. The cast to 8 bits comes before the addition, so 255 asks for 256
    // and 256 asks for 1. The index stored in info is the one in the reply, not the argument.
    info.reset();
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetFootswitch;
    // The one footswitch request that counts from 1.
    request.body = Body().i32(102, static_cast<std::int32_t>(static_cast<std::uint8_t>(index)) + 1);
    request.read = [&](KxVariant& reply) {
        readFootswitch(reply, info);
        return 0;
    };
    return runRequest(request);
}

// Key 102 is the footswitch here and the block id moves to 24, whereas in the block calls 102 is
// the block id. The index goes out as given, without the added 1 of getFootswitchInfo.
std::int32_t OrvexEditorService::assignFootswitch(std::uint32_t index, std::int32_t blockId) {
    return assignmentRequest(kOpAssignFootswitch,
                             Body().u8(102, index).u32(24, static_cast<std::uint32_t>(blockId)));
}

std::int32_t OrvexEditorService::unassignFootswitch(std::uint32_t index, std::int32_t blockId) {
    return assignmentRequest(kOpUnassignFootswitch,
                             Body().u8(102, index).u32(24, static_cast<std::uint32_t>(blockId)));
}

std::int32_t OrvexEditorService::setFootswitchMomentary(std::uint32_t index, bool momentary) {
    return assignmentRequest(kOpSetFootswitchMomentary, Body().u8(102, index).boolean(65, momentary));
}

// Sets a label of the switch's own. Taking it away again is a separate request,
// clearFootswitchLabel, which sends no text at all.
std::int32_t OrvexEditorService::setFootswitchLabel(std::uint32_t index, const KxString& label) {
    return assignmentRequest(kOpSetFootswitchLabel, Body().u8(102, index).str(109, label));
}

std::int32_t OrvexEditorService::clearFootswitchLabel(std::uint32_t index) {
    return assignmentRequest(kOpClearFootswitchLabel, Body().u8(102, index));
}

// The index is cut to 8 bits, but the colour goes out in full 32 bits.
std::int32_t OrvexEditorService::setFootswitchColor(std::uint32_t index, std::uint32_t colour) {
    return assignmentRequest(kOpSetFootswitchColor, Body().u8(102, index).u32(66, colour));
}

std::int32_t OrvexEditorService::clearFootswitchColor(std::uint32_t index) {
    return assignmentRequest(kOpClearFootswitchColor, Body().u8(102, index));
}

// --- Commands ---

std::int32_t OrvexEditorService::getCommand(std::uint32_t slot, CommandInfo& info) {
    // Clears the old values first: readCommand writes only as many as the reply has, so a shorter
    // command would otherwise keep the tail of the last one.
    info = CommandInfo();
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetCommand;
    request.body = Body().u8(24, slot);
    request.read = [&](KxVariant& reply) {
        readCommand(reply, info);
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::setCommandType(std::uint32_t slot, std::uint32_t type) {
    return assignmentRequest(kOpSetCommandType, Body().u8(24, slot).u8(77, type));
}

// The command type goes along with every parameter, so the caller has to know it, from getCommand
// for instance. Parameter number and value are cut to one byte each.
std::int32_t OrvexEditorService::setCommandParameter(std::uint32_t slot, std::uint32_t type,
                                                     std::uint32_t param, std::uint32_t value) {
    return assignmentRequest(kOpSetCommandParameter,
                             Body().u8(24, slot).u8(77, type).u8(28, param).u8(81, value));
}

// Sends the slot alone; the copied command is not returned, and pasteCommand names just the slot
// to paste into.
std::int32_t OrvexEditorService::copyCommand(std::uint32_t slot) {
    return send(kOpCopyCommand, Body().u8(24, slot));
}

std::int32_t OrvexEditorService::pasteCommand(std::uint32_t slot) {
    return send(kOpPasteCommand, Body().u8(24, slot));
}

std::int32_t OrvexEditorService::copyAllCommands() {
    return send(kOpCopyAllCommands, emptyDictionary());
}

// Replaces many commands at once, so all notifications are ignored, and the call waits until the
// unit reports the preset as changed. Unlike loadEditBuffer, it does not clear the ignores
// afterwards.
std::int32_t OrvexEditorService::pasteAllCommands() {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpPasteAllCommands;
    request.body = emptyDictionary();
    request.ready = notify != nullptr;
    request.before = [&] {
        notify->ignoreAll(kWindowMs);
        notify->prepareWait(kNotePresetChanged);
    };
    request.wait = [&] { notify->waitForNotification(kNotePresetChanged, kWindowMs); };
    return runRequest(request);
}

// --- Global EQ ---

std::int32_t OrvexEditorService::readGlobalEq(bool& enabled, KxArray<KxVariant>& bands, std::uint8_t opcode) {
    // Reading and resetting get a reply of the same form, so they share this reader and differ in
    // the opcode. Bands are added at the end of the array in the unit's order.
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = emptyDictionary();
    request.read = [&](KxVariant& reply) {
        enabled = at(reply, 63).toBool();
        const KxVariant& values = at(reply, 55);
        if (isArray(values)) {
            for (int i = 0; i < values.count(); ++i) {
                bands.append(values.itemAt(i));
            }
        }
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::getGlobalEq(bool& enabled, KxArray<KxVariant>& bands) {
    // Both are cleared before the request, so a failure leaves the EQ off and without bands.
    enabled = false;
    bands.removeAll();
    return readGlobalEq(enabled, bands, kOpGetGlobalEq);
}

std::int32_t OrvexEditorService::resetGlobalEq(bool& enabled, KxArray<KxVariant>& bands) {
    return readGlobalEq(enabled, bands, kOpResetGlobalEq);
}

std::int32_t OrvexEditorService::getGlobalEqBypass(bool& bypass) {
    bypass = false;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetGlobalEq;
    request.body = emptyDictionary();
    request.read = [&](KxVariant& reply) {
        // The unit reports whether the EQ is enabled, the opposite of bypass. After a failed
        // request bypass is false, so the result has to be checked before the value is used.
        bypass = !at(reply, 63).toBool();
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexEditorService::setGlobalEqBypass(bool bypass) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetGlobalEqBypass;
    // Inverted for the same reason as in getGlobalEqBypass: a bypass of true is sent as enabled
    // false.
    request.body = Body().boolean(63, !bypass);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteGlobalEqChanged, true, kWindowMs); };
    return runRequest(request);
}

// Does not clear value first, so the caller's content remains if the request fails;
// getDeviceSetting clears it.
std::int32_t OrvexEditorService::getGlobalEqSetting(std::uint32_t index, KxVariant& value) {
    Request request;
    request.channel = kChannel;
    request.opcode = kOpGetGlobalEqSetting;
    request.body = Body().u16(118, index);
    request.read = [&](KxVariant& reply) {
        value = at(reply, 119);
        return 0;
    };
    return runRequest(request);
}

// The new value is sent in the caller's type, and the report it causes is ignored under the same
// code as that of a bypass change.
std::int32_t OrvexEditorService::setGlobalEqSetting(std::uint32_t index, const KxVariant& value) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpSetGlobalEqSetting;
    request.body = Body().u16(118, index).value(119, value);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteGlobalEqChanged, true, kWindowMs); };
    return runRequest(request);
}

// --- Snapshots ---

std::int32_t OrvexEditorService::selectSnapshot(std::uint32_t index) {
    // Sent without any ignore, so what the unit reports after the switch to another snapshot is
    // not held back by this call.
    return send(kOpSelectSnapshot, Body().u8(92, index));
}

// The report of the new name is ignored for one window, as the caller already knows the name.
std::int32_t OrvexEditorService::renameSnapshot(std::uint32_t index, const KxString& name) {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpRenameSnapshot;
    request.body = Body().u8(92, index).str(109, name);
    request.ready = notify != nullptr;
    request.before = [&] { notify->ignoreNotification(kNoteSnapshotRenamed, true, kWindowMs); };
    return runRequest(request);
}

// Takes no index, so which snapshot is copied is left to the unit; pasteSnapshot names no target
// either.
std::int32_t OrvexEditorService::copySnapshot() {
    return send(kOpCopySnapshot, emptyDictionary());
}

std::int32_t OrvexEditorService::pasteSnapshot() {
    OrvexNotifyService* notify = m_notify;
    Request request;
    request.channel = kChannel;
    request.opcode = kOpPasteSnapshot;
    request.body = emptyDictionary();
    request.ready = notify != nullptr;
    // Arms the wait but ignores nothing, so other reports caused by the paste are not held back by
    // this call.
    request.before = [&] { notify->prepareWait(kNoteSnapshotCopied); };
    request.wait = [&] { notify->waitForNotification(kNoteSnapshotCopied, kWindowMs); };
    return runRequest(request);
}
