// The root object's library side on the test machine: the two list models it publishes, the
// multi-export dialogs over the real /Library and /IR, and dragged presets and impulse responses
// written through the librarian.

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/StringListPropertyModel.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/IRController.h"
#include "app/controllers/LibraryController.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/tests/RootOnMachine.h"
#include "app/shell/Editor.h"
#include "app/shell/EditorConversions.h"
#include "app/shell/dialogs/FileDialogProvider.h"
#include "foundation/KxBuffer.h"
#include "librarian/IKxEditorLibrarian.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/TestImpulseFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSortFilterProxyModel>

namespace {

// Goes with udid() into the locators the tests build for the unit's slots.
constexpr std::uint32_t kFloorUnit = 0x210001;

// Answers every dialog with the same folder, whatever the request asks for.
class FolderAnswer : public FileDialogProvider {
public:
    explicit FolderAnswer(QString folder) : m_folder(std::move(folder)) {}
    QStringList run(const FileDialogRequest&) override { return {m_folder}; }

private:
    QString m_folder;
};

// Builds the 128 flags of a selection from the slots to select: {0, 1, 4} gives true at 0, 1 and 4
// and false elsewhere. A number outside 0 to 127 selects nothing.
QList<bool> bits(std::initializer_list<int> set) {
    QList<bool> list;
    for (int i = 0; i < 128; ++i) {
        list.append(std::find(set.begin(), set.end(), i) != set.end());
    }
    return list;
}

// Gives the tests the librarian behind the editor, to prepare slots and to read back what the unit
// stores, and an output folder to compare the exported files with it.
class RootLibrary : public RootOnMachine {
protected:
    IKxEditorLibrarian* librarian() const { return m_root->editor()->librarian(); }
    KxString udid() const { return KxString(m_root->editor()->udid().toUtf8().constData()); }
    // Only names the folder. A test that writes there itself, or has a single object exported to
    // it, creates it first.
    QString folder() const { return QString::fromStdString(m_machine->root()) + "/out"; }
    QString url(const QString& name) const { return QUrl::fromLocalFile(folder() + "/" + name).toString(); }
    // A file that is missing or cannot be opened reads as empty.
    QByteArray bytesOf(const QString& name) const {
        QFile file(folder() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray bytesOf(const KxBuffer& buffer) {
        return QByteArray(reinterpret_cast<const char*>(buffer.data()), int(buffer.length()));
    }
    // A preset file as written, but for the time of writing it carries: two writes of one preset
    // a second apart differ only there.
    static QJsonObject contentOf(const QByteArray& file) {
        QJsonObject preset = QJsonDocument::fromJson(file).object();
        QJsonObject data = preset.value("data").toObject();
        QJsonObject meta = data.value("meta").toObject();
        // Data that is no JSON object ends here too, as looking up a key in an empty object gives
        // another empty one.
        if (!meta.contains("modifieddate")) {
            return QJsonObject();
        }
        meta.remove("modifieddate");
        // value() returned copies, so the changed parts are put back from the inside out.
        data.insert("meta", meta);
        preset.insert("data", data);
        return preset;
    }
    QStringListProperty* list(const char* path) const {
        return qobject_cast<QStringListProperty*>(property(QLatin1String(path)));
    }
    // Events run for 200 ms first, so that requests still on their way can reach the editor; an
    // idle check made at once could pass before they are queued. Then both the running request and
    // the queue must be done.
    bool settle() {
        processEventsFor(200);
        Editor* editor = m_root->editor();
        return processEventsUntil([editor] { return !editor->busy() && editor->queuedRequests() == 0; });
    }
};

TEST_F(RootLibrary, TheMultiExportsNameTheFilesFromTheListsAndSkipEmptySlots) {
    ASSERT_TRUE(connectUnit());
    ASSERT_TRUE(settle());
    EXPECT_NE(m_root->engine()->rootContext()->contextProperty("IRModel").value<QObject*>(), nullptr);
    EXPECT_EQ(m_root->engine()->rootContext()->contextProperty("SelectedSetListModel").value<QObject*>(),
              static_cast<QObject*>(m_root->controlLayer()->libraryController()->selectedSetListModel()));
    m_root->setFileDialogProvider(std::make_unique<FolderAnswer>(folder()));
    // The names as the list shows them; the export itself is the controller's.
    auto* names = list("/Library/SelectedSetlist");
    // Two presets get the same name, to show that the second file is numbered and does not replace
    // the first.
    names->setStringAt(0, "Clean");
    names->setStringAt(1, "Clean");
    names->setStringAt(2, "Lead");
    qobject_cast<BitsetProperty*>(property("/Library/SelectedPresets"))->setBitset(bits({0, 1, 2}));
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "execSavePresetsDialog"));
    // QDir::count() includes "." and "..", so three files make 5. The folder need not exist yet:
    // until it does, the count is not 5.
    ASSERT_TRUE(processEventsUntil([this] { return QDir(folder()).count() == 5; }));
    // A file can be listed before its content is complete, so the editor must be idle before the
    // files are read.
    ASSERT_TRUE(settle());
    // Sorted by name, "Clean (1).vxp" comes first, because a space sorts before a dot.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files, QDir::Name),
              (QStringList{"Clean (1).vxp", "Clean.vxp", "Lead.vxp"}));
    for (const char* file : {"Clean.vxp", "Clean (1).vxp", "Lead.vxp"}) {
        EXPECT_FALSE(bytesOf(file).isEmpty()) << file;
    }

    // Slots 0 and 1 are empty on a new unit: only the filled one is exported.
    const std::string source = m_machine->root() + "/Room.wav";
    ASSERT_TRUE(writeTestImpulseFile(source, "Room", 1, 500));
    // Fills slot 4 through the librarian, without the root. The list learns of it later, hence the
    // wait for the name below.
    ASSERT_EQ(
        librarian()->copyObject(KxString(("file://" + source).c_str()), makeIRLocator(kFloorUnit, udid(), 4)),
        0);
    auto* irs = list("/IR/IRs");
    ASSERT_TRUE(processEventsUntil([irs] { return irs->stringAt(4) == "Room"; }));
    ASSERT_EQ(irs->stringAt(0), "<EMPTY>");
    // Selects the empty slots 0 and 1 along with the filled slot 4.
    qobject_cast<BitsetProperty*>(property("/IR/SelectedIRs"))->setBitset(bits({0, 1, 4}));
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "execSaveIRsDialog"));
    ASSERT_TRUE(processEventsUntil([this] { return QFileInfo::exists(folder() + "/Room.wav"); }));
    ASSERT_TRUE(settle());
    // The three presets from before and Room.wav; a file for an empty slot would make it more.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files, QDir::Name).size(), 4);
    // Skipping the empty slots leaves no message in the status text.
    EXPECT_EQ(string("/Status/Text"), "");
}

// Exporting the current preset must take the edit buffer and change neither the stored preset nor
// the modified mark. The expected contents are read straight from the librarian and compared
// without their time of writing.
TEST_F(RootLibrary, ADraggedCurrentPresetCarriesTheEditBufferAndTheUnitKeepsItsOwn) {
    ASSERT_TRUE(connectUnit());
    ASSERT_TRUE(settle());
    QDir().mkpath(folder());
    KxString current;
    ASSERT_GE(librarian()->currentPresetLocator(current), 0);
    std::uint32_t setlist = 0;
    std::uint32_t preset = 0;
    ASSERT_TRUE(parsePresetLocator(current, setlist, preset));
    // The stored preset as it is before the export, to compare with storedAfter.
    KxBuffer storedBefore;
    ASSERT_GE(librarian()->exportObject(current, storedBefore), 0);
    // Marks the buffer as modified, so that the test can see whether the export clears the mark.
    librarian()->setEditBufferModified(true);
    KxBuffer editBuffer;
    ASSERT_GE(librarian()->saveEditBufferToBuffer(editBuffer), 0);

    bool written = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "exportPreset", Q_RETURN_ARG(bool, written),
                                          Q_ARG(int, int(setlist)), Q_ARG(int, int(preset)),
                                          Q_ARG(QString, url("current.vxp"))));
    EXPECT_TRUE(written);
    EXPECT_EQ(contentOf(bytesOf("current.vxp")), contentOf(bytesOf(editBuffer)));
    KxBuffer storedAfter;
    ASSERT_GE(librarian()->exportObject(current, storedAfter), 0);
    EXPECT_EQ(contentOf(bytesOf(storedAfter)), contentOf(bytesOf(storedBefore)));
    EXPECT_TRUE(librarian()->isEditBufferModified());

    // Another preset comes from the unit as stored.
    const KxString other = makePresetLocator(kFloorUnit, udid(), int(setlist), int(preset) + 1);
    KxBuffer otherStored;
    ASSERT_GE(librarian()->exportObject(other, otherStored), 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "exportPreset", Q_RETURN_ARG(bool, written),
                                          Q_ARG(int, int(setlist)), Q_ARG(int, int(preset) + 1),
                                          Q_ARG(QString, url("other.vxp"))));
    EXPECT_TRUE(written);
    EXPECT_EQ(contentOf(bytesOf("other.vxp")), contentOf(bytesOf(otherStored)));
}

// The export is asked for by row, not by slot. Sorting puts slot 7 at row 0, so an export that
// took the row for a slot would pick slot 0 and fail the comparison.
TEST_F(RootLibrary, ADraggedImpulseResponseIsTheSlotShownAtTheRow) {
    ASSERT_TRUE(connectUnit());
    ASSERT_TRUE(settle());
    QDir().mkpath(folder());
    const std::string source = folder().toStdString() + "/cab.wav";
    ASSERT_TRUE(writeTestImpulseFile(source, "cab", 1, 700));
    const KxString slot7 = makeIRLocator(kFloorUnit, udid(), 7);
    ASSERT_EQ(librarian()->copyObject(KxString(("file://" + source).c_str()), slot7), 0);
    IRController* ir = m_root->controlLayer()->irController();
    ASSERT_TRUE(processEventsUntil([this] { return list("/IR/IRs")->stringAt(7) == "cab"; }));
    // The model must hold all 128 rows before the sort, or row 0 could not be relied on.
    ASSERT_TRUE(processEventsUntil([ir] { return ir->sortedModel()->rowCount() == 128; }));
    // Descending by name, "cab" comes before every "<EMPTY>".
    qobject_cast<TwoStateProperty*>(property("/IR/SortByName"))->setState(true);
    ASSERT_EQ(ir->slotOfRow(0), 7);

    bool written = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "exportIR", Q_RETURN_ARG(bool, written),
                                          Q_ARG(int, 0), Q_ARG(QString, url("dragged.wav"))));
    EXPECT_TRUE(written);
    KxBuffer stored;
    ASSERT_GE(librarian()->exportObject(slot7, stored), 0);
    // Compared byte for byte with the unit's own copy, unlike the presets, which carry a time of
    // writing.
    EXPECT_EQ(bytesOf("dragged.wav"), bytesOf(stored));
    // The rows run from 0 to 127, so 128 is the first one outside and the export reports false.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_root.get(), "exportIR", Q_RETURN_ARG(bool, written),
                                          Q_ARG(int, 128), Q_ARG(QString, url("outside.wav"))));
    EXPECT_FALSE(written);
}

} // namespace
