/*
 * Calls EditorWorker slots directly on the test's thread and checks each call from up to three
 * sides: the signal lines it logged, the contents the unit ends up with, and the requests the unit
 * received. As the slots run to their end before returning, taking the log straight after a call
 * yields that call's lines alone. The fixture gives the first presets known names before the
 * connect, so a copy can be followed by name. The cases cover batch order and progress, refused or
 * failing operations, slot moves and name queries.
 */
#include "app/shell/tests/EditorOnUnit.h"

#include "sim/floorunit/SimFrameLayer.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

using ::testing::ElementsAre;

namespace {

// These have to match the numbers the unit logs. With a wrong channel or opcode presetOps() would
// count nothing, and the checks that expect zero would pass without testing anything.
constexpr std::uint16_t kLibrarianChannel = 2;
constexpr std::uint8_t kOpReadPreset = 4;
constexpr std::uint8_t kOpWritePreset = 5;
constexpr std::uint8_t kOpWriteIr = 9;

class EditorWorkerOnUnit : public EditorOnUnit {
protected:
    // Five distinct names in setlist 0 let a test see from the names alone which source ended up
    // in which slot.
    void prepareUnit() override {
        for (int p = 0; p < 5; ++p) {
            ASSERT_TRUE(
                m_machine->unit().services().renamePreset(0, std::uint32_t(p), "P" + std::to_string(p)));
        }
    }
    void SetUp() override {
        EditorOnUnit::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here; otherwise directWorker() could dereference a null editor.
        if (!HasFatalFailure()) {
            m_worker = directWorker();
        }
    }
    void TearDown() override {
        // The worker uses the editor's librarian, so it goes before the base class destroys the
        // editor.
        m_worker.reset();
        EditorOnUnit::TearDown();
    }

    // Slots first to first + count - 1; the range must lie within the unit's slots.
    std::vector<std::string> range(int first, int count) {
        const std::vector<std::string> names = irNames();
        return std::vector<std::string>(names.begin() + first, names.begin() + first + count);
    }
    // Takes an earlier requestCount() as its start and counts just preset reads and writes, so
    // other requests sent in between do not disturb the result.
    int presetOps(std::size_t from) {
        int count = 0;
        for (const auto& [channel, opcode] : m_machine->opsSince(from)) {
            count += channel == kLibrarianChannel && (opcode == kOpReadPreset || opcode == kOpWritePreset);
        }
        return count;
    }
    QString qurl(const std::string& name) const { return QString::fromStdString(url(name)); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(m_machine->root() + "/" + name);
    }

    std::unique_ptr<EditorWorker> m_worker;
};

TEST_F(EditorWorkerOnUnit, CopiesWithinASetlistRunSoThatNothingIsOverwrittenBeforeItIsRead) {
    // Sources 0 to 2 go to slots 1 to 3, so the ranges overlap. Copying upwards from slot 0 would
    // spread P0 over all three targets; the expected P0, P0, P1, P2 needs each source read before
    // its slot is written. Slot 4 lies outside and keeps P4.
    m_worker->copyPresets(0, {true, true, true}, 0, 1);
    EXPECT_THAT(presetNames(0, 5), ElementsAre("P0", "P0", "P1", "P2", "P4"));
    EXPECT_THAT(m_log.take(), ElementsAre("presetOperationStarted", "presetOperationProgressChanged 0",
                                          "presetOperationProgressChanged 0.333333",
                                          "presetOperationProgressChanged 0.666667",
                                          "presetOperationFinished", "requestCompleted"));
    // Onto themselves: both pairs are skipped.
    const std::size_t before = m_machine->requestCount();
    m_worker->copyPresets(0, {true, true}, 0, 0);
    // Skipped pairs give no progress lines, yet the operation still starts, finishes and
    // completes.
    EXPECT_THAT(m_log.take(),
                ElementsAre("presetOperationStarted", "presetOperationFinished", "requestCompleted"));
    EXPECT_EQ(presetOps(before), 0);
}

TEST_F(EditorWorkerOnUnit, BatchProgress) {
    // Copying reports progress before each item, so four items give 0, 0.25, 0.5 and 0.75 and no
    // final 1. The clear and the export below report after each item, and so begin above 0 and end
    // at 1.
    m_worker->copyPresets(0, {true, true, true, true}, 1, 0);
    EXPECT_THAT(presetNames(1, 4), ElementsAre("P0", "P1", "P2", "P3"));
    EXPECT_THAT(m_log.take(),
                ElementsAre("presetOperationStarted", "presetOperationProgressChanged 0",
                            "presetOperationProgressChanged 0.25", "presetOperationProgressChanged 0.5",
                            "presetOperationProgressChanged 0.75", "presetOperationFinished",
                            "requestCompleted"));
    // The file name is appended without a slash, so resources() has to end with one, unlike
    // root().
    const QUrl defaultPreset =
        QUrl::fromLocalFile(QString::fromStdString(m_machine->resources() + "default_preset.vxp"));
    m_worker->clearPresets(1, {true, true, true, true}, defaultPreset);
    EXPECT_THAT(m_log.take(),
                ElementsAre("presetOperationStarted", "presetOperationProgressChanged 0.25",
                            "presetOperationProgressChanged 0.5", "presetOperationProgressChanged 0.75",
                            "presetOperationProgressChanged 1", "presetOperationFinished",
                            "requestCompleted"));
    putIR(10, "Ten");
    putIR(20, "Twenty");
    QList<bool> selection;
    // The selection is indexed by slot and needs 21 entries to reach slot 20, but progress counts
    // just the two selected ones: 0.5, then 1.
    for (int i = 0; i <= 20; ++i) {
        selection.append(i == 10 || i == 20);
    }
    // putIR() has left Ten.wav and Twenty.wav in the same folder; the lower-case names keep the
    // exports distinct on a case-sensitive file system.
    m_worker->exportIRs(selection, {qurl("ten.wav"), qurl("twenty.wav")});
    EXPECT_THAT(m_log.take(),
                ElementsAre("iROperationStarted", "iROperationProgressChanged 0.5",
                            "iROperationProgressChanged 1", "iROperationFinished", "requestCompleted"));
    EXPECT_TRUE(exists("ten.wav"));
    EXPECT_TRUE(exists("twenty.wav"));
}

TEST_F(EditorWorkerOnUnit, TooFewDestinationsExportNothing) {
    const std::size_t before = m_machine->requestCount();
    // Three presets are selected but two destinations given. The whole batch is refused before the
    // first read, so not even a.vxp appears, and requestCompleted is not sent.
    m_worker->exportPresets(0, {true, true, true}, {qurl("a.vxp"), qurl("b.vxp")});
    EXPECT_THAT(m_log.take(), ElementsAre("presetOperationStarted", "error -4 Can not export preset.",
                                          "presetOperationFinished"));
    EXPECT_EQ(presetOps(before), 0);
    EXPECT_FALSE(exists("a.vxp"));
    putIR(0, "Zero");
    m_worker->exportIRs({true, true}, {qurl("zero.wav")});
    // Here the error follows the finished signal, whereas the preset export reports it before
    // finishing.
    EXPECT_THAT(m_log.take(), ElementsAre("iROperationStarted", "iROperationFinished",
                                          "error -4 Can not export IR - errorCode: -4"));
    EXPECT_FALSE(exists("zero.wav"));
}

TEST_F(EditorWorkerOnUnit, AnImportFailingOnItsSecondFileKeepsTheFirst) {
    putIR(0, "Source");
    m_worker->exportIRs({true}, {qurl("source.wav")});
    // Drops the export's lines so that the count below covers the import alone.
    m_log.take();
    // Three files are meant for slots 5 to 7. The second does not exist, so the import stops there
    // and the third, though readable, is not imported.
    m_worker->importIRs(5, {qurl("source.wav"), qurl("missing.wav"), qurl("source.wav")});
    const std::vector<std::string> lines = m_log.take();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "iROperationStarted");
    EXPECT_EQ(lines[1], "iROperationProgressChanged 0.333333");
    EXPECT_EQ(lines[2], "iROperationFinished");
    // The range is the whole request with its end excluded, 5 + 3 = 8, not just the slot that
    // failed.
    EXPECT_EQ(lines[3], "importIRFailed 5 8");
    EXPECT_THAT(lines[4], ::testing::MatchesRegex("error -[0-9]+ Can not import IR - errorCode: -[0-9]+"));
    // Compares the code after "error " (six characters) with the one after the last space: in
    // "error -4 Can not import IR - errorCode: -4" both are "-4".
    EXPECT_EQ(lines[4].substr(6, lines[4].find(' ', 6) - 6), lines[4].substr(lines[4].rfind(' ') + 1));
    EXPECT_THAT(range(5, 3), ElementsAre("Source", "-", "-"));
}

TEST_F(EditorWorkerOnUnit, MoveIRRotatesTheRange) {
    putIR(2, "A");
    putIR(3, "B");
    putIR(4, "C");
    putIR(5, "D");
    // A moves from slot 2 to 5 and the three behind it each step down by one. The move back from 5
    // to 2 is the exact inverse and restores the order.
    m_worker->moveIR(2, 5);
    EXPECT_THAT(range(2, 4), ElementsAre("B", "C", "D", "A"));
    m_worker->moveIR(5, 2);
    EXPECT_THAT(range(2, 4), ElementsAre("A", "B", "C", "D"));
    // A move sends no started, progress or finished signals, just its completion.
    EXPECT_THAT(m_log.take(), ElementsAre("requestCompleted", "requestCompleted"));
}

TEST_F(EditorWorkerOnUnit, MoveIRCarriesAnEmptySlotAlong) {
    putIR(2, "A");
    putIR(3, "B");
    putIR(5, "D");
    // Slot 4 is empty and takes part like any other: A, B, -, D becomes B, -, D, A, so the gap
    // shifts to slot 3 instead of being closed up.
    m_worker->moveIR(2, 5);
    EXPECT_THAT(range(2, 4), ElementsAre("B", "-", "D", "A"));
    m_worker->moveIR(5, 2);
    EXPECT_THAT(range(2, 4), ElementsAre("A", "B", "-", "D"));
    EXPECT_THAT(m_log.take(), ElementsAre("requestCompleted", "requestCompleted"));
}

TEST_F(EditorWorkerOnUnit, ARefusedWriteDuringAMoveLosesNoResponse) {
    putIR(2, "A");
    putIR(3, "B");
    putIR(4, "C");
    putIR(5, "D");
    int writes = 0;
    // Keeps the unit's own handler so the replacement can pass requests on to it; without one, no
    // write could succeed.
    const SimFrameLayer::Script own = m_machine->unit().frames().service(kLibrarianChannel, kOpWriteIr);
    ASSERT_TRUE(own);
    m_machine->unit().frames().setScript(kLibrarianChannel, kOpWriteIr,
                                         [&writes, own](const SimFrameLayer::Request& request) {
                                             // Refuses just the second write after the script is
                                             // set; the putIR() writes came earlier and are not
                                             // counted. Later writes go through again, which lets
                                             // the worker put the responses back.
                                             if (++writes == 2) {
                                                 SimFrameLayer::Reply refusal;
                                                 refusal.kind = SimFrameLayer::Reply::Kind::Refuse;
                                                 return refusal;
                                             }
                                             return own(request);
                                         });
    m_worker->moveIR(2, 5);
    // The first write had already been passed on when the second was refused, yet all four slots
    // hold their original responses. The move then reports one error and no completion.
    EXPECT_THAT(range(2, 4), ElementsAre("A", "B", "C", "D"));
    const std::vector<std::string> lines = m_log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("error -[0-9]+ Can not get IR data - Error code: -[0-9]+"));
}

TEST_F(EditorWorkerOnUnit, NameQueries) {
    putIR(6, "Six");
    putIR(8, "Eight");
    m_worker->loadIRNames();
    EXPECT_THAT(m_log.take(), ElementsAre("irNamesLoaded 128", "requestCompleted"));
    // Fatal, because the at() calls below need a list that long.
    ASSERT_EQ(m_log.lastList.size(), 128);
    EXPECT_EQ(m_log.lastList.at(6), "Six");
    // The worker's list marks an empty slot "<EMPTY>", while irNames() in the fixture uses "-".
    EXPECT_EQ(m_log.lastList.at(7), "<EMPTY>");
    EXPECT_EQ(m_log.lastList.at(8), "Eight");
    const std::size_t before = m_machine->requestCount();
    // The range excludes its end, so 10 to 10 is empty: it completes without sending the unit a
    // request. In the same way 1 to 3 below gives presets 1 and 2.
    m_worker->requestPresetNames(0, 10, 10);
    EXPECT_THAT(m_log.take(), ElementsAre("requestCompleted"));
    EXPECT_EQ(m_machine->requestCount(), before);
    m_worker->requestPresetNames(0, 1, 3);
    EXPECT_THAT(m_log.take(), ElementsAre("presetName 0 1 P1", "presetName 0 2 P2", "requestCompleted"));
    m_worker->loadSetlistsNames();
    EXPECT_THAT(m_log.take(), ElementsAre("setlistsNamesLoaded 8", "requestCompleted"));
    // Indexes count from zero but the names from one, so index 7 is "SETLIST 8".
    EXPECT_EQ(m_log.lastList.at(7), "SETLIST 8");
}

TEST_F(EditorWorkerOnUnit, SavingTheEditBufferToAFileReportsAFailure) {
    // A regular file where the path needs a folder makes the save fail whatever the user's
    // permissions. The temporary stream closes at the end of the statement, so the file exists
    // before the worker runs.
    std::ofstream(m_machine->root() + "/not-a-folder") << "x";
    m_worker->saveEditBufferTo(qurl("not-a-folder/preset.vxp"));
    const std::vector<std::string> lines = m_log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("error -[0-9]+ Can not save edit buffer to file\\."));
    EXPECT_FALSE(exists("not-a-folder/preset.vxp"));
    // The same worker saves normally after the failure, and a successful save logs nothing but its
    // completion.
    m_worker->saveEditBufferTo(qurl("saved.vxp"));
    EXPECT_THAT(m_log.take(), ElementsAre("requestCompleted"));
    EXPECT_TRUE(exists("saved.vxp"));
}

} // namespace
