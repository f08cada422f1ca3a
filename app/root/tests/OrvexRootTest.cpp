// The root object on the test machine: what it publishes to QML, the fonts, the dialogs through
// their provider, dragged exports and a file request from another instance.

#include "app/controllayer/QStringProperty.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/tests/RootOnMachine.h"
#include "app/shell/dialogs/FileDialogProvider.h"
#include "testsupport/app/EditorEventLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSettings>

namespace {

// Answers each dialog with the next scripted selection and keeps the requests.
class ScriptedDialogs : public FileDialogProvider {
public:
    // The answers are used up from the front, one per dialog. Once none is left, run() returns an
    // empty list, which is also how a test scripts a cancelled dialog.
    explicit ScriptedDialogs(QList<QStringList> answers) : m_answers(std::move(answers)) {}
    QStringList run(const FileDialogRequest& request) override {
        requests->append(request);
        return m_answers.isEmpty() ? QStringList() : m_answers.takeFirst();
    }
    // Shared, because the provider itself is moved into the root: the test keeps this pointer and
    // reads the requests through it.
    std::shared_ptr<QList<FileDialogRequest>> requests = std::make_shared<QList<FileDialogRequest>>();

private:
    QList<QStringList> m_answers;
};

// Adds to the machine fixture what these tests need: scripted dialogs, a way to set string
// properties and a look at the context the QML sees.
class OrvexRoot : public RootOnMachine {
protected:
    // The dialogs answer in turn; the requests they saw.
    std::shared_ptr<QList<FileDialogRequest>> scriptDialogs(QList<QStringList> answers) {
        auto dialogs = std::make_unique<ScriptedDialogs>(std::move(answers));
        // Taken before the move, which leaves dialogs null.
        auto requests = dialogs->requests;
        m_root->setFileDialogProvider(std::move(dialogs));
        return requests;
    }
    void setString(const QString& path, const QString& text) {
        // The path must name a string property, as the result of the cast is used unchecked.
        qobject_cast<QStringProperty*>(property(path))->setString(text);
    }
    QVariant contextProperty(const char* name) const {
        return m_root->engine()->rootContext()->contextProperty(QString::fromLatin1(name));
    }
};

TEST_F(OrvexRoot, PublishesItselfTheVersionAndTheFoldersBesideTheProgram) {
    EXPECT_EQ(contextProperty("ApplicationVersionString").toString(), "Orvex 2.00.1");
    // The context holds plain QObject pointers, so each object is compared by address with the one
    // the root owns or hands out.
    EXPECT_EQ(contextProperty("OrvexScriptRoot").value<QObject*>(), m_root.get());
    EXPECT_EQ(contextProperty("ControlLayer").value<QObject*>(),
              static_cast<QObject*>(m_root->controlLayer()));
    EXPECT_EQ(contextProperty("ModelDefinitions").value<QObject*>(),
              static_cast<QObject*>(m_root->controlLayer()->modelDefinitionsController()));
    EXPECT_EQ(contextProperty("HelpDirPath").toString(),
              "file://" + QCoreApplication::applicationDirPath() + "/help");
    EXPECT_TRUE(QFile::exists(QCoreApplication::applicationDirPath() + "/help/Orvex User Guide.pdf"));
    EXPECT_EQ(Orvex::editorLibraryResourcesPath(),
              QCoreApplication::applicationDirPath() + "/EdLibResources/");
    EXPECT_TRUE(QFile::exists(Orvex::editorLibraryResourcesPath() + "orvex.sym"));
    EXPECT_TRUE(m_root->property("qmlWrapped").toBool());

    QQuickWindow* shown = window();
    EXPECT_EQ(shown->title(), "Orvex");
    EXPECT_EQ(shown->minimumSize(), QSize(920, 400));
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(OrvexRoot, InstallsTheTwelveRobotoFontsAndTakesTenPointsAt96Dpi) {
    const QStringList families = QFontDatabase().families();
    EXPECT_TRUE(families.contains("Roboto")) << families.join(", ").toStdString();
    EXPECT_EQ(QFontDatabase().styles("Roboto").size(), 12)
        << QFontDatabase().styles("Roboto").join(", ").toStdString();
    EXPECT_EQ(QGuiApplication::font().family(), "Roboto");
    EXPECT_EQ(QGuiApplication::font().pointSize(), 10);
    double size = 0;
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "getDpiIndependentFontSize",
                                          Q_RETURN_ARG(double, size), Q_ARG(double, 22)));
    // At 96 dpi the size comes back unscaled: 22 in, 22 out.
    EXPECT_DOUBLE_EQ(size, 22);
}

// Three dialogs in a row share one target property, so each step also shows what the previous one
// left there. The file filter decides which folder preference is used: *.vxp goes with
// PresetsFolder and *.wav with IRsFolder.
TEST_F(OrvexRoot, DialogsOpenAfterTheCallerAndWriteTheChosenFiles) {
    setString("/Preferences/PresetsFolder", "/music/presets");
    setString("/Preferences/IRsFolder", "/music/irs");
    // One answer per dialog in the order they open: a file to save, two files to open, and an
    // empty list for the cancelled one.
    auto requests =
        scriptDialogs({{"/music/new/a_b_c_d.vxp"}, {"/music/cabs/one.wav", "/music/cabs/two.wav"}, {}});

    // The suggested name holds three characters that do not belong in a file name; each becomes an
    // underscore, so "a/b:c?d" reaches the dialog as "a_b_c_d".
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "execSaveFileDialog",
                                          Q_ARG(QString, "Orvex Preset (*.vxp)"), Q_ARG(QString, "a/b:c?d"),
                                          Q_ARG(QString, "/Device/DisableReason")));
    // Queued: nothing has opened when the call returns.
    EXPECT_TRUE(requests->isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return requests->size() == 1; }));
    EXPECT_EQ(requests->at(0).mode, FileDialogRequest::SaveFile);
    EXPECT_EQ(requests->at(0).folder, "/music/presets");
    EXPECT_EQ(requests->at(0).selectedName, "a_b_c_d");
    EXPECT_EQ(string("/Device/DisableReason"), "file:///music/new/a_b_c_d.vxp");
    // The folder of the chosen file replaces the preference, so the next preset dialog would start
    // in /music/new.
    EXPECT_EQ(string("/Preferences/PresetsFolder"), "/music/new");

    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "execOpenFileDialog", Q_ARG(bool, true),
                                          Q_ARG(QString, "Waveform Audio File (*.wav)"),
                                          Q_ARG(QString, "/Device/DisableReason")));
    ASSERT_TRUE(processEventsUntil([&] { return requests->size() == 2; }));
    // The true passed as first argument asks for a dialog that takes several files.
    EXPECT_EQ(requests->at(1).mode, FileDialogRequest::OpenFiles);
    EXPECT_EQ(requests->at(1).folder, "/music/irs");
    // Two files were chosen; the property holds the first of them.
    EXPECT_EQ(string("/Device/DisableReason"), "file:///music/cabs/one.wav");
    EXPECT_EQ(string("/Preferences/IRsFolder"), "/music/cabs");

    // Cancelled: nothing written, no folder remembered.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "execOpenFileDialog", Q_ARG(bool, false),
                                          Q_ARG(QString, "Orvex Preset (*.vxp)"),
                                          Q_ARG(QString, "/Device/DisableReason")));
    ASSERT_TRUE(processEventsUntil([&] { return requests->size() == 3; }));
    EXPECT_EQ(string("/Device/DisableReason"), "file:///music/cabs/one.wav");
    EXPECT_EQ(string("/Preferences/PresetsFolder"), "/music/new");
}

// Both calls only return names, as file URLs in one private folder that lives as long as the root.
TEST_F(OrvexRoot, DraggedExportsAreNamedInAFolderOfThisRunOnly) {
    QUrl preset;
    QUrl ir;
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "getTemporaryPresetFileName",
                                          Q_RETURN_ARG(QUrl, preset), Q_ARG(QString, "Clean Lead")));
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "getTemporaryIRFileName", Q_RETURN_ARG(QUrl, ir),
                                          Q_ARG(QString, "4x12 V30")));
    const QFileInfo presetFile(preset.toLocalFile());
    EXPECT_EQ(presetFile.fileName(), "Clean Lead.vxp");
    EXPECT_EQ(QFileInfo(ir.toLocalFile()).fileName(), "4x12 V30.wav");
    // Presets and impulse responses share the folder, and it is not the common temporary folder
    // itself.
    EXPECT_EQ(QFileInfo(ir.toLocalFile()).absolutePath(), presetFile.absolutePath());
    EXPECT_NE(presetFile.absolutePath(), QDir::tempPath());
    const QFileInfo folder(presetFile.absolutePath());
    EXPECT_TRUE(folder.isDir());
    // The mask picks out the group and other bits; none may be set, so only the owner can enter
    // the folder or list it.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // Kept as text, since the QFileInfo above may hold cached results; the check below asks the
    // file system afresh.
    const QString path = folder.absoluteFilePath();
    // Destroying the root removes the folder. TearDown() resets the pointer again, which does
    // nothing on null.
    m_root.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(OrvexRoot, TheOnlineManualIsAtTheHostOfTheSettings) {
    const auto onlineHelp = [this] {
        QString address;
        EXPECT_TRUE(
            QMetaObject::invokeMethod(m_root.get(), "getOnlineHelpUrl", Q_RETURN_ARG(QString, address)));
        return address;
    };
    // Opens the same store as the root: SetUp() has pointed the user scope at the config folder of
    // this test's machine, so nothing is set yet and the first address is empty.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tarsel", "Orvex");
    EXPECT_EQ(onlineHelp(), "");
    settings.setValue("Help/Host", "manuals.example.test");
    settings.setValue("Help/AppId", "4711");
    // Writes the values out, so that another QSettings object can read them on the next call.
    settings.sync();
    EXPECT_EQ(onlineHelp(), "https://manuals.example.test/dispatch/index.html?page=manuals&appid=4711");
    // A host that carries a path or a query of its own is no host.
    settings.setValue("Help/Host", "evil.example.test/x?page=other");
    settings.sync();
    EXPECT_EQ(onlineHelp(), "");
    settings.setValue("Help/Host", "manuals.example.test");
    // The id is escaped as one query value: "&" becomes %26 and "=" becomes %3D, so "1&page=other"
    // cannot add a second page parameter to the address.
    settings.setValue("Help/AppId", "1&page=other");
    settings.sync();
    EXPECT_EQ(onlineHelp(),
              "https://manuals.example.test/dispatch/index.html?page=manuals&appid=1%26page%3Dother");
}

TEST_F(OrvexRoot, AFileFromAnotherInstanceBringsTheWindowBack) {
    QQuickWindow* shown = window();
    shown->hide();
    ASSERT_FALSE(shown->isVisible());
    // The signal's handler has run by the time the emit returns, so the window is checked without
    // turning the event loop. The test creates no song.vxp: the window has to come back whether or
    // not there is a file to open.
    Q_EMIT m_watcher->openFileRequest(QString::fromStdString(m_machine->root() + "/song.vxp"));
    EXPECT_TRUE(shown->isVisible());
}

} // namespace
