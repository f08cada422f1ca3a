/*
 * Turns each request into synchronous librarian calls and reports back through signals alone.
 * Device slots and files are both named by strings, so copyObject() serves clearing, import,
 * export and copying, and the order of its arguments sets the direction. The shared state is the
 * librarian pointer and the identifier from setDeviceInfo(), which goes into the locators built
 * here and so has to be set before the requests that use them. A negative result usually ends a
 * request through fail(), with the steps already done left as they are; moveIR() instead writes
 * back what it had changed.
 */
#include "app/shell/EditorWorker.h"

#include "app/shell/EditorConversions.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QCoreApplication>
#include <QDebug>

#include <utility>
#include <vector>

namespace {

// The librarian's answer for a slot that holds nothing.
constexpr std::int32_t kEmptySlot = -8215;
// The librarian's answer for an argument it cannot take.
constexpr std::int32_t kBadArgument = -4;

// The byte array from toUtf8() is a temporary that ends with this statement, and it is handed over
// without a length, so a null character inside the text would cut it short.
KxString utf8(const QString& text) {
    return KxString(text.toUtf8().constData());
}

// Takes the stored byte length instead of looking for a terminator, and decodes afresh on each
// call, where qStringFromKxString() keeps short texts in a cache.
QString fromUtf8(const KxString& text) {
    return QString::fromUtf8(text.c_str(), int(text.byteLength()));
}

// Reported as the name of an impulse response slot that answers kEmptySlot. It is translated on
// each call, so it follows the translator installed at that moment.
QString emptyName() {
    return QCoreApplication::translate("EditorWorker", "<EMPTY>");
}

// The indexes of the entries that are true, in list order.
std::vector<uint32_t> selected(const QList<bool>& list) {
    // The position in the list is the slot number: true, false, true, true gives 0, 2, 3. A list
    // without a true entry gives an empty vector, and the callers' loops then do not run.
    std::vector<uint32_t> indexes;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)) {
            indexes.push_back(uint32_t(i));
        }
    }
    return indexes;
}

} // namespace

// The librarian is held by a plain pointer and not owned: nothing here deletes it, so it has to
// outlive the worker.
EditorWorker::EditorWorker(IKxEditorLibrarian* librarian, QObject* parent)
    : QObject(parent), m_librarian(librarian) {}

// Only the identifier is kept; the other two values are ignored, as locators carry kLocatorDevice
// instead. This slot emits neither requestCompleted() nor error(), so a caller must not wait for
// an answer to it.
void EditorWorker::setDeviceInfo(QString udid, uint32_t, uint32_t) {
    m_udid = udid;
}

KxString EditorWorker::udid() const {
    return utf8(m_udid);
}

// The locator is rebuilt on each call, so a new identifier takes effect with the next one. The
// helpers take signed indexes, hence the casts here and in setlist() and ir().
KxString EditorWorker::preset(uint32_t setlist, uint32_t preset) const {
    return makePresetLocator(kLocatorDevice, udid(), int(setlist), int(preset));
}

KxString EditorWorker::setlist(uint32_t setlist) const {
    return makeSetlistLocator(kLocatorDevice, udid(), int(setlist));
}

KxString EditorWorker::ir(uint32_t index) const {
    return makeIRLocator(kLocatorDevice, udid(), int(index));
}

// Callers mark their text with QT_TRANSLATE_NOOP, which leaves the literal unchanged but lets the
// translation tools collect it. The lookup happens here, so both places have to name the same
// context or the translation is not found.
void EditorWorker::fail(std::int32_t code, const char* text) {
    QString message = QCoreApplication::translate("EditorWorker", text);
    // Tested after translation, because QString::arg() prints a warning when the text has no place
    // marker, and the preset and setlist messages have none.
    if (message.contains("%1")) {
        message = message.arg(code, 0, 10, QLatin1Char(' '));
    }
    // The signal carries the code unsigned: -4 arrives as 4294967292, and a receiver has to cast
    // it back to a signed 32-bit value to get the librarian's code.
    Q_EMIT error(static_cast<uint32_t>(code), message);
}

// A preset is cleared by copying the default preset over it, so the slot ends up holding that
// preset rather than nothing. With an empty selection the started, finished and completed signals
// are still emitted.
void EditorWorker::clearPresets(uint32_t setlistIndex, QList<bool> presetsList,
                                const QUrl& defaultPresetPath) {
    const std::vector<uint32_t> presets = selected(presetsList);
    qDebug() << "CLEAR PRESETS: " << setlistIndex << " " << presets.size();
    Q_EMIT presetOperationStarted();
    const KxString source = utf8(defaultPresetPath.toString());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // Nothing is rolled back on failure: with 3, 4 and 5 selected and a refusal at 4, preset 3
        // is already replaced and 5 is untouched.
        const std::int32_t result = m_librarian->copyObject(source, preset(setlistIndex, presets[i]));
        if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not clear preset."));
            Q_EMIT presetOperationFinished();
            return;
        }
        // Counts finished steps, so four presets report 0.25, 0.5, 0.75 and 1. The division sits
        // inside the loop and therefore never sees an empty selection.
        Q_EMIT presetOperationProgressChanged(float(i + 1) / float(presets.size()));
    }
    Q_EMIT presetOperationFinished();
    Q_EMIT requestCompleted();
}

// Destinations are matched by order, not by preset number: with presets 2 and 7 selected, 2 goes
// to the first URL and 7 to the second. URLs beyond the selection are not used.
void EditorWorker::exportPresets(uint32_t setlistIndex, QList<bool> presetsList,
                                 const QStringList& destinationUrls) {
    const std::vector<uint32_t> presets = selected(presetsList);
    qDebug() << "EXPORT PRESETS: " << setlistIndex << " " << destinationUrls.size();
    Q_EMIT presetOperationStarted();
    // One destination per selected preset; with fewer, nothing is exported at all rather than a
    // part of the selection.
    if (std::size_t(destinationUrls.size()) < presets.size()) {
        // No librarian call has been made at this point, so the code is supplied here. The
        // finished signal is still needed to pair with the started one above.
        fail(kBadArgument, QT_TRANSLATE_NOOP("EditorWorker", "Can not export preset."));
        Q_EMIT presetOperationFinished();
        return;
    }
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const std::int32_t result =
            m_librarian->copyObject(preset(setlistIndex, presets[i]), utf8(destinationUrls.at(int(i))));
        if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not export preset."));
            Q_EMIT presetOperationFinished();
            return;
        }
        Q_EMIT presetOperationProgressChanged(float(i + 1) / float(destinationUrls.size()));
    }
    Q_EMIT presetOperationFinished();
    Q_EMIT requestCompleted();
}

// The files fill consecutive slots in list order, replacing what those slots are told to take: a
// first index of 10 with three URLs writes to 10, 11 and 12. A failure keeps the presets already
// imported.
void EditorWorker::importPresets(uint32_t setlistIndex, uint32_t firstPresetIndex,
                                 const QStringList& sourceUrls) {
    qDebug() << "IMPORT PRESETS: setlist: " << setlistIndex << ", first: " << firstPresetIndex
             << ", size: " << sourceUrls.size();
    Q_EMIT presetOperationStarted();
    for (int k = 0; k < sourceUrls.size(); ++k) {
        const std::int32_t result = m_librarian->copyObject(
            utf8(sourceUrls.at(k)), preset(setlistIndex, firstPresetIndex + uint32_t(k)));
        if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not import preset."));
            Q_EMIT presetOperationFinished();
            return;
        }
        Q_EMIT presetOperationProgressChanged(float(k + 1) / float(sourceUrls.size()));
    }
    Q_EMIT presetOperationFinished();
    Q_EMIT requestCompleted();
}

// The selected presets land on consecutive slots from the destination index, closing any gaps: 1,
// 4 and 6 copied to 10 arrive at 10, 11 and 12. The whole order of copies is worked out before the
// first librarian call.
void EditorWorker::copyPresets(uint32_t sourceSetlistIndex, QList<bool> sourcePresetsList,
                               uint32_t destinationSetlistIndex, uint32_t destinationPresetIndex) {
    struct Pair {
        uint32_t source;
        uint32_t destination;
    };
    const bool sameSetlist = sourceSetlistIndex == destinationSetlistIndex;
    std::vector<Pair> pairs;
    uint32_t destination = destinationPresetIndex;
    for (uint32_t source : selected(sourcePresetsList)) {
        // A preset that would be copied onto itself is left out, but it still uses up its
        // destination, so the ones after it keep their places.
        if (!(sameSetlist && source == destination)) {
            pairs.push_back({source, destination});
        }
        ++destination;
    }
    // Within one setlist no preset may be overwritten before it has been read: a pair whose
    // destination a later pair still reads moves behind that pair.
    if (sameSetlist) {
        // Presets 0, 1 and 2 copied to 1 start as 0 to 1, 1 to 2, 2 to 3 and end up as 2 to 3, 1
        // to 2, 0 to 1. The loop ends because sources and destinations both rise through the
        // selection: with self-copies removed, no pairs can form a circle in which each waits for
        // another.
        std::size_t k = 0;
        while (k < pairs.size()) {
            bool moved = false;
            for (std::size_t l = k + 1; l < pairs.size(); ++l) {
                if (pairs[k].destination == pairs[l].source) {
                    const Pair pair = pairs[k];
                    // Erasing shifts the later pairs down by one, so inserting at l puts this pair
                    // directly behind the one that still reads its destination.
                    pairs.erase(pairs.begin() + std::ptrdiff_t(k));
                    pairs.insert(pairs.begin() + std::ptrdiff_t(l), pair);
                    moved = true;
                }
            }
            // After a move another pair stands at k and has not been compared with all the later
            // ones, so the same position is scanned again before going on.
            if (!moved) {
                ++k;
            }
        }
    }
    Q_EMIT presetOperationStarted();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::int32_t result =
            m_librarian->copyObject(preset(sourceSetlistIndex, pairs[i].source),
                                    preset(destinationSetlistIndex, pairs[i].destination));
        if (result < 0) {
            Q_EMIT presetOperationFinished();
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not copy preset."));
            return;
        }
        Q_EMIT presetOperationProgressChanged(float(i) / float(pairs.size()));
    }
    Q_EMIT presetOperationFinished();
    Q_EMIT requestCompleted();
}

// The target is passed as a bare index and not as a locator, so this request has no way to name
// another setlist.
void EditorWorker::movePreset(uint32_t setlistIndex, uint32_t sourcePresetIndex,
                              uint32_t destinationPresetIndex) {
    const std::int32_t result = m_librarian->moveObject(preset(setlistIndex, sourcePresetIndex),
                                                        std::int32_t(destinationPresetIndex));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not move preset."));
        return;
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::renamePreset(uint32_t setlistIndex, uint32_t presetIndex, const QString& name) {
    const std::int32_t result = m_librarian->renameObject(preset(setlistIndex, presetIndex), utf8(name));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not rename preset."));
        return;
    }
    Q_EMIT requestCompleted();
}

// The range excludes its last index: 0 and 4 ask for presets 0 to 3, and equal bounds complete at
// once. Names are sent one by one as they are read, so a receiver may already have some of them
// when error() arrives.
void EditorWorker::requestPresetNames(uint32_t setlistIndex, uint32_t firstPresetIndex,
                                      uint32_t lastPresetIndex) {
    for (uint32_t p = firstPresetIndex; p < lastPresetIndex; ++p) {
        KxString name;
        const std::int32_t result = m_librarian->getObjectName(preset(setlistIndex, p), name);
        if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get preset names."));
            return;
        }
        Q_EMIT presetName(setlistIndex, p, fromUtf8(name));
    }
    Q_EMIT requestCompleted();
}

// Unlike requestSetlistNames(), this delivers the whole list or nothing: the names are sent in one
// signal once all have been read.
void EditorWorker::loadSetlistsNames() {
    uint32_t count = 0;
    std::int32_t result = m_librarian->getObjectCount(makePresetRootLocator(kLocatorDevice, udid()), count);
    QStringList names;
    // One result variable serves the count and the names, so a failed count skips the loop and a
    // failed name stops it. The entry appended by a failed read is never sent, because the check
    // below returns first.
    for (uint32_t i = 0; result >= 0 && i < count; ++i) {
        KxString name;
        result = m_librarian->getObjectName(setlist(i), name);
        names.append(fromUtf8(name));
    }
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get setlist names."));
        return;
    }
    Q_EMIT setlistsNamesLoaded(names);
    Q_EMIT requestCompleted();
}

// Covers the first index up to but not including the last, sending each name as soon as it is
// read.
void EditorWorker::requestSetlistNames(uint32_t firstSetlistIndex, uint32_t lastSetlistIndex) {
    for (uint32_t i = firstSetlistIndex; i < lastSetlistIndex; ++i) {
        KxString name;
        const std::int32_t result = m_librarian->getObjectName(setlist(i), name);
        if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get setlist names."));
            return;
        }
        Q_EMIT setlistName(i, fromUtf8(name));
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::renameSetlist(uint32_t index, const QString& name) {
    const std::int32_t result = m_librarian->renameObject(setlist(index), utf8(name));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not rename setlist."));
        return;
    }
    Q_EMIT requestCompleted();
}

// The setlist goes through copyObject() as one object, so there is a single result and no progress
// to report. importSetlist() is the same call with the arguments swapped.
void EditorWorker::exportSetlist(uint32_t setlistIndex, const QString& destinationUrl) {
    const std::int32_t result = m_librarian->copyObject(setlist(setlistIndex), utf8(destinationUrl));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not export setlist."));
        return;
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::importSetlist(uint32_t setlistIndex, const QString& sourceUrl) {
    const std::int32_t result = m_librarian->copyObject(utf8(sourceUrl), setlist(setlistIndex));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not import setlist."));
        return;
    }
    Q_EMIT requestCompleted();
}

// A bundle is the preset root copied as a single object, the same locator under which
// loadSetlistsNames() counts the setlists. importBundle() swaps source and destination, so it
// writes to the whole root.
void EditorWorker::exportBundle(const QString& destinationUrl) {
    const std::int32_t result =
        m_librarian->copyObject(makePresetRootLocator(kLocatorDevice, udid()), utf8(destinationUrl));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not export bundle."));
        return;
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::importBundle(const QString& sourceUrl) {
    const std::int32_t result =
        m_librarian->copyObject(utf8(sourceUrl), makePresetRootLocator(kLocatorDevice, udid()));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not import bundle."));
        return;
    }
    Q_EMIT requestCompleted();
}

// Only a failed count ends this request with an error. One entry is appended for each index
// whatever the librarian answers, so a position in the list is the slot number.
void EditorWorker::loadIRNames() {
    uint32_t count = 0;
    const std::int32_t result = m_librarian->getObjectCount(makeIRRootLocator(kLocatorDevice, udid()), count);
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get IR names"));
        return;
    }
    QStringList names;
    for (uint32_t i = 0; i < count; ++i) {
        KxString name;
        names.append(m_librarian->getObjectName(ir(i), name) == kEmptySlot ? emptyName() : fromUtf8(name));
    }
    Q_EMIT irNamesLoaded(names);
    Q_EMIT requestCompleted();
}

// The end index is excluded. An empty slot is a normal answer here, although its code is negative,
// so it has to be tested before the sign. Another negative code yields no irName() for that index,
// and the loop goes on to the next.
void EditorWorker::requestIRNames(uint32_t startIndex, uint32_t endIndex) {
    for (uint32_t i = startIndex; i < endIndex; ++i) {
        KxString name;
        const std::int32_t result = m_librarian->getObjectName(ir(i), name);
        if (result == kEmptySlot) {
            Q_EMIT irName(i, emptyName());
        } else if (result >= 0) {
            Q_EMIT irName(i, fromUtf8(name));
        }
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::renameIR(uint32_t index, const QString& name) {
    const std::int32_t result = m_librarian->renameObject(ir(index), utf8(name));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not rename IR - errorCode: %1"));
        return;
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::copyIR(uint32_t sourceIndex, uint32_t destinationIndex) {
    const std::int32_t result = m_librarian->copyObject(ir(sourceIndex), ir(destinationIndex));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not copy IR - Error code: %1"));
        return;
    }
    Q_EMIT requestCompleted();
}

void EditorWorker::moveIR(uint32_t sourceIndex, uint32_t destinationIndex) {
    qDebug() << "MOVE IR: sourceIndex: " << sourceIndex << " destinationIndex: " << destinationIndex;
    // The librarian cannot move impulse responses, so the range between the two rotate by one.
    // Every slot of the range is read before anything is written, an empty slot moving as an
    // empty one, and a refused write puts back what was already written: no response is lost.
    struct Slot {
        uint32_t index;
        bool empty;
        KxBuffer contents;
    };
    // Ordering the two indexes lets one loop read the range in either direction. It holds at least
    // one slot, since equal indexes give a range of one, so the size minus one below cannot wrap.
    const uint32_t low = std::min(sourceIndex, destinationIndex);
    const uint32_t high = std::max(sourceIndex, destinationIndex);
    std::vector<Slot> range;
    for (uint32_t i = low; i <= high; ++i) {
        Slot slot{i, false, KxBuffer()};
        const std::int32_t result = m_librarian->exportObject(ir(i), slot.contents);
        // The empty answer has to be caught before the general test for negative codes, or a move
        // across an empty slot would fail. Nothing has been written yet, so a real failure can
        // simply return.
        if (result == kEmptySlot) {
            slot.empty = true;
        } else if (result < 0) {
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get IR data - Error code: %1"));
            return;
        }
        range.push_back(std::move(slot));
    }
    // The contents each slot of the range takes: the source's goes to the destination, the
    // others shift one place toward the vacated slot.
    std::vector<const Slot*> incoming(range.size());
    const std::size_t last = range.size() - 1;
    for (std::size_t k = 0; k < range.size(); ++k) {
        // Moving 2 to 5 gives slots 2, 3 and 4 the contents of 3, 4 and 5, and slot 5 those of 2.
        // Moving 5 to 2 gives slot 2 the contents of 5, and slots 3, 4 and 5 those of 2, 3 and 4.
        // With equal indexes the single slot points to itself.
        if (sourceIndex < destinationIndex) {
            incoming[k] = &range[k == last ? 0 : k + 1];
        } else {
            incoming[k] = &range[k == 0 ? last : k - 1];
        }
    }
    // Makes a slot hold the contents of from, where current describes what it holds now. Emptying
    // a slot means deleting its object, and that call is skipped when the slot is already empty.
    const auto put = [this](uint32_t index, const Slot& from, const Slot& current) -> std::int32_t {
        if (from.empty) {
            return current.empty ? 0 : m_librarian->deleteObject(ir(index));
        }
        return m_librarian->importObjectFromBuffer(ir(index), from.contents, KxString());
    };
    for (std::size_t k = 0; k < range.size(); ++k) {
        // True only when source and destination are equal, in which case the request completes
        // without a write.
        if (incoming[k] == &range[k]) {
            continue;
        }
        const std::int32_t result = put(range[k].index, *incoming[k], range[k]);
        if (result < 0) {
            // Undoes the slots before the failed one. The roles of the arguments are reversed: the
            // original contents are written, and the incoming ones describe what the slot holds
            // now, which decides whether an originally empty slot needs a delete.
            for (std::size_t undo = 0; undo < k; ++undo) {
                if (incoming[undo] != &range[undo]) {
                    put(range[undo].index, range[undo], *incoming[undo]);
                }
            }
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get IR data - Error code: %1"));
            return;
        }
    }
    Q_EMIT requestCompleted();
}

// Impulse response slots are emptied with deleteObject(), whereas clearPresets() overwrites with a
// default. Slots deleted before a failure stay deleted.
void EditorWorker::clearIRs(QList<bool> list) {
    const std::vector<uint32_t> range = selected(list);
    qDebug() << "CLEAR IRS: " << range.size();
    Q_EMIT iROperationStarted();
    for (std::size_t i = 0; i < range.size(); ++i) {
        const std::int32_t result = m_librarian->deleteObject(ir(range[i]));
        if (result < 0) {
            Q_EMIT iROperationFinished();
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not remove IR - Error code: %1"));
            return;
        }
        Q_EMIT iROperationProgressChanged(float(i + 1) / float(range.size()));
    }
    Q_EMIT iROperationFinished();
    Q_EMIT requestCompleted();
}

// Writes to consecutive slots from the first index, in the order of the URLs.
void EditorWorker::importIRs(uint32_t firstIRIndex, const QStringList& sourceUrls) {
    Q_EMIT iROperationStarted();
    for (int k = 0; k < sourceUrls.size(); ++k) {
        const std::int32_t result =
            m_librarian->copyObject(utf8(sourceUrls.at(k)), ir(firstIRIndex + uint32_t(k)));
        if (result < 0) {
            Q_EMIT iROperationFinished();
            // Reports the range of the whole request, including slots already imported, with the
            // end excluded: a first index of 8 and three URLs give 8 and 11. It is sent before
            // error(), so a receiver knows the affected slots before the request counts as ended.
            Q_EMIT importIRFailed(firstIRIndex, firstIRIndex + uint32_t(sourceUrls.size()));
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not import IR - errorCode: %1"));
            return;
        }
        Q_EMIT iROperationProgressChanged(float(k + 1) / float(sourceUrls.size()));
    }
    Q_EMIT iROperationFinished();
    Q_EMIT requestCompleted();
}

// The selected slots are paired with the URLs by order, and files written before a failure remain.
void EditorWorker::exportIRs(QList<bool> iRsList, const QStringList& destinationUrls) {
    const std::vector<uint32_t> range = selected(iRsList);
    Q_EMIT iROperationStarted();
    // One destination per selected slot; with fewer, nothing is exported at all.
    if (std::size_t(destinationUrls.size()) < range.size()) {
        Q_EMIT iROperationFinished();
        fail(kBadArgument, QT_TRANSLATE_NOOP("EditorWorker", "Can not export IR - errorCode: %1"));
        return;
    }
    for (std::size_t i = 0; i < range.size(); ++i) {
        const std::int32_t result = m_librarian->copyObject(ir(range[i]), utf8(destinationUrls.at(int(i))));
        if (result < 0) {
            Q_EMIT iROperationFinished();
            fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not export IR - errorCode: %1"));
            return;
        }
        Q_EMIT iROperationProgressChanged(float(i + 1) / float(range.size()));
    }
    Q_EMIT iROperationFinished();
    Q_EMIT requestCompleted();
}

// The preset is named by its locator, and the librarian does the loading; this slot reads no
// preset data itself.
void EditorWorker::loadEditBufferFrom(uint32_t setlistIndex, uint32_t presetIndex) {
    const std::int32_t result = m_librarian->loadEditBuffer(preset(setlistIndex, presetIndex));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not load edit buffer."));
        return;
    }
    Q_EMIT requestCompleted();
}

// The target is the librarian's own current preset, asked for at the moment of saving, so it does
// not depend on the identifier kept here. The two steps have separate messages, which tells a
// failed lookup from a failed save.
void EditorWorker::saveEditBuffer() {
    KxString locator;
    std::int32_t result = m_librarian->currentPresetLocator(locator);
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not get device preset URI."));
        return;
    }
    result = m_librarian->saveEditBuffer(locator);
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not save edit buffer to device preset URI."));
        return;
    }
    Q_EMIT requestCompleted();
}

// Uses the same librarian call as saveEditBuffer(), with the given path in place of a device
// locator.
void EditorWorker::saveEditBufferTo(const QString& filePath) {
    // A full disk or an unwritable folder is reported, not shown as success.
    const std::int32_t result = m_librarian->saveEditBuffer(utf8(filePath));
    if (result < 0) {
        fail(result, QT_TRANSLATE_NOOP("EditorWorker", "Can not save edit buffer to file."));
        return;
    }
    Q_EMIT requestCompleted();
}
