/*
 * Brings a simulated unit up under the editor's control layer and gives cases the means to put
 * blocks on it and count its traffic. SetUp starts discovery, plugs the unit in, waits for the
 * device controller and the librarian to connect, then lets the requests die down. Unless
 * realSignalFlow() is overridden, bare nodes replace the layer's signal flow, and blockOf() hangs
 * its controller on them. Requests are counted by position in the unit's growing list: a case
 * takes requestCount() before it acts and hands that number back as the start.
 */
#include "app/controllers/tests/BlockParamsOnUnit.h"

#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/SignalFlowController.h"
#include "librarian/IKxEditorLibrarian.h"

ModelledBlock::ModelledBlock(const QString& name, int dspIndex, const QString& groupName,
                             ControlDefinitions* definitions, ControlLayer* layer, Editor* editor,
                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : DynamicBlockController(name, dspIndex, groupName, definitions, layer, editor, factory, undoStack,
                             parent) {
    // Made in the constructor so that the property exists before blockOf() calls updateModel().
    m_model = createStringProperty(QStringLiteral("Model"), QString(), false, 0);
}

void BlockParamsOnUnit::SetUp() {
    ControllersOnMachine::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // code below would go on with a half-made machine.
    if (HasFatalFailure()) {
        return;
    }
    // Connected before the layer is made, so that notifications of the connect itself are recorded
    // too.
    QObject::connect(
        m_editor.get(), &Editor::edLibNotification,
        [this](QString name, bool, QVariant, QMap<QVariant, QVariant>) { m_notifications.append(name); });
    makeLayer();
    // Discovery under way before the unit arrives, as a program finds it.
    processEventsFor(500);
    const int id = m_machine->plugUnit("QS1001");
    ASSERT_NE(id, 0);
    m_unit = m_machine->unitOf(id);
    ASSERT_NE(m_unit, nullptr);
    // A long bound: under load the platform clock can run ahead of the unit's threads.
    ASSERT_TRUE(processEventsUntil([this] { return state("/Device/IsDeviceConnected"); }, 600000))
        << m_debug->lines().join(QLatin1Char('\n')).toStdString();
    // The device property and the librarian's own flag are waited for separately, since addBlock()
    // and editValue() go straight to the librarian.
    ASSERT_TRUE(processEventsUntil([this] { return librarian()->isConnected(); }));
    waitForQuietUnit(1000);
    if (!realSignalFlow()) {
        // The parts of a block on their own, in place of the layer's signal flow.
        delete m_layer->signalFlowController();
        // Comes after the delete because the new node takes the same name, "SignalFlow", and the
        // paths must lead to it.
        makeFlowNodes();
    }
}

void BlockParamsOnUnit::makeFlowNodes() {
    auto* flow = new FlowNode(QStringLiteral("SignalFlow"), m_layer.get(), m_editor.get(), m_layer->factory(),
                              nullptr, m_layer.get());
    m_layer->addController(flow);
    for (int dsp = 0; dsp < 2; ++dsp) {
        // The flow node owns these children; m_dsp only borrows them, and stays null when the real
        // signal flow is kept.
        m_dsp[dsp] = flow->createChildController<FlowNode>(QStringLiteral("Dsp%1").arg(dsp));
    }
}

DynamicBlockController* BlockParamsOnUnit::blockOf(const QString& model, int dsp,
                                                   ControlDefinitions* definitions) {
    const QString group = addBlock(dsp, 0, 2, model);
    EXPECT_FALSE(group.isEmpty()) << model.toStdString();
    auto* block = m_dsp[dsp]->createChildController<ModelledBlock>(
        QStringLiteral("Block3"), dsp, group,
        definitions != nullptr ? definitions : m_layer->controlDefinitions());
    processEventsFor(500);
    // Called by hand, once the new block's events have had half a second to arrive.
    block->updateModel();
    return block;
}

QObjProperty* BlockParamsOnUnit::blockProperty(const QString& path, int dsp) const {
    return m_layer->getProperty(QStringLiteral("/SignalFlow/Dsp%1/Block3/%2").arg(dsp).arg(path));
}

IKxEditorLibrarian* BlockParamsOnUnit::librarian() const {
    return m_editor->librarian();
}

float BlockParamsOnUnit::unitParam(int blockId, std::uint32_t index) {
    // Both the flag and the index must match. With no match the result is -1000, so a comparison
    // with the expected value fails.
    for (const SimUnitServices::Param& param : panel().block(blockId).params) {
        if (param.byModel && param.index == index) {
            return param.value.f;
        }
    }
    return -1000.0f;
}

QString BlockParamsOnUnit::addBlock(int dsp, int path, int position, const QString& model, int flags) {
    KxVariant inOut(model.toUtf8().constData());
    // inOut carries the model in and the new block's group out. The place packs the path into the
    // upper 16 bits: path 1, position 3 gives 65539.
    const std::int32_t result =
        librarian()->addBlock(dsp, inOut, KxVariant(std::uint32_t(path << 16 | position)), flags);
    if (result < 0) {
        return QString();
    }
    return QString::fromUtf8(inOut.stringValue().c_str());
}

KxVariant BlockParamsOnUnit::editValue(int dsp, const QString& group, const QString& name) {
    KxVariant value;
    librarian()->getEditBufferValue(dsp, KxVariant(group.toUtf8().constData()),
                                    KxVariant(name.toUtf8().constData()), value);
    return value;
}

bool BlockParamsOnUnit::waitNotification(const QString& name) {
    // A notification recorded earlier satisfies this at once, so call mark() before the action
    // under test.
    return processEventsUntil([this, name] { return m_notifications.contains(name); });
}

void BlockParamsOnUnit::waitForQuietUnit(int quietMs) {
    // A round is quiet when the count is the same at its end. After 120 rounds, two minutes at
    // 1000 ms, it returns without failing the case.
    for (int round = 0; round < 120; ++round) {
        const std::size_t seen = requestCount();
        processEventsFor(quietMs);
        if (requestCount() == seen) {
            return;
        }
    }
}

std::size_t BlockParamsOnUnit::settledRequestsSince(std::size_t from) {
    waitForQuietUnit(2000);
    // The library's reads of the preset and impulse-response names follow the connect on their own
    // schedule, which a loaded machine can push into a case: they are not the case's requests.
    constexpr std::uint16_t kLibrarianChannel = 2;
    constexpr std::uint8_t kPresetNames = 1;
    constexpr std::uint8_t kImpulseNames = 13;
    const auto requests = m_unit->frames().requests();
    std::size_t count = 0;
    for (std::size_t i = from; i < requests.size(); ++i) {
        // A request 2/1 or 2/13 is left out, while the same opcodes on another channel count.
        const bool nameRead = requests[i].channel == kLibrarianChannel &&
                              (requests[i].opcode == kPresetNames || requests[i].opcode == kImpulseNames);
        count += nameRead ? 0 : 1;
    }
    return count;
}

std::string BlockParamsOnUnit::requestsSince(std::size_t from) const {
    const auto requests = m_unit->frames().requests();
    std::string list;
    // Name reads are listed here too, so the list can be longer than the number
    // settledRequestsSince() gave.
    for (std::size_t i = from; i < requests.size(); ++i) {
        list += std::to_string(requests[i].channel) + "/" + std::to_string(requests[i].opcode) + " ";
    }
    return list;
}

void BlockParamsOnUnit::notify(const QString& name, const QMap<QVariant, QVariant>& info) {
    // Emitted on the editor itself, so neither the library nor the unit takes part.
    Q_EMIT m_editor->edLibNotification(name, true, QVariant(), info);
}
