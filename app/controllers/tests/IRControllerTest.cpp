// The impulse-response list's controller on the simulated unit: names, the sorted list's rows
// turned into slots for every action, imports bounded by the last slot, and stereo files.

#include "app/controllers/IRController.h"
#include "app/controllayer/BitsetProperty.h"
#include "app/controllers/IRListModel.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "app/shell/EditorConversions.h"
#include "librarian/IKxEditorLibrarian.h"
#include "librarian/KxOrvexFileTasks.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimUnitServices.h"
#include "testsupport/app/TestImpulseFile.h"

#include <QSignalSpy>
#include <QSortFilterProxyModel>

namespace {

constexpr std::uint32_t kFloorUnit = 0x210001;
const QString kEmpty = QStringLiteral("<EMPTY>");

// The list is 128 long whatever is passed, and an index outside 0 to 127 is ignored. The numbers
// are rows of the shown list, which can differ from slots once the list is sorted.
QList<bool> rows(std::initializer_list<int> set) {
    QList<bool> list;
    for (int i = 0; i < 128; ++i) {
        list.append(std::find(set.begin(), set.end(), i) != set.end());
    }
    return list;
}

// The page is driven through its properties and judged by what the simulated unit stores. Rename,
// copy, clear and move take rows, while storedName, name and putIR take slots; the sorting test is
// where the two differ.
class IRs : public ControllersOnMachine {
protected:
    void SetUp() override {
        ControllersOnMachine::SetUp();
        makeLayer();
        m_unitId = m_machine->plugUnit("QS1001");
        ASSERT_NE(m_unitId, 0);
        ASSERT_TRUE(waitConnected());
        ASSERT_TRUE(settle());
    }
    SimUnitServices& unit() { return m_machine->unitOf(m_unitId)->services(); }
    IRController* controller() const { return m_layer->irController(); }
    bool settle() {
        // A property change may not have queued its request yet, and the editor would then look
        // idle at once; running events first gives the work time to start.
        processEventsFor(200);
        return processEventsUntil([this] { return !m_editor->busy() && m_editor->queuedRequests() == 0; });
    }
    std::string root() const { return m_machine->root() + "/"; }
    QString url(const std::string& name) const { return QString::fromStdString("file://" + root() + name); }
    void writeWav(const std::string& name, int channels, int mark) {
        ASSERT_TRUE(writeTestImpulseFile(root() + name + ".wav", name, channels, mark));
    }
    // Goes through the librarian, not the controller. The mark is 1000 * (slot + 1), so slot 0
    // gets 1000 and slot 2 gets 3000, and the files of different slots carry different marks.
    // Callers that need the name in the list wait for it afterwards.
    void putIR(int slot, const std::string& name) {
        writeWav(name, 1, 1000 * (slot + 1));
        const KxString locator =
            makeIRLocator(kFloorUnit, KxString(m_editor->udid().toUtf8().constData()), slot);
        ASSERT_EQ(
            m_editor->librarian()->copyObject(KxString(url(name + ".wav").toUtf8().constData()), locator), 0);
    }
    std::string storedName(int slot) {
        const SimUnitState::Ir ir = unit().state().irs[std::size_t(slot)];
        return ir.filled ? ir.name : "-";
    }
    // The index is a slot even while the list is sorted; the row order is seen through slotOfRow.
    QString name(int slot) const { return stringList("/IR/IRs").value(slot); }
    BitsetProperty* selection() const { return qobject_cast<BitsetProperty*>(property("/IR/SelectedIRs")); }
    void setList(const QString& p, const QStringList& list) {
        qobject_cast<QStringListProperty*>(property(p))->setStringList(list);
    }

    int m_unitId = 0;
};

TEST_F(IRs, NamesComeWithTheUnitAndEmptySlotsSaySo) {
    EXPECT_EQ(name(5), kEmpty);
    putIR(5, "Room");
    ASSERT_TRUE(processEventsUntil([this] { return name(5) == "Room"; }));
    EXPECT_EQ(name(6), kEmpty);
    auto* model = controller()->listModel();
    ASSERT_TRUE(processEventsUntil([model] { return model->rowCount() == 128; }));
    // Qt::UserRole is 256, so 257 and 258 are the first two custom roles; UserRole + 3 below is
    // 259 and must give an invalid value.
    EXPECT_EQ(model->roleNames().value(257), "irFileIndex");
    EXPECT_EQ(model->roleNames().value(258), "irFileName");
    EXPECT_EQ(model->data(model->index(5), 257).toInt(), 5);
    EXPECT_EQ(model->data(model->index(5), 258).toString(), "Room");
    EXPECT_FALSE(model->data(model->index(5), Qt::UserRole + 3).isValid());
    ASSERT_TRUE(m_machine->unplugUnit(m_unitId));
    ASSERT_TRUE(processEventsUntil([this] { return name(5) == "<UNKNOWN>"; }));
}

TEST_F(IRs, AfterSortingEveryActionWorksOnTheSlotsShown) {
    putIR(0, "Zeta");
    putIR(1, "Alpha");
    putIR(2, "Mid");
    ASSERT_TRUE(processEventsUntil([this] { return name(2) == "Mid"; }));
    setState("/IR/SortByName", true);
    EXPECT_EQ(value("/IR/SortColumn"), 1);
    // The names run from high to low, Zeta, Mid, Alpha, so rows 0, 1 and 2 show slots 0, 2 and 1.
    // An action that took row 1 or 2 for a slot number would hit the wrong impulse response.
    ASSERT_EQ(controller()->slotOfRow(0), 0);
    ASSERT_EQ(controller()->slotOfRow(1), 2);
    ASSERT_EQ(controller()->slotOfRow(2), 1);

    // Rename the row showing "Alpha".
    setValue("/IR/LastSelectedIRIndex", 2);
    // Row 2 shows slot 1. "Beta" still sorts after "Mid" here, so the rows used next keep their
    // places.
    setString("/IR/RenameIR", "Beta");
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(1), "Beta");
    ASSERT_TRUE(processEventsUntil([this] { return name(1) == "Beta"; }));

    // Export the rows showing "Mid" and "Beta": the files carry those slots.
    selection()->setBitset(rows({1, 2}));
    setList("/IR/ExportIRs", {url("first.wav"), url("second.wav")});
    ASSERT_TRUE(settle());
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString((root() + "first.wav").c_str())), 3);
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString((root() + "second.wav").c_str())), 3);

    // Paste the row showing "Mid" onto the row below the named ones, an empty slot.
    const int pasteSlot = controller()->slotOfRow(3);
    // Slots 0 to 2 are filled, so row 3 shows an empty slot of 3 or higher. It is looked up before
    // the paste because the pasted name changes the order.
    ASSERT_GE(pasteSlot, 3);
    setValue("/IR/CopySource", 1);
    setValue("/IR/LastSelectedIRIndex", 3);
    setState("/IR/CopyIR", true);
    EXPECT_EQ(value("/IR/CopySource"), 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(pasteSlot), "Mid");

    // Clear the row showing "Zeta".
    ASSERT_TRUE(processEventsUntil([this] { return controller()->slotOfRow(0) == 0; }));
    selection()->setBitset(rows({0}));
    setState("/IR/ClearIRs", true);
    EXPECT_EQ(name(0), "*Clearing...");
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(0), "-");
    EXPECT_EQ(storedName(1), "Beta");

    // Move the row showing "Beta" to slot 40's row.
    ASSERT_TRUE(processEventsUntil([this] { return name(0) == kEmpty; }));
    // Empty slots share one name, so the row that shows slot 40 is searched for and not assumed;
    // -1 remains if no row shows the slot.
    int betaRow = -1;
    int row40 = -1;
    for (int row = 0; row < 128; ++row) {
        betaRow = controller()->slotOfRow(row) == 1 ? row : betaRow;
        row40 = controller()->slotOfRow(row) == 40 ? row : row40;
    }
    ASSERT_GE(betaRow, 0);
    ASSERT_GE(row40, 0);
    setValue("/IR/DragSource", betaRow);
    setValue("/IR/DragDestination", row40);
    setState("/IR/MoveIR", true);
    EXPECT_EQ(value("/IR/DragSource"), -1);
    ASSERT_TRUE(settle());
    // Slot 1 goes to 40 and slots 2 to 40 come down by one, so the "Mid" from slot 2 ends in slot
    // 1.
    EXPECT_EQ(storedName(40), "Beta");
    // A move rotates the slots between: the one after the source comes down.
    EXPECT_EQ(storedName(1), "Mid");
    EXPECT_EQ(m_machine->unitOf(m_unitId)->protocolErrors(), 0);
}

TEST_F(IRs, ImportsStopAtTheLastSlot) {
    writeWav("a", 1, 100);
    writeWav("b", 1, 200);
    writeWav("c", 1, 300);
    setValue("/IR/LastSelectedIRIndex", 126);
    // Three files from slot 126 on have room for two: a goes to 126, b to 127, and c is dropped
    // without an error text.
    setList("/IR/ImportIRs", {url("a.wav"), url("b.wav"), url("c.wav")});
    setState("/IR/ImportIRsConfirmation", true);
    EXPECT_EQ(name(126), "*Importing...");
    EXPECT_EQ(name(127), "*Importing...");
    EXPECT_EQ(stringList("/IR/IRs").size(), 128);
    EXPECT_EQ(name(125), kEmpty);
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(126), "a");
    EXPECT_EQ(storedName(127), "b");
    EXPECT_EQ(string("/Status/Text"), "");
}

TEST_F(IRs, TwoHundredFilesSendTheFirst128AndARefusedImportRereadsItsRange) {
    putIR(1, "Kept");
    QSignalSpy failed(m_editor.get(), &Editor::importIRFailed);
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        // No such files exist, so the import is bound to fail. The 200 files from slot 0 on are
        // cut to 128, the count that the failure signal carries after the first slot, 0.
        paths.append(url("missing" + std::to_string(i) + ".wav"));
    }
    setValue("/IR/LastSelectedIRIndex", 0);
    setList("/IR/ImportIRs", paths);
    setState("/IR/ImportIRsConfirmation", true);
    EXPECT_EQ(name(1), "*Importing...");
    ASSERT_TRUE(processEventsUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toUInt(), 0u);
    EXPECT_EQ(failed.at(0).at(1).toUInt(), 128u);
    // The refused range is read again from the unit, so the placeholder gives way to the stored
    // "Kept" in slot 1 and to the empty text in slot 127.
    ASSERT_TRUE(processEventsUntil([this] { return name(1) == "Kept"; }));
    ASSERT_TRUE(processEventsUntil([this] { return name(127) == kEmpty; }));
    EXPECT_FALSE(string("/Status/Text").isEmpty());
}

TEST_F(IRs, AClearForgetsTheCopySourceAndEmptyOrSameRenamesSendNothing) {
    putIR(3, "Cab");
    ASSERT_TRUE(processEventsUntil([this] { return name(3) == "Cab"; }));
    setValue("/IR/CopySource", 3);
    // Slot 3 is the copy source, so clearing it sets CopySource to -1. Slot 4 is already empty and
    // gets no clearing placeholder.
    selection()->setBitset(rows({3, 4}));
    setState("/IR/ClearIRs", true);
    EXPECT_EQ(value("/IR/CopySource"), -1);
    EXPECT_EQ(name(4), kEmpty);
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(3), "-");

    putIR(3, "Cab");
    ASSERT_TRUE(processEventsUntil([this] { return name(3) == "Cab"; }));
    // Requests of every kind are counted, so the count is taken only after the name has arrived; a
    // late name read would otherwise show up as a difference.
    const std::size_t before = m_machine->unitOf(m_unitId)->frames().requests().size();
    setValue("/IR/LastSelectedIRIndex", 3);
    for (const char* text : {"Cab", ""}) {
        setString("/IR/RenameIR", text);
        EXPECT_EQ(string("/IR/RenameIR"), "");
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(m_machine->unitOf(m_unitId)->frames().requests().size(), before);
}

TEST_F(IRs, AStereoFileIsImportedWithEachOfTheThreeChoices) {
    writeWav("stereo", 2, 900);
    writeWav("left", 1, 900);
    // Choices 0, 1 and 2 go to slots 10, 11 and 12, and a mono file with the same mark goes to
    // slot 13 as the reference. Choice 0 must give that file's samples, while the other two must
    // differ from it and from each other. Each result has one channel.
    for (int choice = 0; choice < 3; ++choice) {
        setValue("/Preferences/StereWavToMono", choice);
        setValue("/IR/LastSelectedIRIndex", 10 + choice);
        setList("/IR/ImportIRs", {url("stereo.wav")});
        setState("/IR/ImportIRsConfirmation", true);
        ASSERT_TRUE(settle());
    }
    setValue("/IR/LastSelectedIRIndex", 13);
    setList("/IR/ImportIRs", {url("left.wav")});
    setState("/IR/ImportIRsConfirmation", true);
    ASSERT_TRUE(settle());
    const SimUnitState state = unit().state();
    for (int slot = 10; slot < 14; ++slot) {
        ASSERT_TRUE(state.irs[std::size_t(slot)].filled) << slot;
        EXPECT_EQ(state.irs[std::size_t(slot)].channels, 1u) << slot;
    }
    EXPECT_EQ(state.irs[10].samples, state.irs[13].samples);
    EXPECT_NE(state.irs[10].samples, state.irs[11].samples);
    EXPECT_NE(state.irs[11].samples, state.irs[12].samples);
    EXPECT_NE(state.irs[10].samples, state.irs[12].samples);
}

} // namespace
