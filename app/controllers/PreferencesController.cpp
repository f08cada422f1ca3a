/*
 * Fills the preference properties from their different stores and brings changes back by two
 * routes. Changes to preset numbering and stereo import go to the librarian at once through
 * onPropertyChanged, while folders and window geometry are held in the properties and written only
 * by the destructor. The constructor and destructor open the same settings file and enter a group
 * named after this object, so the keys used in both must stay alike. Preset numbering starts at 0
 * and takes the unit's value on connection or when the unit reports a change.
 */
#include "app/controllers/PreferencesController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/shell/Editor.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

constexpr int kStereoOption = 1;
constexpr int kDefaultWidth = 920;
constexpr int kHeightWithoutScreen = 600;
const char kPresetNumbering[] = "PresetNumbering";
// The order matters: the constructor pairs these by index with its array of folder properties, and
// the names also form the settings keys.
const char* const kFolders[] = {"Presets", "Setlists", "Bundles", "IRs"};

// The caller owns the result. Both callers hold it in a unique_ptr, and its destruction writes
// pending changes to the file.
QSettings* openSettings() {
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarsel"),
                         QStringLiteral("Orvex"));
}

// Gives the full usable height of the first screen. The cast fails when the application object is
// not a GUI one, and screens() is asked only after that test.
int defaultHeight() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr || QGuiApplication::screens().isEmpty()) {
        return kHeightWithoutScreen;
    }
    const QRect area = QGuiApplication::screens().first()->availableGeometry();
    // QRect::bottom() is top plus height minus 1, hence the added 1: a height of 1040 from top 0
    // has bottom 1039 and gives 1040 again.
    return area.bottom() - area.top() + 1;
}

} // namespace

QString PreferencesController::baseFolder() {
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString separator = QDir::separator();
    const QString documentsFolder = documents.isEmpty() ? QString() : documents.first();
    return documentsFolder + separator + QStringLiteral("Tarsel") + separator + QStringLiteral("Tones") +
           separator + QStringLiteral("Orvex") + separator;
}

PreferencesController::PreferencesController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                             QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    const QString base = baseFolder();
    // mkpath also creates missing parents and leaves existing folders alone, so this can run at
    // every start.
    for (const char* folder : kFolders) {
        QDir().mkpath(base + QLatin1String(folder));
    }

    // The value is an index into the two texts: 0 shows 01A-32D and 1 shows 000-127.
    m_presetNumbering = createIntPropertyWithStrings(
        QStringLiteral("PresetNumbering"), 0, 0, 1, OrvexController::tr("Preset Numbering Format"),
        {OrvexController::tr("01A-32D"), OrvexController::tr("000-127")});

    // Stays 0, "Take Left Channel", when there is no librarian or it cannot give the option.
    int stereo = 0;
    IKxEditorLibrarian* librarian = editor != nullptr ? editor->librarian() : nullptr;
    KxVariant option;
    if (librarian != nullptr && librarian->getInfo(kStereoOption, option) >= 0) {
        stereo = option.toInt32();
    }
    m_stereoWavToMono = createIntPropertyWithStrings(
        QStringLiteral("StereWavToMono"), stereo, 0, 2, OrvexController::tr("Stereo IR Import"),
        {OrvexController::tr("Take Left Channel"), OrvexController::tr("Take Right Channel"),
         OrvexController::tr("Mix both Channels")});

    std::unique_ptr<QSettings> settings(openSettings());
    settings->beginGroup(objectName());
    QStringProperty** folderProperties[] = {&m_presetsFolder, &m_setlistsFolder, &m_bundlesFolder,
                                            &m_irsFolder};
    // For i = 1 the name "Setlists" gives the key "SetlistsFolder", the default base folder plus
    // "Setlists", and the property m_setlistsFolder. The key is also the property's name.
    for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(kFolders[i]) + QLatin1String("Folder");
        QString stored = settings->value(key, QString()).toString();
        // An empty stored text counts as missing, so a folder saved as empty returns to its
        // default at the next start.
        if (stored.isEmpty()) {
            stored = base + QLatin1String(kFolders[i]);
        }
        *folderProperties[i] = createStringProperty(key, stored, true, 32767);
    }
    constexpr int kMost = 2147483647;
    m_mainWindowX = createIntProperty(QStringLiteral("MainWindowX"),
                                      settings->value(QStringLiteral("MainWindowX"), 0).toInt(), 0, kMost);
    m_mainWindowY = createIntProperty(QStringLiteral("MainWindowY"),
                                      settings->value(QStringLiteral("MainWindowY"), 0).toInt(), 0, kMost);
    // The settings key differs from the property's name here; the destructor writes the same
    // longer key, and a change to one side alone would lose the saved width.
    m_mainWindowWidth = createIntProperty(
        QStringLiteral("MainWindowWidth"),
        settings->value(QStringLiteral("MainWindowWidthEditorEnabled"), kDefaultWidth).toInt(), 0, kMost);
    m_mainWindowHeight = createIntProperty(
        QStringLiteral("MainWindowHeight"),
        settings->value(QStringLiteral("MainWindowHeight"), defaultHeight()).toInt(), 0, kMost);
}

// Saves the values as they stand at destruction, so the folder and geometry properties must still
// exist here. A run that ends without this destructor keeps the previously saved values.
PreferencesController::~PreferencesController() {
    std::unique_ptr<QSettings> settings(openSettings());
    settings->beginGroup(objectName());
    settings->setValue(QStringLiteral("PresetsFolder"), m_presetsFolder->string());
    settings->setValue(QStringLiteral("SetlistsFolder"), m_setlistsFolder->string());
    settings->setValue(QStringLiteral("BundlesFolder"), m_bundlesFolder->string());
    settings->setValue(QStringLiteral("IRsFolder"), m_irsFolder->string());
    settings->setValue(QStringLiteral("MainWindowX"), m_mainWindowX->value());
    settings->setValue(QStringLiteral("MainWindowY"), m_mainWindowY->value());
    settings->setValue(QStringLiteral("MainWindowWidthEditorEnabled"), m_mainWindowWidth->value());
    settings->setValue(QStringLiteral("MainWindowHeight"), m_mainWindowHeight->value());
}

// Tells the properties apart by sender(). Changes to folders and geometry match neither branch and
// wait for the destructor.
void PreferencesController::onPropertyChanged() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    if (sender() == m_stereoWavToMono) {
        librarian->setOption(kStereoOption, KxVariant(std::int32_t(m_stereoWavToMono->value())));
    } else if (sender() == m_presetNumbering) {
        librarian->setDeviceSetting(KxVariant(kPresetNumbering),
                                    KxVariant(std::uint32_t(m_presetNumbering->value())));
    }
}

void PreferencesController::onEdLibNotification(QString name, bool, QVariant,
                                                QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EdLib_Connect")) {
        IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
        KxVariant value;
        if (librarian == nullptr || librarian->getDeviceSetting(KxVariant(kPresetNumbering), value) < 0) {
            // Without a readable device setting the numbering falls back to 0 and does not keep
            // the value of an earlier connection.
            value = KxVariant(std::int32_t(0));
        }
        m_presetNumbering->setValue(value.toInt32());
    } else if (name == QLatin1String("Device_SettingChanged")) {
        const QString setting = infoMap.value(QStringLiteral("setting")).toString();
        const bool onDevice = infoMap.value(QStringLiteral("onDevice")).toBool();
        // Only changes flagged as made on the device are taken; a missing flag reads as false.
        if (setting == QLatin1String(kPresetNumbering) && onDevice) {
            m_presetNumbering->setValue(infoMap.value(QStringLiteral("value")).toInt());
        }
    }
}
