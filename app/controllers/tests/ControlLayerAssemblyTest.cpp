// How the editor's control layer is put together, what the controller factories promise, and
// the control definitions it loads from the program's resources.

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DevLibListener.h"
#include "app/controllers/DeviceController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/OrvexController.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "testsupport/KxTestFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QUndoStack>

#include <functional>

namespace {

// Counts what reaches it; its initialize is counted too.
class CountingController : public OrvexController {
    Q_OBJECT
public:
    CountingController(const QString& name, ControlLayer* layer, Editor* editor,
                       NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
        : OrvexController(name, layer, editor, factory, undoStack, parent) {}

    // sender() names the property whose signal is being handled. Each call is appended, so a
    // property that notifies twice shows up as two entries.
    void onPropertyChanged() override { senders.append(sender()); }
    // Only counts and does not call the base, so a case can tell whether anyone initialised the
    // controller.
    void initialize() override { ++initialized; }
    void onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant>) override {
        notifications.append(name);
    }

    QList<QObject*> senders;
    QStringList notifications;
    int initialized = 0;
};

using Assembly = ControllersOnMachine;

TEST_F(Assembly, TheControllersAreDirectChildrenInOrderAndTheDeviceIsInitialisedLastOnce) {
    makeLayer();
    QStringList names;
    // children() holds direct children in the order they were added, so this checks order as well
    // as membership. The cast passes over the layer's helper objects.
    for (QObject* child : m_layer->children()) {
        if (qobject_cast<Controller*>(child)) {
            names.append(child->objectName());
        }
    }
    EXPECT_EQ(names, (QStringList{"Application", "Preferences", "Status", "View", "Library", "GlobalEQ", "IR",
                                  "ModelDefinitions", "SignalFlow", "CommandCenter", "Device"}));
    EXPECT_EQ(static_cast<QObject*>(m_layer->modelDefinitionsController()),
              m_layer->findChild<QObject*>("ModelDefinitions"));
    EXPECT_TRUE(m_layer->objectName().isEmpty());
    // findChildren() searches the whole tree, so a second set of definitions made by a controller
    // further down would be found too.
    EXPECT_EQ(m_layer->findChildren<ControlDefinitions*>().size(), 1);
    // The device controller's initialize makes the one listener and starts discovery.
    EXPECT_EQ(m_layer->findChildren<DevLibListener*>().size(), 1);
    // The debug line counts the calls: a second initialize of the device controller would give 2.
    EXPECT_EQ(m_debug->count("[DeviceController]: initialize()"), 1);
    // Every path below each name reaches its controller's properties.
    for (const char* path : {"/Application/Name", "/Preferences/PresetsFolder", "/Status/Text",
                             "/View/DisableUI", "/Device/Status"}) {
        EXPECT_NE(m_layer->getProperty(QLatin1String(path)), nullptr) << path;
    }
    // The view existed before the device controller began: its initial state is the device's.
    const QStringList lines = m_debug->lines();
    EXPECT_LT(lines.indexOf("[ViewController]: ctor end"), lines.indexOf("[DeviceController]: ctor begin"));
}

TEST_F(Assembly, TheEditorsErrorsReachTheStatusLine) {
    makeLayer();
    Q_EMIT m_editor->error(-8207, QStringLiteral("Can not rename setlist."));
    // The status line's text goes by the error code; the message emitted along with it is not what
    // is shown.
    EXPECT_EQ(string("/Status/Text"), QStringLiteral("Service is not online."));
}

TEST_F(Assembly, EveryFactoryPropertyCallsTheControllerBeforeItsSetterReturns) {
    // Declared before the controller, so it is destroyed after the properties that point to it.
    QUndoStack stack;
    // Layer and factory are null: creating properties and hearing their changes must work without
    // them.
    CountingController controller("Test", nullptr, m_editor.get(), nullptr, &stack, nullptr);
    // One row for each factory method: make creates the property, change sets it, and undoable
    // tells whether it should have the controller's undo stack.
    struct Case {
        const char* what;
        std::function<QObjProperty*()> make;
        std::function<void(QObjProperty*)> change;
        bool undoable;
    };
    // The cast is unchecked, so each row must pair its factory with the setter of the same
    // property type. The new values differ from the initial ones and lie in range, 3 and 3.5
    // between 0 and 9, so there is a real change to report.
    const auto setInt = [](QObjProperty* p) { static_cast<QIntProperty*>(p)->setValue(3); };
    const auto setText = [](QObjProperty* p) { static_cast<QStringProperty*>(p)->setString("changed"); };
    const auto toggle = [](QObjProperty* p) { static_cast<TwoStateProperty*>(p)->setState(true); };
    const auto setReal = [](QObjProperty* p) { static_cast<QRealProperty*>(p)->setValue(3.5); };
    const auto setBits = [](QObjProperty* p) { static_cast<BitsetProperty*>(p)->setBitset({true, true}); };
    const Case cases[] = {
        {"int", [&] { return controller.createIntProperty("A", 0, 0, 9); }, setInt, false},
        {"int named", [&] { return controller.createIntProperty("B", 0, 0, 9, "Bee"); }, setInt, false},
        {"undoable int", [&] { return controller.createUndoableIntProperty("C", 0, 0, 9, "Cee"); }, setInt,
         true},
        {"int with strings",
         [&] {
             return controller.createIntPropertyWithStrings("D", 0, 0, 9, "Dee", {"a", "b"});
         },
         setInt, false},
        {"real", [&] { return controller.createRealProperty("E", 0, 0, 9, 0.5, true, "E", "%.1f", 0); },
         setReal, false},
        {"undoable real",
         [&] { return controller.createUndoableRealProperty("F", 0, 0, 9, 0.5, true, "F", "%.1f", 0); },
         setReal, true},
        {"string", [&] { return controller.createStringProperty("G", "", true, 100); }, setText, false},
        {"undoable string", [&] { return controller.createUndoableStringProperty("H", "", true, 100); },
         setText, true},
        {"ascii string", [&] { return controller.createAsciiStringProperty("I", "", true, 100, true); },
         setText, false},
        {"two-state", [&] { return controller.createTwoStateProperty("J", false); }, toggle, false},
        {"undoable two-state", [&] { return controller.createUndoableTwoStateProperty("K", false); }, toggle,
         true},
        {"labelled two-state",
         [&] {
             return controller.createLabelledTwoStateProperty("L", "Ell", {"off", "on"}, false);
         },
         toggle, false},
        {"bitset",
         [&] {
             return controller.createBitsetProperty("M", {false, false});
         },
         setBits, false},
        {"string list", [&] { return controller.createStringListProperty("N", {}); },
         [](QObjProperty* p) { static_cast<QStringListProperty*>(p)->setStringList({"x"}); }, false},
    };
    for (const Case& c : cases) {
        // Cleared before the property is made, so a call during creation would also count against
        // the single one expected.
        controller.senders.clear();
        QObjProperty* made = c.make();
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_EQ(made->parent(), &controller) << c.what;
        // The controller has a stack in every row, yet only the undoable factories may hand it on;
        // the others must leave the property without one.
        EXPECT_EQ(made->undoStack(), c.undoable ? &stack : nullptr) << c.what;
        c.change(made);
        // Through the undo stack the change is applied by the stack's push, inside the setter too.
        EXPECT_EQ(controller.senders, QList<QObject*>{made}) << c.what;
    }
}

TEST_F(Assembly, AChildControllerHearsTheLibraryButIsNotInitialised) {
    CountingController owner("Owner", nullptr, m_editor.get(), nullptr, nullptr, nullptr);
    // The child gets its editor from the owner and is deleted with it.
    auto* child = owner.createChildController<CountingController>("Child");
    EXPECT_EQ(child->parent(), &owner);
    EXPECT_EQ(child->editor(), m_editor.get());
    // Creating a child does not initialise it; whoever needs that has to call initialize() on the
    // child.
    EXPECT_EQ(child->initialized, 0);
    const KxVariant payload(std::int32_t(0));
    m_editor->handleEdLibNotification("Test_Child", &payload, nullptr);
    // Waited for with the event loop running, since the notification need not arrive before the
    // handler call returns.
    EXPECT_TRUE(processEventsUntil([&] { return !child->notifications.isEmpty(); }));
    EXPECT_EQ(child->notifications, QStringList{"Test_Child"});
    // Checked again because hearing from the library must not initialise the child either.
    EXPECT_EQ(child->initialized, 0);
}

TEST_F(Assembly, TheDefinitionsAnswerByKeyAndEmptyForUnknownOnes) {
    // Without arguments the definitions come from the program's resources, so the values below are
    // those the editor itself uses.
    const ControlDefinitions definitions;
    const QJsonObject offOn = definitions.controlDefinition("off_on");
    EXPECT_EQ(offOn.value("propertyType").toInt(), 1);
    // The position in the list is the value it displays: 0 is "Off" and 1 is "On".
    EXPECT_EQ(offOn.value("displayValue").toArray(), (QJsonArray{"Off", "On"}));
    EXPECT_TRUE(definitions.controlDefinition("no_such_type").isEmpty());

    const QJsonObject dual = definitions.tempoSyncDefinition("QS2_DelayDualDelay");
    EXPECT_EQ(dual.value("TempoSync1").toArray(), (QJsonArray{"Left Time", "SyncSelect1"}));
    EXPECT_EQ(dual.value("TempoSync2").toArray(), (QJsonArray{"Right Time", "SyncSelect2"}));
    const QJsonObject simple = definitions.tempoSyncDefinition("QS2_DelaySimpleDelay");
    // All keys are compared, so a second tempo sync entry for the simple delay would fail. The
    // dual delay above has two, one for each side's time.
    EXPECT_EQ(simple.keys(), QStringList{"TempoSync1"});
    // A model without tempo sync gives an empty object, the same answer as an unknown key, so
    // callers need only one test.
    EXPECT_TRUE(definitions.tempoSyncDefinition("QS2_AmpBrassling").isEmpty());
}

TEST_F(Assembly, AMissingOrMalformedFileLeavesAnEmptyTableAndADebugLine) {
    KxTestFolder folder;
    const QString malformed = QString::fromStdString(folder.host() + "/malformed.json");
    QFile file(malformed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Cut off after the comma, so the text names "off_on" but is not valid JSON. The lookup below
    // shows that nothing of the readable part gets into a table.
    file.write("{\"off_on\": {\"propertyType\": 1,");
    // Closed before the definitions read it, so that the text is on disk and not still in the
    // buffer.
    file.close();
    const QString missing = QString::fromStdString(folder.host() + "/missing.json");
    const ControlDefinitions definitions(missing, malformed);
    EXPECT_TRUE(definitions.controls().isEmpty());
    EXPECT_TRUE(definitions.tempoSync().isEmpty());
    EXPECT_TRUE(definitions.controlDefinition("off_on").isEmpty());
    // A file that cannot be opened and one that cannot be parsed give different lines, "Can not
    // open" here and "Can not load" below.
    EXPECT_EQ(m_debug->count("[ControlDefinitions] Can not open " + missing), 1);
    const QStringList lines = m_debug->lines();
    // The fixed text around the path is 37 characters: 34 before it and 3 for " : ". A line longer
    // than the path plus 38 therefore has at least two characters of reason after the colon,
    // without the case depending on the parser's wording.
    const bool loadLine = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith("[ControlDefinitions] Can not load " + malformed + " : ") &&
               line.size() > malformed.size() + 38;
    });
    EXPECT_TRUE(loadLine) << lines.join('\n').toStdString();
}

} // namespace

#include "ControlLayerAssemblyTest.moc"
