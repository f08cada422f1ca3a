// The root object's dialogs over a property tree of small controllers, with scripted answers.

#include "app/shell/dialogs/OrvexFileDialogs.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/Controller.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/shell/dialogs/FileDialogProvider.h"
#include "testsupport/KxTestFolder.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// A bare tree node that gives its properties a path such as "/Library/ImportFile". It ignores
// changes, since the tests read the properties directly.
class PropertiesController : public Controller {
public:
    PropertiesController(const QString& name, ControlLayer* layer, NormalizationAlgorithmFactory* factory)
        : Controller(name, layer, factory, nullptr, layer) {}
    void onPropertyChanged() override {}
};

// Stands in for the user: it records each request and gives the scripted answers in order. Once
// they are used up, it answers with an empty list, which counts as a cancelled dialog.
class ScriptedDialogs : public FileDialogProvider {
public:
    QStringList run(const FileDialogRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) {
            return {};
        }
        // Copied out first, because pop_front destroys the element.
        QStringList answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<FileDialogRequest> requests;
    std::deque<QStringList> answers;
};

// Builds the three branches of the property tree that the dialogs address by fixed paths, plus
// ImportFile and ImportFiles as targets for opening and saving. The order of the members matters:
// the factory comes before the layer that is given its address, and the layer and the script come
// before the subject that points to them.
class OrvexFileDialogsTest : public ::testing::Test {
protected:
    OrvexFileDialogsTest() : m_layer(&m_factory) {
        m_root = QString::fromStdString(m_folder.host());
        auto* preferences = new PropertiesController("Preferences", &m_layer, &m_factory);
        for (const char* name : {"SetlistsFolder", "BundlesFolder", "PresetsFolder", "IRsFolder"}) {
            // Each folder property starts with a value of its own, such as "start-IRsFolder" under
            // the test folder, so a request shows which property it was read from.
            new QStringProperty(name, m_root + "/start-" + name, true, 0, &m_factory, nullptr, preferences);
        }
        auto* library = new PropertiesController("Library", &m_layer, &m_factory);
        m_selectedPresets = new BitsetProperty("SelectedPresets", {}, &m_factory, nullptr, library);
        m_presetNames = new QStringListProperty("SelectedSetlist", {}, &m_factory, nullptr, library);
        m_exportPresets = new QStringListProperty("ExportPresets", {}, &m_factory, nullptr, library);
        m_fileName = new QStringProperty("ImportFile", "", true, 0, &m_factory, nullptr, library);
        m_fileNames = new QStringListProperty("ImportFiles", {}, &m_factory, nullptr, library);
        auto* ir = new PropertiesController("IR", &m_layer, &m_factory);
        m_selectedIRs = new BitsetProperty("SelectedIRs", {}, &m_factory, nullptr, ir);
        m_irNames = new QStringListProperty("IRs", {}, &m_factory, nullptr, ir);
        m_exportIRs = new QStringListProperty("ExportIRs", {}, &m_factory, nullptr, ir);
    }

    // The cast is not checked, so the name must be one of the four folder properties made in the
    // constructor.
    QString folderProperty(const QString& name) {
        return qobject_cast<QStringProperty*>(m_layer.getProperty("/Preferences/" + name))->string();
    }
    static QString url(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

    KxTestFolder m_folder;
    QString m_root;
    NormalizationAlgorithmFactory m_factory;
    ControlLayer m_layer;
    ScriptedDialogs m_dialogs;
    OrvexFileDialogs m_subject{&m_layer, &m_dialogs};
    BitsetProperty* m_selectedPresets;
    QStringListProperty* m_presetNames;
    QStringListProperty* m_exportPresets;
    QStringProperty* m_fileName;
    QStringListProperty* m_fileNames;
    BitsetProperty* m_selectedIRs;
    QStringListProperty* m_irNames;
    QStringListProperty* m_exportIRs;
};

TEST_F(OrvexFileDialogsTest, TheNameFilterChoosesTheStartFolder) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Orvex Preset (*.vxp)", "PresetsFolder"},
        {"Waveform Audio File (*.wav)", "IRsFolder"},
        {"Orvex Setlist (*.vxs)", "SetlistsFolder"},
        {"Orvex Bundle (*.vxb)", "BundlesFolder"},
        // The first match in the order setlist, bundle, preset wins; the test is case-sensitive.
        {"All (*.vxp *.vxs)", "SetlistsFolder"},
        {"Preset (*.VXP)", "IRsFolder"},
    };
    // No answers are scripted, so each dialog is cancelled. The start folders therefore stay as
    // built and the cases do not affect each other.
    for (const auto& [filter, folder] : cases) {
        EXPECT_EQ(OrvexFileDialogs::folderPropertyPath(filter), "/Preferences/" + folder)
            << filter.toStdString();
        // Checks the same mapping through a real request, where the folder is the value of the
        // property and not its path.
        m_subject.openFiles(false, filter, "/Library/ImportFile");
        ASSERT_FALSE(m_dialogs.requests.empty());
        EXPECT_EQ(m_dialogs.requests.back().folder, m_root + "/start-" + folder) << filter.toStdString();
        EXPECT_EQ(m_dialogs.requests.back().nameFilter, filter);
    }
    // Every one was cancelled: nothing written.
    EXPECT_TRUE(m_fileName->string().isEmpty());
}

TEST_F(OrvexFileDialogsTest, OpenWritesUrlsAndRemembersTheFolder) {
    // One answer for each of the three calls below. The first holds files from two folders, to
    // show that the first file's folder is the one remembered.
    m_dialogs.answers = {
        {m_root + "/in/a.vxp", m_root + "/other/b.vxp"}, {m_root + "/in2/c.vxp"}, {m_root + "/x/y.vxp"}};
    m_subject.openFiles(true, "Orvex Preset (*.vxp)", "/Library/ImportFiles");
    EXPECT_EQ(m_dialogs.requests.back().mode, FileDialogRequest::OpenFiles);
    EXPECT_EQ(m_fileNames->stringList(),
              (QStringList{url(m_root + "/in/a.vxp"), url(m_root + "/other/b.vxp")}));
    // Checks the literal scheme, since url() uses the same conversion as the code under test and
    // would not show a change to plain paths.
    EXPECT_TRUE(m_fileNames->stringList().first().startsWith("file:///"));
    EXPECT_EQ(folderProperty("PresetsFolder"), m_root + "/in");

    m_subject.openFiles(false, "Orvex Preset (*.vxp)", "/Library/ImportFile");
    EXPECT_EQ(m_dialogs.requests.back().mode, FileDialogRequest::OpenFile);
    // The second dialog starts in the folder that the first one stored.
    EXPECT_EQ(m_dialogs.requests.back().folder, m_root + "/in");
    EXPECT_EQ(m_fileName->string(), url(m_root + "/in2/c.vxp"));
    EXPECT_EQ(folderProperty("PresetsFolder"), m_root + "/in2");

    // No such property: nothing written and no folder remembered.
    m_subject.openFiles(false, "Orvex Preset (*.vxp)", "/Library/Nothing");
    // The third answer was accepted in "/x", yet the folder of the second remains.
    EXPECT_EQ(folderProperty("PresetsFolder"), m_root + "/in2");
}

TEST_F(OrvexFileDialogsTest, SavePreselectsTheCleanedName) {
    EXPECT_EQ(OrvexFileDialogs::cleanedFileName("a/b:c?d"), "a_b_c_d");
    // Five replaced characters give five underscores; the "x" is kept.
    EXPECT_EQ(OrvexFileDialogs::cleanedFileName("*\"<>|x"), "_____x");
    m_dialogs.answers = {{m_root + "/out/a_b_c_d.vxs"}};
    m_subject.saveFile("Orvex Setlist (*.vxs)", "a/b:c?d", "/Library/ImportFile");
    EXPECT_EQ(m_dialogs.requests.back().mode, FileDialogRequest::SaveFile);
    // The cleaned name goes only into the request. What is stored comes from the dialog's answer,
    // which the script sets separately.
    EXPECT_EQ(m_dialogs.requests.back().selectedName, "a_b_c_d");
    EXPECT_EQ(m_fileName->string(), url(m_root + "/out/a_b_c_d.vxs"));
    EXPECT_EQ(folderProperty("SetlistsFolder"), m_root + "/out");
}

TEST_F(OrvexFileDialogsTest, PresetExportNamesEachSelectedPresetOnce) {
    m_presetNames->setStringList({"Clean", "Skipped", "Clean", "Lead", "../Escape"});
    // Paired with the names by index: "Skipped" at index 1 is off, and both entries named "Clean",
    // at 0 and 2, are on.
    m_selectedPresets->setBitset({true, false, true, true, true});
    // Two levels below the test folder, so the export has to create the parent as well.
    const QString chosen = m_root + "/export/new";
    m_dialogs.answers = {{chosen}};
    m_subject.savePresets();
    EXPECT_EQ(m_dialogs.requests.back().mode, FileDialogRequest::Folder);
    EXPECT_EQ(m_dialogs.requests.back().folder, m_root + "/start-PresetsFolder");
    EXPECT_TRUE(QDir(chosen).exists());
    // The order follows the list of names. The second "Clean" gets " (1)" because the first
    // already took the plain URL, and the "/" in "../Escape" becomes an underscore, which keeps
    // the file inside the chosen folder.
    EXPECT_EQ(m_exportPresets->stringList(),
              (QStringList{url(chosen + "/Clean.vxp"), url(chosen + "/Clean (1).vxp"),
                           url(chosen + "/Lead.vxp"), url(chosen + "/.._Escape.vxp")}));
    // The parent of "export/new" is remembered, not the new folder itself.
    EXPECT_EQ(folderProperty("PresetsFolder"), m_root + "/export");
}

TEST_F(OrvexFileDialogsTest, IRExportSkipsEmptySlots) {
    m_irNames->setStringList({"Room", "<EMPTY>", "Room", "Hall"});
    // Index 1 is selected but holds the empty-slot text, and index 3 has a name but is not
    // selected, so each is left out for a different reason. The two "Room" entries remain.
    m_selectedIRs->setBitset({true, true, true, false});
    const QString chosen = m_root + "/irs";
    m_dialogs.answers = {{chosen}};
    m_subject.saveIRs();
    EXPECT_EQ(m_exportIRs->stringList(),
              (QStringList{url(chosen + "/Room.wav"), url(chosen + "/Room (1).wav")}));
    // The chosen folder lies directly in the test folder, so its parent is the test folder.
    EXPECT_EQ(folderProperty("IRsFolder"), m_root);
}

TEST_F(OrvexFileDialogsTest, AnExportFolderThatCannotBeMadeExportsNothing) {
    m_presetNames->setStringList({"Clean"});
    m_selectedPresets->setBitset({true});
    {
        // A regular file where a parent folder is needed makes mkpath fail. The block closes the
        // file, which stays on disk for the export to run into.
        QFile blocker(m_root + "/file");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    m_dialogs.answers = {{m_root + "/file/sub"}};
    m_subject.savePresets();
    EXPECT_TRUE(m_exportPresets->stringList().isEmpty());
    // The folder property still holds its first value, as the export stopped before writing
    // anything.
    EXPECT_EQ(folderProperty("PresetsFolder"), m_root + "/start-PresetsFolder");
    // A cancelled dialog does nothing either.
    m_subject.savePresets();
    // The only answer went to the first call, so the second one got an empty list.
    EXPECT_TRUE(m_exportPresets->stringList().isEmpty());
}

} // namespace
