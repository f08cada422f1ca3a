/*
 * Presents the unit's impulse response slots as a sortable list of names and turns property
 * changes into Editor operations on those slots. The interface speaks in rows of the sorted list,
 * the Editor in slots, so row numbers pass through slotOfRow before they reach an operation. Most
 * requests are flags or texts that onPropertyChanged acts on and then sets back. The Editor's
 * signals come the other way: they fill in names, move the progress and lock the interface while
 * an operation runs.
 */
#include "app/controllers/IRController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/IRListModel.h"
#include "app/shell/Editor.h"

#include <QSortFilterProxyModel>

namespace {

QStringList repeated(const QString& text, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list.append(text);
    }
    return list;
}

// An index outside the slots gives a list with no bit set, which selectedSlots uses, through -1,
// as its empty start.
QList<bool> onlyBit(int index) {
    QList<bool> bits;
    for (int i = 0; i < IRController::kSlots; ++i) {
        bits.append(i == index);
    }
    return bits;
}

} // namespace

IRController::IRController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                           NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    m_irs = createStringListProperty(QStringLiteral("IRs"), repeated(tr("<UNKNOWN>"), kSlots));
    m_lastSelectedIRIndex = createIntProperty(QStringLiteral("LastSelectedIRIndex"), 0, 0, kSlots - 1);
    m_importIRs = createStringListProperty(QStringLiteral("ImportIRs"), QStringList());
    m_exportIRs = createStringListProperty(QStringLiteral("ExportIRs"), QStringList());
    m_importIRsConfirmation = createTwoStateProperty(QStringLiteral("ImportIRsConfirmation"), false);
    // In the drag and copy properties -1 means no row is chosen. slotOfRow passes it on as -1, and
    // the copy and move branches then skip the operation.
    m_dragSource = createIntProperty(QStringLiteral("DragSource"), -1, -1, kSlots - 1);
    m_copySource = createIntProperty(QStringLiteral("CopySource"), -1, -1, kSlots - 1);
    m_dragDestination = createIntProperty(QStringLiteral("DragDestination"), -1, -1, kSlots - 1);
    m_copyIR = createTwoStateProperty(QStringLiteral("CopyIR"), false);
    m_dragCopyIR = createTwoStateProperty(QStringLiteral("DragCopyIR"), false);
    m_moveIR = createTwoStateProperty(QStringLiteral("MoveIR"), false);
    m_clearIRs = createTwoStateProperty(QStringLiteral("ClearIRs"), false);
    m_operationProgress =
        createRealProperty(QStringLiteral("OperationProgress"), 0, 0, 100, 0, true, QString(), "%.0f %", -1);
    m_operationRunning = createTwoStateProperty(QStringLiteral("OperationRunning"), false);
    m_renameIR = createStringProperty(QStringLiteral("RenameIR"), QString(), true, 64);
    m_sortByIndex = createLabelledTwoStateProperty(QStringLiteral("SortByIndex"), tr("Index"), {}, false);
    m_sortByName = createLabelledTwoStateProperty(QStringLiteral("SortByName"), tr("Name"), {}, false);
    m_sortColumn = createIntProperty(QStringLiteral("SortColumn"), 0, 0, 2);
    // The first row starts out selected, in agreement with LastSelectedIRIndex, which starts at 0.
    m_selectedIRs = createBitsetProperty(QStringLiteral("SelectedIRs"), onlyBit(0));

    m_listModel = new IRListModel(this);
    m_listModel->setProp(m_irs);
    m_sortedModel = new QSortFilterProxyModel(this);
    // The proxy sorts again by itself when the source data changes, so a new name can move rows. A
    // row number is therefore valid just for the moment; slots stay fixed.
    m_sortedModel->setDynamicSortFilter(true);
    m_sortedModel->setSourceModel(m_listModel);

    if (editor != nullptr) {
        connect(editor, &Editor::irNamesLoaded, this, &IRController::onIRNamesLoaded);
        connect(editor, &Editor::irName, this, &IRController::onIRName);
        connect(editor, &Editor::iROperationProgressChanged, this, &IRController::onIRTaskProgressChanged);
        // Qt calls slots in the order they were connected. At the start of an operation the
        // interface is locked before the progress is reset, and at the end the progress is
        // completed before the lock is lifted. Preset operations take the lock too but leave the
        // progress alone.
        connect(editor, &Editor::iROperationStarted, this, &IRController::onEditorTaskStarted);
        connect(editor, &Editor::presetOperationStarted, this, &IRController::onEditorTaskStarted);
        connect(editor, &Editor::iROperationStarted, this, &IRController::onIRTaskStarted);
        connect(editor, &Editor::iROperationFinished, this, &IRController::onIRTaskFinished);
        connect(editor, &Editor::iROperationFinished, this, &IRController::onEditorTaskFinished);
        connect(editor, &Editor::presetOperationFinished, this, &IRController::onEditorTaskFinished);
        connect(editor, &Editor::importIRFailed, this, &IRController::onImportIRFailed);
    }
}

IRController::~IRController() = default;

// Gives the slot shown in a row of the sorted list, or -1 when there is none. If sorting has put
// slot 5 on top, row 0 gives 5.
int IRController::slotOfRow(int row) const {
    if (row < 0 || row >= kSlots) {
        return -1;
    }
    // Before the list has caught up with the names, rows are slots.
    if (m_sortedModel->rowCount() == 0) {
        return row;
    }
    const QModelIndex source = m_sortedModel->mapToSource(m_sortedModel->index(row, 0));
    return source.isValid() ? source.row() : -1;
}

// Translates the selected rows into one flag for each slot. With slots 5 and 2 shown in the first
// two rows, selecting those rows sets flags 5 and 2. Rows that map to no slot are left out.
QList<bool> IRController::selectedSlots() const {
    QList<bool> slots = onlyBit(-1);
    const QList<bool> rows = m_selectedIRs->bitset();
    for (int row = 0; row < rows.size(); ++row) {
        const int slot = rows.at(row) ? slotOfRow(row) : -1;
        if (slot >= 0) {
            slots[slot] = true;
        }
    }
    return slots;
}

void IRController::onIRNamesLoaded(QStringList names) {
    m_irs->setStringList(names);
}

void IRController::onIRName(uint32_t index, QString name) {
    m_irs->setStringAt(int(index), name);
}

void IRController::onImportIRFailed(uint32_t startIIRIndex, uint32_t endIIRIndex) {
    // The end is exclusive and is cut to kSlots. Asking for the names again replaces the
    // "*Importing..." texts that importIRs wrote ahead of the result.
    editor()->requestIRNames(startIIRIndex, std::min(endIIRIndex, uint32_t(kSlots)));
}

void IRController::onIRTaskStarted() {
    m_operationProgress->setNormalizedValue(0.0);
    m_operationRunning->setState(true);
}

void IRController::onIRTaskProgressChanged(float progress) {
    m_operationProgress->setNormalizedValue(double(progress));
}

void IRController::onIRTaskFinished() {
    // Set to the full value here, so the display ends complete even if the last progress report
    // fell short of 1.0.
    m_operationProgress->setNormalizedValue(1.0);
    m_operationRunning->setState(false);
}

// Start and finish both walk this list, so whatever is disabled at the start is enabled again at
// the end. An action added here is covered by both.
QList<QObjProperty*> IRController::actions() const {
    return {m_copyIR, m_importIRs, m_exportIRs, m_renameIR, m_clearIRs};
}

void IRController::onEditorTaskStarted() {
    editor()->setUILockout(true);
    for (QObjProperty* action : actions()) {
        action->setEnabled(false);
    }
}

void IRController::onEditorTaskFinished() {
    // The reverse of the start: the actions are enabled first, and the interface is unlocked last.
    for (QObjProperty* action : actions()) {
        action->setEnabled(true);
    }
    editor()->setUILockout(false);
}

void IRController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EdLib_Connect")) {
        // The names are not returned here; they arrive later through onIRNamesLoaded.
        editor()->loadIRNames();
    } else if (name == QLatin1String("EdLib_Disconnect")) {
        m_irs->setStringList(repeated(tr("<UNKNOWN>"), kSlots));
    } else if (name == QLatin1String("Librarian_OrvexIRRenamed") ||
               name == QLatin1String("Librarian_OrvexIRDeleted")) {
        const QVariant value = infoMap.value(QStringLiteral("index"));
        bool ok = false;
        const uint32_t index = value.toUInt(&ok);
        if (value.isValid() && ok) {
            // The end is exclusive, so index 7 asks for 7 to 8, a single name. A notice whose
            // index is absent or not a number is ignored.
            editor()->requestIRNames(index, index + 1);
        }
    }
}

// Relies on sender(), so it has to be reached through a signal. Setting a flag back to false can
// bring control here again; the state tests make that second pass do nothing.
void IRController::onPropertyChanged() {
    QObject* changed = sender();
    if (changed == m_renameIR) {
        renameIR();
    } else if (changed == m_importIRsConfirmation) {
        importIRs();
    } else if (changed == m_exportIRs) {
        exportIRs();
    } else if (changed == m_sortByIndex) {
        // The state of the sort button is the direction: true sorts descending, false ascending.
        sortBy(IRListModel::IRFileIndexRole, m_sortByIndex->state(), 0);
    } else if (changed == m_sortByName) {
        sortBy(IRListModel::IRFileNameRole, m_sortByName->state(), 1);
    } else if (changed == m_copyIR) {
        if (m_copyIR->state()) {
            const int source = slotOfRow(m_copySource->value());
            const int target = slotOfRow(m_lastSelectedIRIndex->value());
            if (source >= 0 && target >= 0) {
                editor()->copyIR(uint32_t(source), uint32_t(target));
            }
            // Set back even when no copy was made, so that the next request is again a change from
            // false to true.
            m_copyIR->setState(false);
        }
    } else if (changed == m_dragCopyIR) {
        if (m_dragCopyIR->state()) {
            const int source = slotOfRow(m_dragSource->value());
            const int target = slotOfRow(m_dragDestination->value());
            if (source >= 0 && target >= 0) {
                editor()->copyIR(uint32_t(source), uint32_t(target));
            }
            m_dragCopyIR->setState(false);
        }
    } else if (changed == m_moveIR) {
        if (m_moveIR->state()) {
            const int source = slotOfRow(m_dragSource->value());
            const int target = slotOfRow(m_dragDestination->value());
            if (source >= 0 && target >= 0) {
                editor()->moveIR(uint32_t(source), uint32_t(target));
            }
            m_moveIR->setState(false);
            // The drag is over once the move is requested, so both rows return to -1 and cannot be
            // taken for a later one.
            m_dragSource->setValue(-1);
            m_dragDestination->setValue(-1);
        }
    } else if (changed == m_clearIRs) {
        clearIRs();
    }
}

void IRController::sortBy(int role, bool descending, int column) {
    m_sortedModel->setSortRole(role);
    // The proxy sorts its column 0 in both cases; the role decides whether index or name is
    // compared. The column argument is just what the interface is told.
    m_sortedModel->sort(0, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_sortColumn->setValue(column);
}

void IRController::renameIR() {
    const QString text = m_renameIR->string();
    // Also ends the second pass that clearing the text below can cause.
    if (text.isEmpty()) {
        return;
    }
    const int slot = slotOfRow(m_lastSelectedIRIndex->value());
    // An unchanged name is not sent. The list is not touched here: the unit's rename notice makes
    // onEdLibNotification ask for the name again.
    if (slot >= 0 && text != m_irs->stringAt(slot)) {
        editor()->renameIR(uint32_t(slot), text);
    }
    m_renameIR->setString(QString());
}

// Import takes two steps: the paths are put in ImportIRs, which starts nothing by itself, and the
// confirmation then starts the import.
void IRController::importIRs() {
    if (!m_importIRsConfirmation->state()) {
        return;
    }
    m_operationProgress->setDisplayName(tr("Importing impulses: "));
    const int first = slotOfRow(m_lastSelectedIRIndex->value());
    if (first >= 0) {
        // Only the files that fit from the first slot to the last are imported; more would name
        // slots past the unit's end.
        const QStringList paths = m_importIRs->stringList().mid(0, kSlots - first);
        // The files go to consecutive slots, not consecutive rows. Starting at slot kSlots - 2
        // with five files, two are taken, for the last two slots.
        for (int i = 0; i < paths.size(); ++i) {
            m_irs->setStringAt(first + i, tr("*Importing..."));
        }
        editor()->importIRs(uint32_t(first), paths);
    }
    m_importIRsConfirmation->setState(false);
}

void IRController::exportIRs() {
    const QStringList urls = m_exportIRs->stringList();
    // Setting the paths is itself the request, and the list is emptied at the end; this test stops
    // the pass which that can cause.
    if (urls.isEmpty()) {
        return;
    }
    m_operationProgress->setDisplayName(tr("Exporting impulses: "));
    QList<bool> slots = selectedSlots();
    for (int slot = 0; slot < slots.size(); ++slot) {
        // Empty slots are recognised by their displayed text, so the names in the list must use
        // the same translated "<EMPTY>".
        if (slots.at(slot) && m_irs->stringAt(slot) == tr("<EMPTY>")) {
            slots[slot] = false;
        }
    }
    editor()->exportIRs(slots, urls);
    m_exportIRs->setStringList(QStringList());
    m_dragSource->setValue(-1);
}

void IRController::clearIRs() {
    if (!m_clearIRs->state()) {
        return;
    }
    m_operationProgress->setDisplayName(tr("Clearing impulses: "));
    // Taken before any name is overwritten: sorted by name, the "*Clearing..." texts could move
    // rows, and the selection would then point at other slots.
    QList<bool> slots = selectedSlots();
    const int copySource = m_copySource->value();
    // Both sides are rows here, so no translation is needed. With rows 0 and 3 selected, a copy
    // source of 3 is dropped, as its content is about to go, while 5 is kept. A row past the end
    // of the bits counts as not selected.
    if (copySource >= 0 && m_selectedIRs->bitset().value(copySource)) {
        m_copySource->setValue(-1);
    }
    for (int slot = 0; slot < slots.size(); ++slot) {
        if (!slots.at(slot)) {
            continue;
        }
        if (m_irs->stringAt(slot) == tr("<EMPTY>")) {
            // An empty slot is taken out of the request and keeps its text; the others show the
            // placeholder until their names are read again after the delete notice.
            slots[slot] = false;
        } else {
            m_irs->setStringAt(slot, tr("*Clearing..."));
        }
    }
    editor()->clearIRs(slots);
    m_clearIRs->setState(false);
}
