// Copy and paste through the unit's clipboard. The context only remembers what kind of item was
// copied last, so that it can refuse a paste that cannot fit, and reads the edit buffer again
// after a paste that changed the signal flow or the assignments.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/OrvexEditorService.h"
#include "edlib/presets/KxOrvexCommandTables.h"

#include <mutex>

namespace {

// "commands" is copied and pasted as the slot after the last one.
constexpr int kAllCommands = 24;
// Kept in m_clipboardCommandType, the field that also takes the type of a single copied command,
// so the later of the two copies replaces the earlier one.
constexpr std::int32_t kAllCommandsType = 11;

// Inputs A and B share one kind, as do outputs A and B, so what was copied from inputA may be
// pasted onto inputB. kNothing has no case of its own in paste() and is refused there.
enum Kind : std::int32_t { kNothing = 0, kBlock = 1, kSplit = 2, kJoin = 3, kInput = 4, kOutput = 5 };

// Any name that is not an input, output, split or join counts as a block, so copy() must have
// resolved the name to a block id before it stores the result.
std::int32_t kindOfGroup(const KxString& group) {
    if (group == KxString("inputA") || group == KxString("inputB")) {
        return kInput;
    }
    if (group == KxString("outputA") || group == KxString("outputB")) {
        return kOutput;
    }
    if (group == KxString("split")) {
        return kSplit;
    }
    if (group == KxString("join")) {
        return kJoin;
    }
    return kBlock;
}

} // namespace

// Works in three steps: resolve the source under m_modelLock, call the unit under m_serviceLock,
// then record the copy under m_modelLock again. Each lock is released before the next is taken. A
// dry run ends after the first step, so it neither tests the connection nor changes what is
// remembered.
std::int32_t OrvexEditBufferContext::copy(int dsp, const KxString& source, bool dryRun) {
    const bool snapshot = source == KxString("snapshot");
    int slot = KxOrvexCommandSlotIndex(source.c_str());
    if (source == KxString("commands")) {
        slot = kAllCommands;
    }
    std::int32_t blockId = -1;
    // Only a group of the signal flow needs a block id; for a snapshot or a command dsp is not
    // looked at.
    if (slot == -1 && !snapshot) {
        std::lock_guard<KxMutex> model(m_modelLock);
        bool cab = false;
        if (!blockIdForGroup(dsp, source, blockId, cab)) {
            return result(kBadEdit);
        }
    }
    if (dryRun) {
        return result(0);
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            code = kOffline;
        } else if (snapshot) {
            code = m_editorService->copySnapshot();
        } else if (slot == kAllCommands) {
            code = m_editorService->copyAllCommands();
        } else if (slot != -1) {
            code = m_editorService->copyCommand(std::uint32_t(slot));
        } else {
            code = m_editorService->copyBlock(blockId);
        }
    }
    // A failed copy leaves the remembered kinds as they were, so a later paste is still judged by
    // the last copy that succeeded.
    if (code < 0) {
        return result(code);
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    // Each branch sets its own field and clears none of the others: after copying a block and then
    // a snapshot, paste() accepts either.
    if (snapshot) {
        m_clipboardHasSnapshot = true;
    } else if (slot == kAllCommands) {
        m_clipboardCommandType = kAllCommandsType;
    } else if (slot != -1) {
        KxVariant type;
        m_editBuffer.getParamValue(-1, KxVariant(source), KxVariant("@command"), type);
        m_clipboardCommandType = type.toInt32();
    } else {
        m_clipboardKind = kindOfGroup(source);
    }
    return result(code);
}

// The target is read in two ways: its text names a snapshot, a command slot or all commands, and
// otherwise its number gives a place in the signal flow. All checks finish under m_modelLock
// before the unit is called.
std::int32_t OrvexEditBufferContext::paste(int dsp, const KxVariant& target, bool dryRun) {
    const KxString text = target.stringValue();
    const int slot = KxOrvexCommandSlotIndex(text.c_str());
    enum class Paste {
        AllCommands,
        Snapshot,
        Command,
        Block,
        Split,
        Join,
        Input,
        Output
    } what = Paste::Block;
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        if (text == KxString("commands")) {
            if (m_clipboardCommandType != kAllCommandsType) {
                return result(kBadEdit);
            }
            what = Paste::AllCommands;
        } else if (text == KxString("snapshot")) {
            if (!m_clipboardHasSnapshot) {
                return result(kBadEdit);
            }
            what = Paste::Snapshot;
        } else if (slot != -1) {
            if (!KxOrvexIsValidCommandType(m_clipboardCommandType, slot)) {
                return result(kBadEdit);
            }
            what = Paste::Command;
        } else {
            // Only pastes into the signal flow hand dsp to the unit, so only they have it checked,
            // before it is made unsigned further down.
            if (dsp < 0 || dsp > 1) {
                return result(kBadEdit);
            }
            // Two 16-bit halves are packed in the number: 0x00010003 gives 1 from the high half
            // and 3 from the low half.
            const std::uint32_t word = target.toUInt32();
            switch (m_clipboardKind) {
            case kBlock:
                if (!deviceAddressForPosition(dsp, word >> 16, word & 0xFFFF, segment, index)) {
                    return result(kBadEdit);
                }
                what = Paste::Block;
                break;
            case kSplit:
                what = Paste::Split;
                break;
            case kJoin:
                what = Paste::Join;
                break;
            case kInput:
            case kOutput:
                // Only the high half picks the input or output, 0 or 1. The target 0x00010000
                // gives index 1, while 0x00020000 gives 2 and is refused.
                index = word >> 16;
                if (index > 1) {
                    return result(kBadEdit);
                }
                what = m_clipboardKind == kInput ? Paste::Input : Paste::Output;
                break;
            default:
                return result(kBadEdit);
            }
        }
    }
    if (dryRun) {
        return result(0);
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        const auto d = std::uint32_t(dsp);
        if (!servicesConnected()) {
            code = kOffline;
        } else {
            switch (what) {
            case Paste::AllCommands:
                code = m_editorService->pasteAllCommands();
                break;
            case Paste::Snapshot:
                code = m_editorService->pasteSnapshot();
                break;
            case Paste::Command:
                code = m_editorService->pasteCommand(std::uint32_t(slot));
                break;
            case Paste::Block:
                code = m_editorService->pasteBlock(d, segment, index);
                break;
            case Paste::Split:
                code = m_editorService->pasteSplit(d);
                break;
            case Paste::Join:
                code = m_editorService->pasteJoin(d);
                break;
            case Paste::Input:
                code = m_editorService->pasteInput(d, index);
                break;
            case Paste::Output:
                code = m_editorService->pasteOutput(d, index);
                break;
            }
        }
    }
    // The unit announces a pasted snapshot or command itself; a paste into the flow or of all
    // commands is read back whole.
    if (code < 0 || what == Paste::Snapshot || what == Paste::Command) {
        // A failed paste returns before any notice is posted, so listeners never see a WillChange
        // for it.
        return result(code);
    }
    const bool assignments = what == Paste::AllCommands;
    postContents(assignments ? "EditBuffer_OrvexAssignmentsWillChange"
                             : "EditBuffer_OrvexSignalFlowWillChange",
                 false, nullptr);
    // The result of the re-read replaces that of the paste, so the caller gets an error if the
    // paste worked but the re-read failed. The DidChange notice is posted either way and carries
    // this code, which closes the WillChange posted before. Both locks are free here.
    code = sync(true);
    postContents(assignments ? "EditBuffer_OrvexAssignmentsDidChange" : "EditBuffer_OrvexSignalFlowDidChange",
                 false, &code);
    return result(code);
}
