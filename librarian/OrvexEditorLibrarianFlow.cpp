// The facade's signal-flow slots: each runs on the current context under the librarian's lock.

#include "librarian/OrvexEditorLibrarian.h"

#include "librarian/context/OrvexEditBufferContext.h"

#include <mutex>

// Turns flow requests into context calls on blocks, splits and joins. Each public pair funnels
// into one shared function, with dryRun false for the edit and true for the matching can- query,
// so both take the same route through the code. The shared functions take the lock; the public
// wrappers must not hold it themselves when they call in.
std::int32_t OrvexEditorLibrarian::flowMove(std::int32_t dsp, const KxVariant& group,
                                            const KxVariant& positionWord, std::int32_t flags, bool dryRun) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    const KxString name = group.stringValue();
    // One word carries both coordinates, the path in the upper 16 bits and the position in the
    // lower 16: 0x00010003 means path 1, position 3.
    const std::uint32_t word = positionWord.toUInt32();
    const std::uint32_t path = word >> 16;
    const std::uint32_t position = word & 0xFFFF;
    // The names split and join are reserved and never reach moveBlock as a group. For these two
    // the path half and the flags are ignored.
    if (name == KxString("split")) {
        return m_currentContext->moveSplit(dsp, position, dryRun);
    }
    if (name == KxString("join")) {
        return m_currentContext->moveJoin(dsp, position, dryRun);
    }
    // Bit 0x4 is inverted on the way in: flags 0 passes true, flags 4 passes false.
    return m_currentContext->moveBlock(dsp, name, path, position, (flags & 0x4) == 0, dryRun);
}

std::int32_t OrvexEditorLibrarian::flowAdd(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                                           std::int32_t flags, bool dryRun) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    const KxString model = inOut.stringValue();
    const std::uint32_t word = positionWord.toUInt32();
    const std::uint32_t path = word >> 16;
    const std::uint32_t position = word & 0xFFFF;
    if (model == KxString("join")) {
        return m_currentContext->addJoin(dsp, position, dryRun);
    }
    if (model == KxString("split")) {
        return m_currentContext->addSplit(dsp, position, dryRun);
    }
    // insertBlock reports the new block's group here. It is kept apart from inOut because that
    // still holds the requested model.
    KxString group;
    const std::int32_t result =
        m_currentContext->insertBlock(dsp, model, path, position, group, (flags & 0x3) != 0, dryRun);
    // A real insert replaces the model in inOut with the group, or with an empty string on
    // failure. A dry run leaves it as it was, as do the join and split branches above.
    if (!dryRun) {
        inOut = KxVariant(result < 0 ? KxString() : group);
    }
    return result;
}

std::int32_t OrvexEditorLibrarian::flowRemove(std::int32_t dsp, const KxVariant& group, bool dryRun) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    const KxString name = group.stringValue();
    if (name == KxString("split")) {
        return m_currentContext->removeSplit(dsp, dryRun);
    }
    if (name == KxString("join")) {
        return m_currentContext->removeJoin(dsp, dryRun);
    }
    return m_currentContext->removeBlock(dsp, name, dryRun);
}

std::int32_t OrvexEditorLibrarian::moveBlock(std::int32_t dsp, const KxVariant& group,
                                             const KxVariant& positionWord, std::int32_t flags) {
    return flowMove(dsp, group, positionWord, flags, false);
}

std::int32_t OrvexEditorLibrarian::canMoveBlock(std::int32_t dsp, const KxVariant& group,
                                                const KxVariant& positionWord, std::int32_t flags) {
    return flowMove(dsp, group, positionWord, flags, true);
}

std::int32_t OrvexEditorLibrarian::addBlock(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                                            std::int32_t flags) {
    return flowAdd(dsp, inOut, positionWord, flags, false);
}

std::int32_t OrvexEditorLibrarian::canAddBlock(std::int32_t dsp, KxVariant& inOut,
                                               const KxVariant& positionWord, std::int32_t flags) {
    return flowAdd(dsp, inOut, positionWord, flags, true);
}

std::int32_t OrvexEditorLibrarian::removeBlock(std::int32_t dsp, const KxVariant& group) {
    return flowRemove(dsp, group, false);
}

std::int32_t OrvexEditorLibrarian::canRemoveBlock(std::int32_t dsp, const KxVariant& group) {
    return flowRemove(dsp, group, true);
}
