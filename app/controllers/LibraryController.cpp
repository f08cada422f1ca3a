/*
 * Turns property changes into preset, setlist and bundle operations of the editor, and brings the
 * unit's state back into those properties. Actions such as paste and rename work as triggers:
 * onPropertyChanged() picks the handler by sender, the handler acts on a set state or a non-empty
 * text and then resets the property, and the reset ends at the handler's first check. Names are
 * listed for the selected setlist, while the current pair follows the unit. Where the unit moved
 * first, m_echoGuard stops the new index from loading a preset. Progress comes from editor signals
 * and from task notifications.
 */
#include "app/controllers/LibraryController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/StringListPropertyModel.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/shell/Editor.h"
#include "app/shell/EditorConversions.h"
#include "foundation/KxString.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

#include <algorithm>

namespace {

// A function-local static is built on first use and returned by reference, so setMessageBox() can
// replace the dialog for every later call in the program.
LibraryController::MessageBox& messageBox() {
    static LibraryController::MessageBox shown = [](const QString& title, const QString& text) {
        QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
    };
    return shown;
}

QStringList repeated(const QString& text, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list.append(text);
    }
    return list;
}

// An index outside 0 to kPresets - 1 matches no row, so onlyBit(-1) yields kPresets cleared bits;
// the constructor uses that for an empty clipboard.
QList<bool> onlyBit(int index) {
    QList<bool> bits;
    for (int i = 0; i < LibraryController::kPresets; ++i) {
        bits.append(i == index);
    }
    return bits;
}

// The entries of info as an unsigned number; false when missing or not a number.
bool unsignedValue(const QMap<QVariant, QVariant>& info, const char* key, uint32_t& out) {
    const QVariant value = info.value(QString::fromLatin1(key));
    bool ok = false;
    out = value.toUInt(&ok);
    return value.isValid() && ok;
}

} // namespace

void LibraryController::setMessageBox(MessageBox shown) {
    messageBox() = std::move(shown);
}

LibraryController::LibraryController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                     QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    // Fills both name lists to full length before any name arrives, so setStringAt() has an entry
    // for each valid index.
    const QString unknown = tr("<UNKNOWN>");
    m_currentSetlistIndex = createIntProperty(QStringLiteral("CurrentSetlistIndex"), 0, 0, kSetlists - 1);
    // -1 stands for no current preset; onCurrentIndexChanged() then neither loads nor sets a name.
    m_currentPresetIndex = createIntProperty(QStringLiteral("CurrentPresetIndex"), -1, -1, kPresets - 1);
    m_selectedSetlistIndex = createIntProperty(QStringLiteral("SelectedSetlistIndex"), 0, 0, kSetlists - 1);
    m_lastSelectedPresetIndex =
        createIntProperty(QStringLiteral("LastSelectedPresetIndex"), 0, 0, kPresets - 1);
    m_selectedPresets = createBitsetProperty(QStringLiteral("SelectedPresets"), onlyBit(0));
    m_selectedSetlist =
        createStringListProperty(QStringLiteral("SelectedSetlist"), repeated(unknown, kPresets));
    m_setlistNames = createStringListProperty(QStringLiteral("SetlistNames"), repeated(unknown, kSetlists));
    m_renameSetlist =
        createStringProperty(QStringLiteral("RenameSetlist"), QString(), true, kMaxSetlistNameLength);
    m_exportPresets = createStringListProperty(QStringLiteral("ExportPresets"), QStringList());
    m_importPresets = createStringListProperty(QStringLiteral("ImportPresets"), QStringList());
    // Separate from the path list, because the import starts when this turns on; setting
    // ImportPresets alone does nothing here.
    m_importPresetsConfirmation = createTwoStateProperty(QStringLiteral("ImportPresetsConfirmation"), false);
    m_exportSetlist = createStringProperty(QStringLiteral("ExportSetlist"), QString(), true, 32767);
    m_importSetlist = createStringProperty(QStringLiteral("ImportSetlist"), QString(), true, 32767);
    m_exportBundle = createStringProperty(QStringLiteral("ExportBundle"), QString(), true, 32767);
    m_importBundle = createStringProperty(QStringLiteral("ImportBundle"), QString(), true, 32767);
    m_operationProgress =
        createRealProperty(QStringLiteral("OperationProgress"), 0, 0, 100, 0, true, QString(), "%.0f %", -1);
    m_operationRunning = createTwoStateProperty(QStringLiteral("OperationRunning"), false);
    m_renamePreset =
        createStringProperty(QStringLiteral("RenamePreset"), QString(), true, kMaxPresetNameLength);
    m_clearPreset = createTwoStateProperty(QStringLiteral("ClearPreset"), false);
    m_dragSourceSetlistIndex =
        createIntProperty(QStringLiteral("DragSourceSetlistIndex"), -1, -1, kPresets - 1);
    m_dragSourcePresetIndex =
        createIntProperty(QStringLiteral("DragSourcePresetIndex"), -1, -1, kPresets - 1);
    m_dragDestinationPresetIndex =
        createIntProperty(QStringLiteral("DragDestinationPresetIndex"), -1, -1, kPresets - 1);
    m_copySourceSetlistIndex =
        createIntProperty(QStringLiteral("CopySourceSetlistIndex"), -1, -1, kPresets - 1);
    m_copySourcePresetIndex = createBitsetProperty(QStringLiteral("CopySourcePresetIndex"), onlyBit(-1));
    m_copyPreset = createTwoStateProperty(QStringLiteral("CopyPreset"), false);
    m_dragCopyPreset = createTwoStateProperty(QStringLiteral("DragCopyPreset"), false);
    m_movePreset = createTwoStateProperty(QStringLiteral("MovePreset"), false);
    m_currentPresetName = createStringProperty(QStringLiteral("CurrentPresetName"), QString(), true, 32767);
    m_selectedSetListModel = new StringListPropertyModel(m_selectedSetlist, this);

    if (editor != nullptr) {
        connect(editor, &Editor::presetName, this, &LibraryController::onPresetName);
        connect(editor, &Editor::setlistName, this, &LibraryController::onSetlistName);
        connect(editor, &Editor::setlistsNamesLoaded, this, &LibraryController::onSetlistsNamesLoaded);
        connect(editor, &Editor::presetOperationProgressChanged, this,
                &LibraryController::onPresetTaskProgressChanged);
        // The lock-out comes before a task's own start and goes after its own finish.
        connect(editor, &Editor::presetOperationStarted, this, &LibraryController::onEditorTaskStarted);
        // Operations on impulse responses lock the same actions, but do not touch this
        // controller's progress and running state.
        connect(editor, &Editor::iROperationStarted, this, &LibraryController::onEditorTaskStarted);
        connect(editor, &Editor::presetOperationStarted, this, &LibraryController::onPresetTaskStarted);
        connect(editor, &Editor::presetOperationFinished, this, &LibraryController::onPresetTaskFinished);
        connect(editor, &Editor::presetOperationFinished, this, &LibraryController::onEditorTaskFinished);
        connect(editor, &Editor::iROperationFinished, this, &LibraryController::onEditorTaskFinished);
    }
}

LibraryController::~LibraryController() = default;

void LibraryController::onSetlistsNamesLoaded(QStringList setlistsNames) {
    m_setlistNames->setStringList(setlistsNames);
    // The arrival of the setlist names also starts the load of the preset names. The end is
    // exclusive, so a full list asks for 0 to kPresets.
    editor()->requestPresetNames(uint32_t(m_selectedSetlistIndex->value()), 0,
                                 uint32_t(std::clamp(m_selectedSetlist->count(), 0, kPresets)));
}

void LibraryController::onSetlistName(uint32_t setlistIndex, QString name) {
    m_setlistNames->setStringAt(int(setlistIndex), name);
}

void LibraryController::onPresetName(uint32_t setlistIndex, uint32_t presetIndex, QString name) {
    // The list holds one setlist at a time. A late answer for a setlist that is no longer selected
    // would otherwise overwrite rows of the one on show.
    if (int(setlistIndex) != m_selectedSetlistIndex->value()) {
        return;
    }
    m_selectedSetlist->setStringAt(int(presetIndex), name);
    if (int(setlistIndex) == m_currentSetlistIndex->value() &&
        int(presetIndex) == m_currentPresetIndex->value()) {
        m_currentPresetName->setString(name);
    }
}

void LibraryController::onPresetTaskStarted() {
    m_operationProgress->setNormalizedValue(0.0);
    m_operationRunning->setState(true);
}

void LibraryController::onPresetTaskProgressChanged(float progress) {
    m_operationProgress->setNormalizedValue(double(progress));
}

void LibraryController::onPresetTaskFinished() {
    m_operationProgress->setNormalizedValue(1.0);
    m_operationRunning->setState(false);
}

QList<QObjProperty*> LibraryController::actions() const {
    return {m_exportPresets, m_importPresets, m_exportSetlist, m_importSetlist, m_exportBundle,
            m_importBundle,  m_renameSetlist, m_renamePreset,  m_clearPreset,   m_copyPreset};
}

void LibraryController::onEditorTaskStarted() {
    // The lock goes up before the actions are disabled and comes down after they are enabled
    // again, so the enabled flags change under the lock in both directions.
    editor()->setUILockout(true);
    for (QObjProperty* action : actions()) {
        action->setEnabled(false);
    }
}

void LibraryController::onEditorTaskFinished() {
    for (QObjProperty* action : actions()) {
        action->setEnabled(true);
    }
    editor()->setUILockout(false);
}

// Asks the librarian, not the properties, which pair is loaded. Fails without a librarian, on an
// error from it, on a locator that does not parse and on indexes out of range; the out arguments
// count only when it returns true.
bool LibraryController::currentPreset(uint32_t& setlist, uint32_t& preset) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    KxString locator;
    if (librarian == nullptr || librarian->currentPresetLocator(locator) < 0) {
        return false;
    }
    return parsePresetLocator(locator, setlist, preset) && setlist < uint32_t(kSetlists) &&
           preset < uint32_t(kPresets);
}

void LibraryController::trackLoadedPreset() {
    uint32_t setlist = 0;
    uint32_t preset = 0;
    if (!currentPreset(setlist, preset)) {
        return;
    }
    // Both writes follow the unit, which has loaded the pair already: neither may load the
    // intermediate (new setlist, old preset) pair or anything else.
    m_echoGuard = true;
    m_currentSetlistIndex->setValue(int(setlist));
    m_echoGuard = false;
    // Not under the guard: the list is to follow to the new setlist, and onPropertyChanged() then
    // requests its names and reduces the selection to one row. This comes before the preset index,
    // whose change reads the name out of that list.
    m_selectedSetlistIndex->setValue(int(setlist));
    m_echoGuard = true;
    m_currentPresetIndex->setValue(int(preset));
    m_echoGuard = false;
}

void LibraryController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EdLib_Connect")) {
        // The names are requested first and arrive through signals; trackLoadedPreset() then sets
        // the indexes, and onPresetName() fills in the current name.
        editor()->loadSetlistsNames();
        trackLoadedPreset();
    } else if (name == QLatin1String("EdLib_Disconnect")) {
        m_setlistNames->setStringList(repeated(tr("<UNKNOWN>"), kSetlists));
        m_selectedSetlist->setStringList(repeated(tr("<UNKNOWN>"), kPresets));
    } else if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        trackLoadedPreset();
    } else if (name == QLatin1String("Librarian_OrvexPresetMoved")) {
        onPresetMoved(infoMap);
    } else if (name == QLatin1String("Librarian_OrvexPresetRenamed")) {
        uint32_t setlist = 0;
        uint32_t preset = 0;
        if (unsignedValue(infoMap, "setlistIndex", setlist) &&
            unsignedValue(infoMap, "presetIndex", preset)) {
            // A range of one, since the end is exclusive: preset 5 asks for 5 to 6. Without both
            // indexes in the notification nothing is requested.
            editor()->requestPresetNames(setlist, preset, preset + 1);
        }
    } else if (name == QLatin1String("Librarian_OrvexSetlistRenamed")) {
        uint32_t setlist = 0;
        if (unsignedValue(infoMap, "setlistIndex", setlist)) {
            editor()->requestSetlistNames(setlist, setlist + 1);
        }
    } else if (name == QLatin1String("EdLib_TaskProgress")) {
        onTaskProgress(infoMap);
    }
}

void LibraryController::onPresetMoved(const QMap<QVariant, QVariant>& info) {
    uint32_t setlist = 0;
    uint32_t source = 0;
    uint32_t target = 0;
    if (!unsignedValue(info, "setlistIndex", setlist) || !unsignedValue(info, "source", source) ||
        !unsignedValue(info, "target", target)) {
        return;
    }
    qDebug().nospace().noquote() << "Preset moved: " << source << "->" << target;
    // One neighbour on each side is read as well, kept within the setlist. A move from 3 to 6
    // gives lo 2 and hi 7, hence a request from 2 up to but not including 8.
    const int lo = std::max(int(std::min(source, target)) - 1, 0);
    const int hi = std::min(int(std::max(source, target)) + 1, kPresets - 1);
    qDebug().nospace().noquote() << "request preset names: " << lo << "->" << hi;
    editor()->requestPresetNames(setlist, uint32_t(lo), uint32_t(hi + 1));
    const int current = m_currentPresetIndex->value();
    // Names are refreshed for any setlist, but the current index moves only when the rotation took
    // place in the current setlist.
    if (int(setlist) != m_currentSetlistIndex->value() || current < 0) {
        return;
    }
    // The librarian keeps the edit buffer's location in step with the whole rotation, so the
    // presets between source and target move by one as well, not only the moved one.
    int moved = current;
    // Moving 3 to 6 takes a current 3 to 6 and a current 5 to 4; moving 6 to 3 takes a current 4
    // to 5. Presets outside the range stay put.
    if (current == int(source)) {
        moved = int(target);
    } else if (source < target && current > int(source) && current <= int(target)) {
        moved = current - 1;
    } else if (target < source && current >= int(target) && current < int(source)) {
        moved = current + 1;
    }
    if (moved != current) {
        // The preset in the edit buffer is the same one at a new place, so the new index must not
        // load anything.
        m_echoGuard = true;
        m_currentPresetIndex->setValue(moved);
        m_echoGuard = false;
    }
}

void LibraryController::onTaskProgress(const QMap<QVariant, QVariant>& info) {
    const QString task = info.value(QStringLiteral("task")).toString();
    if (task == QLatin1String("put_setlist")) {
        setOperationName(QT_TR_NOOP("Importing setlist: "));
    } else if (task == QLatin1String("get_setlist")) {
        setOperationName(QT_TR_NOOP("Exporting setlist: "));
    } else if (task == QLatin1String("put_bundle")) {
        setOperationName(QT_TR_NOOP("Importing bundle: "));
    } else if (task == QLatin1String("get_bundle")) {
        setOperationName(QT_TR_NOOP("Exporting bundle: "));
    }
    bool ok = false;
    const int status = info.value(QStringLiteral("status")).toInt(&ok);
    // A missing or non-numeric status ends here, with at most the operation name changed.
    if (!ok) {
        return;
    }
    // 0 starts a task, 1 reports progress and 2 ends it; other values are ignored.
    if (status == 0) {
        onEditorTaskStarted();
        onPresetTaskStarted();
    } else if (status == 1) {
        // Missing counts read as 0, and such a total leaves the progress where it is; 3 of 4 sets
        // it to 0.75.
        const int total = info.value(QStringLiteral("progress_total")).toInt();
        const int progress = info.value(QStringLiteral("progress")).toInt();
        // A total of 0 would make the value infinite or not a number.
        if (total > 0) {
            m_operationProgress->setNormalizedValue(double(float(progress) / float(total)));
        }
    } else if (status == 2) {
        // Both imports can have replaced presets in the selected setlist, so its names are read
        // again; exports change nothing in the list.
        if (task == QLatin1String("put_setlist") || task == QLatin1String("put_bundle")) {
            editor()->requestPresetNames(uint32_t(m_selectedSetlistIndex->value()), 0, kPresets);
        }
        onEditorTaskFinished();
        onPresetTaskFinished();
    }
}

void LibraryController::setOperationName(const char* text) {
    // The callers mark their literals with QT_TR_NOOP so that they are collected for translation;
    // the lookup happens here, at run time.
    m_operationProgress->setDisplayName(tr(text));
}

void LibraryController::onPropertyChanged() {
    QObject* changed = sender();
    if (changed == m_currentSetlistIndex || changed == m_currentPresetIndex) {
        onCurrentIndexChanged();
    } else if (changed == m_selectedSetlistIndex) {
        editor()->requestPresetNames(uint32_t(m_selectedSetlistIndex->value()), 0, kPresets);
        // The selected rows belong to the setlist left behind; keeping them would aim an export or
        // a clear at rows that were not chosen in this one.
        m_selectedPresets->setBitset(onlyBit(m_lastSelectedPresetIndex->value()));
    } else if (changed == m_renameSetlist) {
        renameSetlist();
    } else if (changed == m_exportPresets) {
        exportPresets();
    } else if (changed == m_importPresetsConfirmation) {
        importPresets();
    } else if (changed == m_exportSetlist || changed == m_importSetlist || changed == m_exportBundle ||
               changed == m_importBundle) {
        auto* path = static_cast<QStringProperty*>(changed);
        const QString text = path->string();
        if (text.isEmpty()) {
            return;
        }
        // Setlists and bundles carry the stored presets: the edit buffer is never stored into the
        // unit without the user asking.
        if (changed == m_exportSetlist) {
            editor()->exportSetlist(uint32_t(m_selectedSetlistIndex->value()), text);
        } else if (changed == m_importSetlist) {
            editor()->importSetlist(uint32_t(m_selectedSetlistIndex->value()), text);
        } else if (changed == m_exportBundle) {
            editor()->exportBundle(text);
        } else {
            editor()->importBundle(text);
        }
        // Emptied once the request is handed over; the change this causes returns at the isEmpty()
        // check.
        path->setString(QString());
    } else if (changed == m_renamePreset) {
        renamePreset();
    } else if (changed == m_clearPreset) {
        clearPresets();
    } else if (changed == m_movePreset) {
        movePreset();
    } else if (changed == m_copyPreset) {
        pastePresets();
    } else if (changed == m_dragCopyPreset) {
        dragCopyPreset();
    }
}

void LibraryController::onCurrentIndexChanged() {
    const int setlist = m_currentSetlistIndex->value();
    const int preset = m_currentPresetIndex->value();
    // A load happens only when the change did not come from the unit and the pair really differs
    // from what is loaded. If the loaded pair cannot be determined, nothing is loaded either.
    if (!m_echoGuard && setlist != -1 && preset != -1) {
        uint32_t loadedSetlist = 0;
        uint32_t loadedPreset = 0;
        if (currentPreset(loadedSetlist, loadedPreset) &&
            (int(loadedSetlist) != setlist || int(loadedPreset) != preset)) {
            editor()->loadEditBufferFrom(uint32_t(setlist), uint32_t(preset));
        }
    }
    // Runs under the guard too, so the shown name also follows presets changed on the unit;
    // onPresetName() sets it again once the name comes in.
    if (preset != -1) {
        m_currentPresetName->setString(m_selectedSetlist->stringAt(preset));
    }
}

void LibraryController::renameSetlist() {
    // Cut to the length limit, then compared with the listed name, so an unchanged name costs no
    // request. The property is emptied either way.
    const QString name = m_renameSetlist->string().left(kMaxSetlistNameLength);
    if (m_renameSetlist->string().isEmpty()) {
        return;
    }
    const int setlist = m_selectedSetlistIndex->value();
    if (!name.isEmpty() && name != m_setlistNames->stringAt(setlist)) {
        editor()->renameSetlist(uint32_t(setlist), name);
    }
    m_renameSetlist->setString(QString());
}

void LibraryController::renamePreset() {
    const QString name = m_renamePreset->string().left(kMaxPresetNameLength);
    if (m_renamePreset->string().isEmpty()) {
        return;
    }
    // The rename goes to the last selected row alone, even when several are selected.
    const int preset = m_lastSelectedPresetIndex->value();
    if (!name.isEmpty() && name != m_selectedSetlist->stringAt(preset)) {
        editor()->renamePreset(uint32_t(m_selectedSetlistIndex->value()), uint32_t(preset), name);
    }
    m_renamePreset->setString(QString());
}

void LibraryController::exportPresets() {
    const QStringList urls = m_exportPresets->stringList();
    if (urls.isEmpty()) {
        return;
    }
    setOperationName(QT_TR_NOOP("Exporting presets: "));
    const int setlist = m_selectedSetlistIndex->value();
    // The bits and the urls are separate lists: the n-th url belongs to the n-th set bit, as the
    // loop below counts them.
    const QList<bool> bits = m_selectedPresets->bitset();
    editor()->exportPresets(uint32_t(setlist), bits, urls);
    // The current preset's file holds the unsaved edits, written from the edit buffer after the
    // export; the preset stored in the unit stays as it was.
    const int current = m_currentPresetIndex->value();
    IKxEditorLibrarian* librarian = editor()->librarian();
    if (current >= 0 && setlist == m_currentSetlistIndex->value() && librarian != nullptr &&
        librarian->isEditBufferModified()) {
        int entry = 0;
        // entry counts the set bits before i. With rows 2, 5 and 7 selected and 5 current, row 2
        // raises entry to 1 and row 5 takes urls.at(1). A current preset that is not selected is
        // not written.
        for (int i = 0; i < bits.size() && entry < urls.size(); ++i) {
            if (!bits.at(i)) {
                continue;
            }
            if (i == current) {
                editor()->saveEditBufferTo(urls.at(entry));
                break;
            }
            ++entry;
        }
    }
    m_exportPresets->setStringList(QStringList());
    // The drag source is cleared as well, so a finished export leaves no source behind for a move
    // or a drag copy.
    m_dragSourceSetlistIndex->setValue(-1);
    m_dragSourcePresetIndex->setValue(-1);
}

void LibraryController::importPresets() {
    if (!m_importPresetsConfirmation->state()) {
        return;
    }
    setOperationName(QT_TR_NOOP("Importing presets: "));
    const int first = m_lastSelectedPresetIndex->value();
    // Only the files that fit from the first row to the last are imported; the rest would name
    // presets past the setlist's end.
    const QStringList paths = m_importPresets->stringList().mid(0, kPresets - first);
    for (int i = 0; i < paths.size(); ++i) {
        // The rows show a placeholder that onPresetName() replaces when a name for them arrives.
        m_selectedSetlist->setStringAt(first + i, tr("*Importing..."));
    }
    editor()->importPresets(uint32_t(m_selectedSetlistIndex->value()), uint32_t(first), paths);
    m_importPresetsConfirmation->setState(false);
}

// The bits and their setlist make up one clipboard and are dropped together; -1 is no setlist, so
// later comparisons with the selected one fail.
void LibraryController::dropClipboard() {
    m_copySourcePresetIndex->clear();
    m_copySourceSetlistIndex->setValue(-1);
}

void LibraryController::clearPresets() {
    if (!m_clearPreset->state()) {
        return;
    }
    setOperationName(QT_TR_NOOP("Clearing presets: "));
    const QList<bool> bits = m_selectedPresets->bitset();
    const int setlist = m_selectedSetlistIndex->value();
    for (int i = 0; i < bits.size(); ++i) {
        if (!bits.at(i)) {
            continue;
        }
        m_selectedSetlist->setStringAt(i, tr("*Clearing..."));
        // A cleared preset is no longer there to paste, and the whole clipboard goes even if other
        // copied rows survive. value(i) gives false past the end, and after the drop the setlist
        // -1 keeps this from matching again.
        if (m_copySourceSetlistIndex->value() == setlist && m_copySourcePresetIndex->bitset().value(i)) {
            dropClipboard();
        }
    }
    editor()->clearPresets(uint32_t(setlist), bits);
    m_clearPreset->setState(false);
}

void LibraryController::resetDragIndexes() {
    m_dragSourceSetlistIndex->setValue(-1);
    m_dragSourcePresetIndex->setValue(-1);
    m_dragDestinationPresetIndex->setValue(-1);
}

void LibraryController::movePreset() {
    if (!m_movePreset->state()) {
        return;
    }
    // The indexes are read before resetDragIndexes() puts them to -1, which as uint32_t would be a
    // huge number.
    editor()->movePreset(uint32_t(m_dragSourceSetlistIndex->value()),
                         uint32_t(m_dragSourcePresetIndex->value()),
                         uint32_t(m_dragDestinationPresetIndex->value()));
    m_movePreset->setState(false);
    resetDragIndexes();
}

void LibraryController::pastePresets() {
    if (!m_copyPreset->state()) {
        return;
    }
    setOperationName(QT_TR_NOOP("Copying presets: "));
    const QList<bool> bits = m_copySourcePresetIndex->bitset();
    const int count = int(std::count(bits.begin(), bits.end(), true));
    const int sourceSetlist = m_copySourceSetlistIndex->value();
    const int setlist = m_selectedSetlistIndex->value();
    const int first = m_lastSelectedPresetIndex->value();
    editor()->copyPresets(uint32_t(sourceSetlist), bits, uint32_t(setlist), uint32_t(first));
    // A paste that covers one of its own sources makes the clipboard stale. With rows 4 and 5
    // copied and first 5, the target is 5 to 6 and includes row 5, so it is dropped; with first 10
    // it is kept for another paste.
    if (sourceSetlist == setlist) {
        for (int i = first; i < first + count && i < bits.size(); ++i) {
            if (bits.at(i)) {
                dropClipboard();
                break;
            }
        }
    }
    m_copyPreset->setState(false);
}

void LibraryController::dragCopyPreset() {
    if (!m_dragCopyPreset->state()) {
        return;
    }
    // Takes the source from the drag indexes and not from the clipboard, which stays as it is.
    // onlyBit() sets at most one bit, so no more than one preset is copied.
    editor()->copyPresets(
        uint32_t(m_dragSourceSetlistIndex->value()), onlyBit(m_dragSourcePresetIndex->value()),
        uint32_t(m_selectedSetlistIndex->value()), uint32_t(m_dragDestinationPresetIndex->value()));
    resetDragIndexes();
    m_dragCopyPreset->setState(false);
}

void LibraryController::handleOpenFileRequest(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile()) {
        return;
    }
    // suffix() takes the part after the last dot and the comparison is case-sensitive:
    // "my.live.vxs" counts as a setlist, "A.VXP" is ignored.
    const QString suffix = file.suffix();
    QString word;
    if (suffix == QLatin1String("vxp")) {
        word = tr("preset");
    } else if (suffix == QLatin1String("vxs")) {
        word = tr("setlist");
    } else if (suffix == QLatin1String("vxb")) {
        word = tr("bundle");
    } else {
        return;
    }
    // Opening a file only shows a hint naming the right import; nothing is sent to the unit.
    messageBox()(tr("Import %1").arg(word),
                 tr("Use Import %1 option to load %2(s) to the device").arg(word, word));
}
