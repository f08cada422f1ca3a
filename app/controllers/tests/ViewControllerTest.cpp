// The view state on the simulated unit: edit-buffer replacements bracketed, the patch list held
// off after a signal-flow change on virtual time, the editor disabled while a task runs, drags
// from outside routed to the panel that takes them, and the program's identity.

#include "app/controllers/ViewController.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "foundation/KxThreadPool.h"
#include "librarian/IKxEditorLibrarian.h"
#include "platform/win32/KxClock.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimUnitServices.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// The clock's reading is divided by a million and treated as milliseconds from there on. The
// division drops the remainder, so a stamp can lie up to a millisecond early.
std::uint64_t nowMs() {
    return KxClock::now() / 1000000;
}

// Moves virtual time in steps of 10 ms with the GUI thread on the clock, taking the events of
// each step, until the condition holds or the bound passed; true when it held.
bool stepUntil(const std::function<bool()>& condition, std::uint64_t boundMs = 10000) {
    // The bound is counted on the same clock that the sleeps move, not on real time. The condition
    // is tested before the bound, so one that already holds costs no time at all.
    const std::uint64_t end = nowMs() + boundMs;
    while (!condition()) {
        if (nowMs() >= end) {
            return false;
        }
        // The sleep comes first, so that timers falling due within the step fire in the event pass
        // after it and the condition sees their effect. Stamps taken in those handlers are
        // therefore as coarse as the step.
        KxSleep(10);
        QCoreApplication::processEvents();
    }
    return true;
}

// A fixture with one simulated unit connected and its first edit-buffer read finished, so that a
// test sees only the changes it causes itself.
class ViewOnUnit : public ControllersOnMachine {
protected:
    EditorTestMachine::Options machineOptions() const override {
        EditorTestMachine::Options options;
        options.setlists = 2;
        options.presets = 4;
        options.irs = 4;
        return options;
    }
    void SetUp() override {
        ControllersOnMachine::SetUp();
        // When the notice arrives, before any controller (the signal flow's blocks re-read on it).
        QObject::connect(m_editor.get(), &Editor::edLibNotification, m_editor.get(),
                         [this](QString name, bool, QVariant, QMap<QVariant, QVariant>) {
                             if (name == "EditBuffer_OrvexSignalFlowDidChange") {
                                 m_flowDidChangeAt.push_back(nowMs());
                             }
                         });
        // Qt calls slots in the order they were connected, so the layer has to be made after the
        // connection above. Made earlier, its controllers would do their work first and the stamp
        // would come late.
        makeLayer();
        m_unitId = m_machine->plugUnit("QS3001");
        // A fatal failure here in SetUp keeps the test's body from running, so no test works
        // without a unit.
        ASSERT_NE(m_unitId, 0);
        ASSERT_TRUE(waitConnected());
        // The connection's first edit-buffer read is over.
        ASSERT_TRUE(processEventsUntil([this] { return !state("/View/PresetContentIsChanging"); }));
    }
    // Every change of a two-state property, with its new state.
    void record(const QString& path, std::vector<bool>& states, std::vector<std::uint64_t>* times = nullptr) {
        // The cast gives null for a missing property as well as for one of another type. The
        // assertion then leaves only this helper: the calling test goes on, with its lists still
        // empty.
        auto* found = qobject_cast<TwoStateProperty*>(property(path));
        ASSERT_NE(found, nullptr);
        // The lambda holds the caller's vectors by reference, so they must still exist whenever
        // the property changes. The property is also the connection's context, so the connection
        // ends with it.
        QObject::connect(found, &QObjProperty::changed, found, [found, &states, times] {
            states.push_back(found->state());
            // Both lists grow in the same call, so times[i] always belongs to states[i].
            if (times != nullptr) {
                times->push_back(nowMs());
            }
        });
    }
    SimUnitServices& unit() { return m_machine->unitOf(m_unitId)->services(); }
    // A move of the first block of DSP 0's path A on the library's signal flow.
    void changeFlow() {
        // The list is read anew on each call, so a second call moves whichever block comes first
        // by then.
        KxArray<KxVariant> blocks;
        ASSERT_EQ(m_editor->librarian()->getBlockList(0, blocks), 0);
        ASSERT_GT(blocks.count(), 0);
        m_editor->librarian()->moveBlock(0, blocks.at(0), KxVariant(std::uint32_t(7)), 0);
    }

    // Times at which the library reported a finished flow change. The patch list's wait is
    // measured from these, not from the call that caused the change.
    std::vector<std::uint64_t> m_flowDidChangeAt;
    int m_unitId = 0;
};

TEST_F(ViewOnUnit, APresetChosenOnTheUnitIsBracketedUntilItsContentsArrived) {
    std::vector<bool> changing;
    record("/View/PresetContentIsChanging", changing);
    ASSERT_TRUE(unit().selectPreset(1, 2));
    ASSERT_TRUE(processEventsUntil([&] { return changing.size() >= 2; }));
    // The wait above ends at the second change. This extra second gives a stray third one time to
    // show up, which the exact comparison would then catch.
    processEventsFor(1000);
    EXPECT_EQ(changing, (std::vector<bool>{true, false}));

    // The mark is cleared only after the handler returned, from the event loop.
    ViewController* view = m_layer->viewController();
    // The handler is called directly, and no events are processed between the two notices and the
    // check. A handler that cleared the mark at once would fail the first expectation; one that
    // posts the clearing passes it.
    view->onEdLibNotification("EditBuffer_PresetContentsWillChange", false, QVariant(), {});
    view->onEdLibNotification("EditBuffer_PresetContentsDidChange", false, QVariant(), {});
    EXPECT_TRUE(state("/View/PresetContentIsChanging"));
    view->onEdLibNotification("EditBuffer_OrvexSignalFlowWillChange", false, QVariant(), {});
    view->onEdLibNotification("EditBuffer_OrvexSignalFlowDidChange", false, QVariant(), {});
    EXPECT_TRUE(state("/View/SignalFlowIsChanging"));
    // A single pass of the event loop has to deliver both pending clearings.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state("/View/PresetContentIsChanging"));
    EXPECT_FALSE(state("/View/SignalFlowIsChanging"));
}

TEST_F(ViewOnUnit, AFlowChangeHoldsThePatchListForTwoSecondsAndASecondChangeRestartsTheWait) {
    std::vector<bool> enabled;
    std::vector<std::uint64_t> enabledAt;
    record("/View/EnablePatchlist", enabled, &enabledAt);
    std::vector<bool> flowChanging;
    record("/View/SignalFlowIsChanging", flowChanging);
    // Connecting may already have left stamps here. They are dropped so that index 0 and index 1
    // are this test's first and second change.
    m_flowDidChangeAt.clear();
    // A reference and not a copy, because the fixture's list keeps growing while the test waits.
    const std::vector<std::uint64_t>& didChangeAt = m_flowDidChangeAt;
    changeFlow();
    ASSERT_TRUE(processEventsUntil([&] { return didChangeAt.size() == 1; }));
    EXPECT_FALSE(state("/View/EnablePatchlist"));
    ASSERT_TRUE(processEventsUntil([&] { return !state("/View/SignalFlowIsChanging"); }));
    // Time moves only as this thread sleeps from here on, so the waits are exact to a step.
    // Well into the first wait, the patch list is still held.
    ASSERT_TRUE(stepUntil([&] { return nowMs() >= didChangeAt[0] + 1500; }));
    ASSERT_FALSE(state("/View/EnablePatchlist"));

    changeFlow();
    ASSERT_TRUE(stepUntil([&] { return didChangeAt.size() == 2; }));
    // Past the first change's two seconds, short of the second's.
    ASSERT_TRUE(stepUntil([&] { return nowMs() >= didChangeAt[1] + 1900; }));
    // With the first change at 0 ms and the second at about 1500 ms, this point is about 3400 ms.
    // The first wait would have ended at 2000 ms, so a patch list still held proves that the
    // second change restarted it.
    EXPECT_FALSE(state("/View/EnablePatchlist"));
    ASSERT_TRUE(stepUntil([this] { return state("/View/EnablePatchlist"); }));
    // Exactly one false and one true: the second change found the list already held and signalled
    // nothing, and the first wait never released it in between. The assertion also makes index 1
    // valid below.
    ASSERT_EQ(enabled, (std::vector<bool>{false, true}));
    EXPECT_GE(enabledAt[1] - didChangeAt[1], std::uint64_t(ViewController::kPatchlistDelayMs));
    // The timer can fire only when a step processes events, so the release may come late. The
    // margin of 20 ms is two steps.
    EXPECT_LE(enabledAt[1] - didChangeAt[1], std::uint64_t(ViewController::kPatchlistDelayMs + 20));
    EXPECT_EQ(flowChanging, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ViewOnUnit, ASetlistImportDisablesTheEditorWhileItsTaskRuns) {
    // The test makes its own input: setlist 0 is exported to this file and then imported over
    // setlist 1.
    const QString file = QString::fromStdString("file://" + m_machine->root() + "/setlist.vxs");
    m_editor->exportSetlist(0, file);
    ASSERT_TRUE(processEventsUntil([this] { return !m_editor->busy(); }));
    // The editor must be enabled again before the import, or a disabled state seen later could be
    // left over from the export.
    ASSERT_FALSE(state("/View/DisableEditor"));

    // Each progress status, paired with the editor's state at that very moment.
    std::vector<std::pair<int, bool>> atProgress;
    // Connected after the layer was built, so it runs after the slots already on this signal and
    // reads the state they left behind.
    QObject::connect(m_editor.get(), &Editor::edLibNotification, m_layer.get(),
                     [&](QString name, bool, QVariant, QMap<QVariant, QVariant> map) {
                         if (name == "EdLib_TaskProgress") {
                             atProgress.emplace_back(map.value("status").toInt(),
                                                     state("/View/DisableEditor"));
                         }
                     });
    m_editor->importSetlist(1, file);
    ASSERT_TRUE(processEventsUntil([this] { return !m_editor->busy(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !atProgress.empty() && atProgress.back().first == 2; }));
    // The first notice, status 0, must find the editor already disabled, and the last, status 2,
    // must find it enabled again.
    EXPECT_EQ(atProgress.front(), std::make_pair(0, true));
    EXPECT_EQ(atProgress.back(), std::make_pair(2, false));
    EXPECT_FALSE(state("/View/DisableEditor"));
}

// A fixture without a unit: the layer alone, and a folder of small files to drag.
class Drags : public ControllersOnMachine {
protected:
    void SetUp() override {
        ControllersOnMachine::SetUp();
        makeLayer();
        m_files = m_machine->root() + "/drag";
        // This creates the drag folder and its subfolder in one call; the streams below would not
        // create them.
        std::filesystem::create_directories(m_files + "/presets");
        for (const char* name :
             {"a.wav", "b.WAV", "c.wav", "tone.vxp", "presets/one.vxp", "presets/two.VXP"}) {
            std::ofstream(m_files + "/" + name) << "x";
        }
    }
    QUrl url(const std::string& name) const {
        return QUrl::fromLocalFile(QString::fromStdString(m_files + "/" + name));
    }
    // The target is a bare object that does nothing with the event. Whatever reacts must see the
    // event on its way through the application, before it is delivered.
    void drag(QMimeData& data) {
        QObject target;
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
    }

    std::string m_files;
};

TEST_F(Drags, FilesFromOutsideOpenThePanelThatTakesThemAll) {
    // Index 1 is the impulse view and index 0 the presets. The mixed drag is tried from both,
    // since from 0 alone "unchanged" could not be told from "sent to the presets".
    const struct {
        const char* what;
        std::vector<std::string> files;
        int before;
        int after;
    } cases[] = {
        {"three responses", {"a.wav", "b.WAV", "c.wav"}, 0, 1},
        {"a response and a preset", {"a.wav", "tone.vxp"}, 0, 0},
        {"a response and a preset, impulse view", {"a.wav", "tone.vxp"}, 1, 1},
        {"a folder of presets", {"presets"}, 1, 0},
        {"nothing but text", {}, 1, 1},
    };
    for (const auto& c : cases) {
        // Each case sets its own starting view, so no result depends on the case before it.
        setValue("/View/NavigationViewIndex", c.before);
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& file : c.files) {
            urls.append(url(file));
        }
        data.setUrls(urls);
        // With no files the view must stay where it was, yet the drag's types still have to be
        // shown.
        if (urls.isEmpty()) {
            data.setText("text");
        }
        drag(data);
        EXPECT_EQ(value("/View/NavigationViewIndex"), c.after) << c.what;
        EXPECT_EQ(stringList("/View/ActiveDragTypes"), data.formats()) << c.what;
    }
}

TEST_F(Drags, APresetDraggedInsideTheProgramOnlyShowsItsTypesUntilItLeaves) {
    QMimeData data;
    // The drag carries the program's own type and a wave file. Wave files alone move the view from
    // 0 to 1 in the table above, so staying at 0 shows that the program's own type takes
    // precedence.
    data.setData("ORVEXPRESET", "1 2");
    data.setUrls({url("a.wav")});
    drag(data);
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0);
    EXPECT_TRUE(stringList("/View/ActiveDragTypes").contains("ORVEXPRESET"));
    QObject target;
    // The leave goes to a different object than the enter did, so the clearing cannot depend on
    // the target.
    QDragLeaveEvent leave;
    // The drag goes on to its target: the observer only watches.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &leave));
    EXPECT_TRUE(stringList("/View/ActiveDragTypes").isEmpty());
}

TEST_F(Drags, TheViewStartsDisabledAndTheApplicationNamesItself) {
    // No unit is plugged in here, so these are the values the layer starts with.
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_FALSE(state("/View/DisableEditor"));
    EXPECT_TRUE(state("/View/EnablePatchlist"));
    EXPECT_TRUE(state("/View/GlobalEQShowSliders"));
    EXPECT_EQ(stringList("/View/SupportedIRFileTypes"), QStringList{"*.wav"});
    EXPECT_EQ(stringList("/View/SupportedPresetFileTypes"), QStringList{"*.vxp"});
    EXPECT_EQ(string("/Application/Name"), "Orvex");
    EXPECT_EQ(string("/Application/VendorName"), "Tarsel");
    EXPECT_EQ(string("/Application/VersionString"), "2.00.1");
    // Kept as made, whatever their range says.
    EXPECT_EQ(value("/Application/VersionV3"), 2);
    EXPECT_EQ(value("/Application/VersionV2"), 0);
    EXPECT_EQ(value("/Application/VersionV1"), 1);
    EXPECT_EQ(value("/Application/VersionV0"), 0);
    const QString about = string("/Application/AboutHtml");
    // Both markers are checked first, because arg() has nothing to replace where one is missing.
    ASSERT_TRUE(about.contains("%1") && about.contains("%2"));
    const QString shown = about.arg(string("/Application/Name"), string("/Application/VersionString"));
    EXPECT_TRUE(shown.contains("Orvex"));
    EXPECT_TRUE(shown.contains("2.00.1"));
    EXPECT_FALSE(shown.contains("%1") || shown.contains("%2"));
    // The pattern matches both http and https links, so the text holds exactly one web link.
    EXPECT_EQ(about.count("href=\"http"), 1);
}

} // namespace
