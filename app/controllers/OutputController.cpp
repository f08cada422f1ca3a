/*
 * Keeps the output block's properties in step with its model and works out which destinations can
 * be chosen. updateModel finds the model's "@output" parameter, copies its value to m_output and
 * rebuilds m_availableSelect with one flag per display string. Later changes of that parameter
 * reach m_output through onPropertyChanged. When the preset or the signal flow changes, the
 * notification handler runs updateModel again and then narrows the flags by the topology.
 */
#include "app/controllers/OutputController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/FootswitchAssignController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <climits>

OutputController::OutputController(const QString& name, int dspIndex, const QString& groupName,
                                   ControlDefinitions* controlDefinitions, ControlLayer* layer,
                                   Editor* editor, NormalizationAlgorithmFactory* factory,
                                   QUndoStack* undoStack, QObject* parent)
    : DynamicBlockController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                             parent) {
    // Holds -1 until updateModel first finds a destination to copy from.
    m_output = createIntProperty(QStringLiteral("Output"), -1, INT_MIN, INT_MAX);
    m_model = createUndoableStringProperty(QStringLiteral("Model"), "", true, 32767);
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", true, 32767, true);
    // Any group other than "outputB" starts on path 0.
    const int path = groupName == QLatin1String("outputB") ? 1 : 0;
    m_path = createUndoableIntProperty(QStringLiteral("Path"), path, 0, 1, "");
    // Minimum and maximum are both 8, so the range leaves this position no other value.
    m_position = createUndoableIntProperty(QStringLiteral("Position"), 8, 8, 8, "");
    m_availableSelect = createBitsetProperty(QStringLiteral("AvailableSelect"), {});
    createChildController<EmptyFootswitchAssignController>(QStringLiteral("FootswitchAssign"), dspIndex,
                                                           groupName);
    createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"), dspIndex,
                                                      groupName);
}

// The base class goes first, because the lookup needs the parameter properties of the current
// model. If the model has no "@output", m_output and m_availableSelect keep what they had.
void OutputController::updateModel() {
    DynamicBlockController::updateModel();
    m_destination = directChild<QIntProperty>(this, QStringLiteral("@output"));
    if (m_destination == nullptr) {
        return;
    }
    // A kept property has it in front already.
    if (!paramPropertiesKept()) {
        // Adding "None" moves each string up by one index. Doing so again on a kept property would
        // put it there twice and shift them once more.
        m_destination->setDisplayStrings(QStringList{tr("None")} + m_destination->displayStrings());
    }
    m_output->setValue(m_destination->value());
    QList<bool> entries;
    for (int i = 0; i < m_destination->displayStrings().size(); ++i) {
        entries.append(true);
    }
    if (!entries.isEmpty()) {
        // "None" can't be selected, and entries 2 to 4 are on only for DSP 0. With six strings on
        // DSP 1, just entries 1 and 5 stay on.
        entries[0] = false;
        for (int i = 2; i <= 4 && i < entries.size(); ++i) {
            entries[i] = dspIndex() == 0;
        }
    }
    m_availableSelect->setBitset(entries);
}

// The mirror is updated before the base class handles the change, so m_output already holds the
// new value by then.
void OutputController::onPropertyChanged() {
    if (m_destination != nullptr && sender() == m_destination) {
        m_output->setValue(m_destination->value());
    }
    DynamicBlockController::onPropertyChanged();
}

void OutputController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                           QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange")) {
        // Lives until the end of this block, so it spans both the model update and the topology
        // step.
        const ControllerAssignController::Reload reload(this);
        m_model->setString(QString());
        updateModel();
        if (dspIndex() == 0 && m_destination != nullptr && editor() != nullptr &&
            editor()->librarian() != nullptr) {
            KxVariant topology;
            const bool read = editor()->librarian()->getEditBufferValue(
                                  -1, KxVariant("global"), KxVariant("@topology1"), topology) >= 0;
            // A failed read leaves the text empty, which counts as no path B and turns entries 3
            // and 4 off.
            const QString text = read ? QString::fromUtf8(topology.stringValue().c_str()) : QString();
            const bool pathB = text == QLatin1String("AB") || text == QLatin1String("ABJ");
            QList<bool> entries = m_availableSelect->bitset();
            // Runs after updateModel, which has just turned these entries on for DSP 0. Entry 2 is
            // left on whatever the topology.
            for (int i = 3; i <= 4 && i < entries.size(); ++i) {
                entries[i] = pathB;
            }
            m_availableSelect->setBitset(entries);
        }
    }
    // Called for every notification, and last, so the base class meets the updated model.
    DynamicBlockController::onEdLibNotification(name, notifyInfoIsMap, info, infoMap);
}
