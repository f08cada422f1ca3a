// Qt Quick tests of the main window over the real control layer, the Editor bridge and the
// root object on the test machine, with the floor unit connected before the first case.

#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/Orvex.h"
#include "app/shell/Editor.h"
#include "app/shell/FileOpenRequestWatcher.h"
#include "app/shell/dialogs/FileDialogProvider.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QStyleHints>
#include <QThread>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr std::uint64_t kStartBoundMs = 60000;

} // namespace

// The cases' waits on the machine's virtual time: QML's own waits sleep on the wall clock while the
// GUI thread holds the virtual one, so the bridge's worker would never move.
class MachineTime : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE bool until(QJSValue condition, int boundMs) {
        return processEventsUntil([&condition] { return condition.call().toBool(); }, std::uint64_t(boundMs));
    }
    Q_INVOKABLE void pass(int ms) { processEventsFor(std::uint64_t(ms)); }
};

// Where the cases save their pictures: the build's screens folder.
class TestSupport : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE QString screenshotFolder() const {
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        return QStringLiteral(KX_SCREENSHOT_DIR);
    }
};

// The file dialogs the views open, answered as cancelled; the cases read what was asked.
class DialogRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY asked)
    Q_PROPERTY(QString nameFilter READ nameFilter NOTIFY asked)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY asked)
    Q_PROPERTY(bool multiple READ multiple NOTIFY asked)

public:
    int count() const { return m_count; }
    QString nameFilter() const { return m_last.nameFilter; }
    QString selectedName() const { return m_last.selectedName; }
    bool multiple() const { return m_last.mode == FileDialogRequest::OpenFiles; }
    void record(const FileDialogRequest& request) {
        m_last = request;
        ++m_count;
        Q_EMIT asked();
    }

Q_SIGNALS:
    void asked();

private:
    int m_count = 0;
    FileDialogRequest m_last;
};

class RecordedDialogs : public FileDialogProvider {
public:
    explicit RecordedDialogs(DialogRecorder* recorder) : m_recorder(recorder) {}
    QStringList run(const FileDialogRequest& request) override {
        m_recorder->record(request);
        return {};
    }

private:
    DialogRecorder* m_recorder;
};

// Pictures of an item for people to look at. The software scene graph on the offscreen platform
// grabs nothing from the window; its screen holds the window's last frame.
class ItemPictures : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE bool save(QQuickItem* item, const QString& name) {
        QQuickWindow* window = item != nullptr ? item->window() : nullptr;
        if (window == nullptr || window->screen() == nullptr) {
            return false;
        }
        const QImage frame = window->screen()->grabWindow(window->winId()).toImage();
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal ratio = frame.devicePixelRatio();
        const QImage picture = frame.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toRect());
        return !picture.isNull() && QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR)) &&
               picture.save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name);
    }
};

class MainWindowSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() {
        EditorTestMachine::Options options;
        options.unit = false;
        m_machine = std::make_unique<EditorTestMachine>(options);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_machine->root() + "/config"));
        EditorTestMachine::followEventLoop(QThread::currentThread());
        // Short, so that the cases can wait past it for a slow second click, and long enough that
        // two quick clicks stay quick on a loaded machine.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(400);
        m_watcher = std::make_unique<FileOpenRequestWatcher>();
        m_root = std::make_unique<Orvex>(m_watcher.get());
        m_root->setFileDialogProvider(std::make_unique<RecordedDialogs>(&m_dialogs));
        EditorTestMachine::followEventLoop(m_root->editor()->workerThread());
        // The cases make their own windows from the same file.
        qDeleteAll(m_root->engine()->rootObjects());
        const bool connected =
            m_machine->plugUnit("QS0001") != 0 &&
            processEventsUntil(
                [this] {
                    auto* state = qobject_cast<TwoStateProperty*>(
                        m_root->controlLayer()->getProperty(QStringLiteral("/Device/IsDeviceConnected")));
                    return state != nullptr && state->state();
                },
                kStartBoundMs);
        if (!connected) {
            std::fprintf(stderr, "the unit did not connect\n");
            std::abort();
        }
        // The lists have their names before the first case.
        auto* names = qobject_cast<QStringListProperty*>(
            m_root->controlLayer()->getProperty(QStringLiteral("/Library/SelectedSetlist")));
        if (names == nullptr ||
            !processEventsUntil([names] { return names->stringAt(127) != "<UNKNOWN>"; }, kStartBoundMs)) {
            std::fprintf(stderr, "the unit's names did not arrive\n");
            std::abort();
        }
        // The test library calls exit() on an option it does not know, after this point and
        // without cleanupTestCase: the root must leave while the machine it runs on still stands.
        s_live = this;
        std::atexit([] {
            if (s_live != nullptr) {
                s_live->release();
            }
        });
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        QQmlContext* source = m_root->engine()->rootContext();
        for (const char* name :
             {"OrvexScriptRoot", "ApplicationVersionString", "HelpDirPath", "ControlLayer", "IRModel",
              "SelectedSetListModel", "ModelDefinitions", "SignalFlowScriptRoot", "CategoriesModel",
              "ProcessorsModel", "ModelsModel", "SecondaryModelsModel"}) {
            engine->rootContext()->setContextProperty(QString::fromLatin1(name),
                                                      source->contextProperty(QString::fromLatin1(name)));
        }
        engine->rootContext()->setContextProperty(QStringLiteral("MachineTime"), &m_time);
        engine->rootContext()->setContextProperty(QStringLiteral("FileDialogs"), &m_dialogs);
        engine->rootContext()->setContextProperty(QStringLiteral("Pictures"), &m_pictures);
        QDir().mkpath(QString::fromUtf8(KX_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("ScreenshotDir"),
                                                  QString::fromUtf8(KX_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("TestSupport"), &m_support);
    }
    void cleanupTestCase() { release(); }

public:
    ~MainWindowSetup() override {
        release();
        s_live = nullptr;
    }

private:
    void release() {
        if (m_root == nullptr) {
            return;
        }
        // The device center joins its threads, which may need time to move.
        EditorTestMachine::leaveClock();
        m_root.reset();
        EditorTestMachine::joinClock();
        m_watcher.reset();
        m_machine.reset();
    }

private:
    static inline MainWindowSetup* s_live = nullptr;
    MachineTime m_time;
    TestSupport m_support;
    DialogRecorder m_dialogs;
    ItemPictures m_pictures;
    std::unique_ptr<EditorTestMachine> m_machine;
    std::unique_ptr<FileOpenRequestWatcher> m_watcher;
    std::unique_ptr<Orvex> m_root;
};

int main(int argc, char** argv) {
    // The unix dispatcher: the test machine follows the event loops on virtual time.
    qputenv("QT_NO_GLIB", "1");
    QApplication application(argc, argv);
    MainWindowSetup setup;
    return quick_test_main_with_setup(argc, argv, "orvexmainwindow", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "MainWindowQuickTest.moc"
