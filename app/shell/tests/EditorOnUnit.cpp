/*
 * Brings an Editor up against the simulated unit and turns what it emits into data a test can
 * compare. SetUp builds the machine, lets the test prepare the unit, then creates the editor,
 * hooks up the recorders and connects, in that order, so that nothing emitted during the connect
 * is missed. Signals become text lines in the log, while notifications go to m_notes. The name
 * readers bypass the bridge and look at the unit's own state, which makes them an independent
 * check of what the bridge claims to have done. Teardown runs the other way, editor first and
 * machine last.
 */
#include "app/shell/tests/EditorOnUnit.h"

#include "app/shell/EditorConversions.h"
#include "foundation/KxBuffer.h"
#include "librarian/IKxEditorLibrarian.h"
#include "testsupport/app/TestImpulseFile.h"

#include <QCoreApplication>
#include <QThread>

namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

// QString::number keeps six significant digits and drops trailing zeros, so 1/3 becomes
// "0.333333", 0.25 stays "0.25" and 1.0 becomes "1". Expected lines in the tests depend on this
// form.
std::string number(float value) {
    return QString::number(double(value)).toStdString();
}

} // namespace

// The editor is also the context object of each connection, so a signal emitted on the worker
// thread is queued to the editor's thread before the line is added, and the connections end with
// the editor. The lambdas hold a pointer to this log, which therefore has to outlive the editor's
// last signal.
void SignalLog::watch(Editor& editor) {
    QObject::connect(&editor, &Editor::error, &editor, [this](int32_t code, QString message) {
        m_lines.push_back("error " + std::to_string(code) + " " + text(message));
    });
    QObject::connect(&editor, &Editor::irName, &editor, [this](uint32_t index, QString name) {
        m_lines.push_back("irName " + std::to_string(index) + " " + text(name));
    });
    QObject::connect(&editor, &Editor::presetName, &editor,
                     [this](uint32_t setlist, uint32_t preset, QString name) {
                         m_lines.push_back("presetName " + std::to_string(setlist) + " " +
                                           std::to_string(preset) + " " + text(name));
                     });
    QObject::connect(&editor, &Editor::setlistName, &editor, [this](uint32_t setlist, QString name) {
        m_lines.push_back("setlistName " + std::to_string(setlist) + " " + text(name));
    });
    QObject::connect(&editor, &Editor::irNamesLoaded, &editor, [this](QStringList names) {
        // The line carries just the count; the names themselves are kept here. Both list signals
        // write to the same field, so a later list replaces an earlier one.
        lastList = names;
        m_lines.push_back("irNamesLoaded " + std::to_string(names.size()));
    });
    QObject::connect(&editor, &Editor::setlistsNamesLoaded, &editor, [this](QStringList names) {
        lastList = names;
        m_lines.push_back("setlistsNamesLoaded " + std::to_string(names.size()));
    });
    QObject::connect(&editor, &Editor::presetOperationStarted, &editor,
                     [this] { m_lines.push_back("presetOperationStarted"); });
    QObject::connect(&editor, &Editor::presetOperationFinished, &editor,
                     [this] { m_lines.push_back("presetOperationFinished"); });
    QObject::connect(&editor, &Editor::presetOperationProgressChanged, &editor, [this](float progress) {
        m_lines.push_back("presetOperationProgressChanged " + number(progress));
    });
    QObject::connect(&editor, &Editor::iROperationStarted, &editor,
                     [this] { m_lines.push_back("iROperationStarted"); });
    QObject::connect(&editor, &Editor::iROperationFinished, &editor,
                     [this] { m_lines.push_back("iROperationFinished"); });
    QObject::connect(&editor, &Editor::iROperationProgressChanged, &editor, [this](float progress) {
        m_lines.push_back("iROperationProgressChanged " + number(progress));
    });
    QObject::connect(&editor, &Editor::importIRFailed, &editor, [this](uint32_t first, uint32_t end) {
        m_lines.push_back("importIRFailed " + std::to_string(first) + " " + std::to_string(end));
    });
}

// Writes the same line formats as the Editor overload, so expectations read alike for both. When
// the worker lives on the calling thread the connections are direct, and the lines are already
// there when a slot returns, with no event loop needed.
void SignalLog::watch(EditorWorker& worker) {
    QObject::connect(&worker, &EditorWorker::requestCompleted, &worker,
                     [this] { m_lines.push_back("requestCompleted"); });
    QObject::connect(&worker, &EditorWorker::error, &worker, [this](uint32_t code, QString message) {
        // The worker's code is unsigned, so the cast brings back the sign: 4294967292 is logged as
        // -4, matching the signed code of the Editor's signal.
        m_lines.push_back("error " + std::to_string(std::int32_t(code)) + " " + text(message));
    });
    QObject::connect(&worker, &EditorWorker::irName, &worker, [this](uint32_t index, QString name) {
        m_lines.push_back("irName " + std::to_string(index) + " " + text(name));
    });
    QObject::connect(&worker, &EditorWorker::presetName, &worker,
                     [this](uint32_t setlist, uint32_t preset, QString name) {
                         m_lines.push_back("presetName " + std::to_string(setlist) + " " +
                                           std::to_string(preset) + " " + text(name));
                     });
    QObject::connect(&worker, &EditorWorker::setlistName, &worker, [this](uint32_t setlist, QString name) {
        m_lines.push_back("setlistName " + std::to_string(setlist) + " " + text(name));
    });
    QObject::connect(&worker, &EditorWorker::irNamesLoaded, &worker, [this](QStringList names) {
        lastList = names;
        m_lines.push_back("irNamesLoaded " + std::to_string(names.size()));
    });
    QObject::connect(&worker, &EditorWorker::setlistsNamesLoaded, &worker, [this](QStringList names) {
        lastList = names;
        m_lines.push_back("setlistsNamesLoaded " + std::to_string(names.size()));
    });
    QObject::connect(&worker, &EditorWorker::presetOperationStarted, &worker,
                     [this] { m_lines.push_back("presetOperationStarted"); });
    QObject::connect(&worker, &EditorWorker::presetOperationFinished, &worker,
                     [this] { m_lines.push_back("presetOperationFinished"); });
    QObject::connect(&worker, &EditorWorker::presetOperationProgressChanged, &worker, [this](float progress) {
        m_lines.push_back("presetOperationProgressChanged " + number(progress));
    });
    QObject::connect(&worker, &EditorWorker::iROperationStarted, &worker,
                     [this] { m_lines.push_back("iROperationStarted"); });
    QObject::connect(&worker, &EditorWorker::iROperationFinished, &worker,
                     [this] { m_lines.push_back("iROperationFinished"); });
    QObject::connect(&worker, &EditorWorker::iROperationProgressChanged, &worker, [this](float progress) {
        m_lines.push_back("iROperationProgressChanged " + number(progress));
    });
    QObject::connect(&worker, &EditorWorker::importIRFailed, &worker, [this](uint32_t first, uint32_t end) {
        m_lines.push_back("importIRFailed " + std::to_string(first) + " " + std::to_string(end));
    });
}

// The swap empties the log, so the next call returns just the lines added since this one. lastList
// is left as it was.
std::vector<std::string> SignalLog::take() {
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

// A failed ASSERT returns from here at once and may leave m_editor null. GoogleTest still calls
// TearDown in that case, so the teardown path has to cope with a half-built fixture.
void EditorOnUnit::SetUp() {
    m_machine = std::make_unique<EditorTestMachine>(options());
    ASSERT_TRUE(m_machine->ready());
    ASSERT_TRUE(EditorTestMachine::canFollowEventLoop());
    prepareUnit();
    m_editor = std::make_unique<Editor>(QString::fromStdString(m_machine->resources()));
    // Virtual time may move only while the followed threads block in their event loops, so both
    // the bridge's worker thread and the test's own thread are registered before any request is
    // made.
    EditorTestMachine::followEventLoop(m_editor->workerThread());
    EditorTestMachine::followEventLoop(QThread::currentThread());
    m_log.watch(*m_editor);
    // With the editor as context the handler runs on the editor's thread. Comparing the current
    // thread with the application's records that fact in each note, so a test can notice delivery
    // on another thread.
    QObject::connect(
        m_editor.get(), &Editor::edLibNotification, m_editor.get(),
        [this](QString name, bool isMap, QVariant info, QMap<QVariant, QVariant> map) {
            m_notes.push_back(
                {name, isMap, info, map, QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    m_editor->setDeviceInfo(QString::fromStdString(m_machine->udid()), m_machine->deviceId(),
                            m_machine->firmwareVersion());
    // A zero result is not enough to go on: the connection is taken as complete when its
    // notification has come through the event loop.
    ASSERT_EQ(m_machine->connect(m_editor->librarian()), 0);
    ASSERT_TRUE(waitForNote("EdLib_Connect"));
}

// The editor goes first because its librarian is connected to the machine's unit. The error count
// is read after that, so it also covers traffic caused by shutting the editor down.
void EditorOnUnit::TearDown() {
    destroyEditor();
    if (m_machine) {
        EXPECT_EQ(m_machine->protocolErrors(), 0);
    }
    m_machine.reset();
}

void EditorOnUnit::destroyEditor() {
    // The destructor joins the worker thread, outside the platform, while the running request
    // may still need time to move.
    EditorTestMachine::leaveClock();
    // Resetting an empty pointer does nothing, so a test may destroy the editor itself and
    // TearDown can still call this again.
    m_editor.reset();
    EditorTestMachine::joinClock();
}

// Dereferences m_editor on each check, so it must not be used after destroyEditor().
bool EditorOnUnit::waitIdle() {
    return processEventsUntil([this] { return !m_editor->busy(); });
}

// Searches all notes since SetUp, so one that arrived earlier satisfies the wait. To wait for a
// repeat of the same name, count the matches instead.
bool EditorOnUnit::waitForNote(const QString& name) {
    return processEventsUntil([this, name] {
        for (const ReceivedNote& note : m_notes) {
            if (note.name == name) {
                return true;
            }
        }
        return false;
    });
}

// The worker borrows the editor's librarian, so it has to be destroyed before the editor. It logs
// into the same m_log as the editor, and lines from both would be mixed in arrival order.
std::unique_ptr<EditorWorker> EditorOnUnit::directWorker() {
    auto worker = std::make_unique<EditorWorker>(m_editor->librarian());
    worker->setDeviceInfo(m_editor->udid(), m_machine->deviceId(), m_machine->firmwareVersion());
    m_log.watch(*worker);
    return worker;
}

// The index counts from zero, like the positions in the list irNames() returns.
KxString EditorOnUnit::irLocator(int index) const {
    return makeIRLocator(EditorWorker::kLocatorDevice, KxString(m_machine->udid().c_str()), index);
}

KxString EditorOnUnit::presetLocator(int setlist, int preset) const {
    return makePresetLocator(EditorWorker::kLocatorDevice, KxString(m_machine->udid().c_str()), setlist,
                             preset);
}

std::string EditorOnUnit::url(const std::string& name) const {
    return "file://" + m_machine->root() + "/" + name;
}

// The last argument to the file writer depends on the slot, 1000 for index 0 and 6000 for index 5,
// so files made for different slots differ in more than their name. The file stays in the
// machine's root afterwards, where tests also put their exports.
void EditorOnUnit::putIR(int index, const std::string& name) {
    const std::string path = m_machine->root() + "/" + name + ".wav";
    ASSERT_TRUE(writeTestImpulseFile(path, name, 1, 1000 * (index + 1)));
    ASSERT_EQ(m_editor->librarian()->copyObject(KxString(("file://" + path).c_str()), irLocator(index)), 0);
}

// Gives one entry per slot, with "-" for an empty one, so positions in the result equal slot
// indexes.
std::vector<std::string> EditorOnUnit::irNames() {
    std::vector<std::string> names;
    for (const SimUnitState::Ir& ir : m_machine->unit().services().state().irs) {
        names.push_back(ir.filled ? ir.name : "-");
    }
    return names;
}

// Takes one copy of the state, so all names belong to the same moment. The caller must keep
// setlist and count within what the unit holds, as neither is checked.
std::vector<std::string> EditorOnUnit::presetNames(int setlist, int count) {
    const SimUnitState state = m_machine->unit().services().state();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(state.setlists[std::size_t(setlist)].presets[std::size_t(i)].name);
    }
    return names;
}
