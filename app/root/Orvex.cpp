/*
 * Builds the program around one QObject and hands it to QML. The constructor registers types and
 * fonts, makes the editor, the factory, the control layer on top of both and the dialogs, and
 * publishes controllers and models as context properties before it loads the main window. The
 * destructor takes these objects down with QML first. In between, control comes from QML: dialog
 * requests are queued and run later through m_dialogs, while exports build a locator and go
 * through the editor's librarian, where a negative result means failure.
 */
#include "app/root/Orvex.h"

#include "app/common/ApplicationFonts.h"
#include "app/common/ShellSupport.h"
#include "app/controllayer/ControlLayerTypes.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/OrvexPropertyFlagsHolder.h"
#include "app/controllayer/StringListPropertyModel.h"
#include "app/controllayer/UndoManager.h"
#include "app/controllers/CategoriesModel.h"
#include "app/controllers/IRController.h"
#include "app/controllers/IRListModel.h"
#include "app/controllers/LibraryController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/ModelsModel.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/controllers/ProcessorsModel.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/ViewController.h"
#include "app/shell/Editor.h"
#include "app/shell/EditorConversions.h"
#include "app/shell/FileOpenRequestWatcher.h"
#include "app/shell/dialogs/DragExportFolder.h"
#include "app/shell/dialogs/FileDialogProvider.h"
#include "app/shell/dialogs/OrvexFileDialogs.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"
#include "platform/qml/KxQmlControls.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStyleHints>
#include <QUrlQuery>
#include <QWindow>
#include <QtDebug>
#include <QtQml>

#include <cstdint>

// These let the two types travel in a QVariant and in queued calls. The macro has to stand at
// global scope, before the registrations that use it.
Q_DECLARE_METATYPE(KxString)
Q_DECLARE_METATYPE(KxVariant)

// A static library's resources are set up by hand, outside any namespace.
void Orvex::initResources() {
    // Without these calls the linker may drop the resource data of a static library, and the
    // "qrc:" address of the main window would not resolve.
    Q_INIT_RESOURCE(orvex_qml);
    Q_INIT_RESOURCE(orvex_fonts);
    registerKxQmlControls();
}

QString Orvex::editorLibraryResourcesPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/EdLibResources/");
}

Orvex::Orvex(FileOpenRequestWatcher* watcher, QObject* parent)
    : QObject(parent), m_dialogProvider(std::make_unique<ModalFileDialogProvider>()),
      m_dragFolder(std::make_unique<DragExportFolder>()) {
    initResources();
    m_title = QStringLiteral("%1 %2").arg(QStringLiteral("Orvex"), QStringLiteral("2.00.1"));
    // The watcher may be null, and then no open requests arrive. The path is only logged here and
    // the window brought forward; the same watcher is also handed to the control layer below.
    if (watcher != nullptr) {
        connect(watcher, &FileOpenRequestWatcher::openFileRequest, this, [this](const QString& path) {
            qDebug().noquote() << "Orvex::onOpenFileRequest() - " + path;
            onOpenFileRequest();
        });
    }
    m_mainQmlUrl = QStringLiteral("qrc:/qml/main.qml");
    qDebug().noquote() << "Using " + m_mainQmlUrl + " as root qml source";
    registerTypes();
    installFonts();
    registerControllerQmlTypes();
    m_editor = std::make_shared<Editor>(editorLibraryResourcesPath());
    m_factory = std::make_shared<NormalizationAlgorithmFactory>();
    // The layer gets plain pointers to the factory and the editor, so both are made before it and
    // must be released after it.
    m_controlLayer = std::make_shared<OrvexControlLayer>(m_factory.get(), m_editor.get(), watcher);
    m_dialogs = std::make_unique<OrvexFileDialogs>(m_controlLayer.get(), m_dialogProvider.get());
    m_engine = std::make_shared<QQmlApplicationEngine>();

    // Each view's context property comes with the controller behind it.
    QQmlContext* context = m_engine->rootContext();
    // The context does not take ownership of the objects set on it. They stay with this class and
    // the control layer, which therefore have to outlive the engine.
    context->setContextProperty(QStringLiteral("OrvexScriptRoot"), this);
    context->setContextProperty(QStringLiteral("ApplicationVersionString"), m_title);
    const QString programFolder =
        QCoreApplication::applicationDirPath().replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The folder is absolute, so "file://" and its leading slash give the "file:///" form.
    context->setContextProperty(QStringLiteral("HelpDirPath"),
                                QStringLiteral("file://") + programFolder + QStringLiteral("/help"));
    context->setContextProperty(QStringLiteral("ControlLayer"), m_controlLayer.get());
    context->setContextProperty(QStringLiteral("ModelDefinitions"),
                                m_controlLayer->modelDefinitionsController());
    SignalFlowController* flow = m_controlLayer->signalFlowController();
    context->setContextProperty(QStringLiteral("SignalFlowScriptRoot"), flow);
    context->setContextProperty(QStringLiteral("IRModel"), m_controlLayer->irController()->sortedModel());
    context->setContextProperty(QStringLiteral("SelectedSetListModel"),
                                m_controlLayer->libraryController()->selectedSetListModel());
    context->setContextProperty(QStringLiteral("CategoriesModel"), flow->categoriesModel());
    context->setContextProperty(QStringLiteral("ProcessorsModel"), flow->processorsModel());
    context->setContextProperty(QStringLiteral("ModelsModel"), flow->modelsModel());
    context->setContextProperty(QStringLiteral("SecondaryModelsModel"), flow->secondaryModelsModel());

    m_engine->clearComponentCache();
    // Bindings are evaluated during the load, so every context property and type registration has
    // to be in place by now. A property set later would be an undefined name to them.
    m_engine->load(QUrl(m_mainQmlUrl));
}

// The order is that of use. The engine goes first because its bindings read the controllers, then
// the dialogs, which point to the control layer, then the layer, which points to the factory and
// the editor. Left to the members' own reverse order, the dialogs and their provider would go
// before the engine.
Orvex::~Orvex() {
    m_engine.reset();
    m_dialogs.reset();
    m_controlLayer.reset();
    m_factory.reset();
    m_editor.reset();
}

void Orvex::setFileDialogProvider(std::unique_ptr<FileDialogProvider> provider) {
    m_dialogProvider = std::move(provider);
    // The dialogs object was built with the former provider's pointer, so replacing the provider
    // means building it again.
    m_dialogs = std::make_unique<OrvexFileDialogs>(m_controlLayer.get(), m_dialogProvider.get());
}

void Orvex::registerTypes() {
    // Registering under a name lets Qt find the type from the text of a signal's signature, which
    // queued delivery and calls by name depend on.
    qRegisterMetaType<KxString>("KxString");
    qRegisterMetaType<KxVariant>("KxVariant");
    qRegisterMetaType<QStringList>("QStringList");
    qRegisterMetaType<uint32_t>("uint32_t");
    // The same type as the line above under a second name, for signatures that spell it
    // "DEVHANDLE".
    qRegisterMetaType<uint32_t>("DEVHANDLE");
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<QMap<QVariant, QVariant>>("QMap<QVariant, QVariant>");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString, QString>");
    // The Editor bridge may have made the conversions already.
    const int iterable = qMetaTypeId<QtMetaTypePrivate::QAssociativeIterableImpl>();
    // Registering a converter twice for the same pair of types fails with a warning, so each map
    // type is checked first. The converter lets code walk such a map inside a QVariant without
    // knowing its exact type.
    if (!QMetaType::hasRegisteredConverterFunction(qMetaTypeId<QMap<QVariant, QVariant>>(), iterable)) {
        QMetaType::registerConverter<QMap<QVariant, QVariant>, QtMetaTypePrivate::QAssociativeIterableImpl>(
            QtMetaTypePrivate::QAssociativeIterableConvertFunctor<QMap<QVariant, QVariant>>());
    }
    if (!QMetaType::hasRegisteredConverterFunction(qMetaTypeId<QMap<QString, QString>>(), iterable)) {
        QMetaType::registerConverter<QMap<QString, QString>, QtMetaTypePrivate::QAssociativeIterableImpl>(
            QtMetaTypePrivate::QAssociativeIterableConvertFunctor<QMap<QString, QString>>());
    }

    const char* uri = "Orvex";
    // QML can use the type's name and enumerations, but an attempt to create one gives this
    // message. The only instance is the one set as a context property.
    qmlRegisterUncreatableType<Orvex>(uri, 1, 0, "Orvex",
                                      QStringLiteral("Orvex object can not be instantiated from Qml"));
    qmlRegisterType<UndoManager>(uri, 1, 0, "UndoManager");
    qmlRegisterType<OrvexPropertyFlagsHolder>(uri, 1, 0, "OrvexPropertyFlags");
}

// This has to run before the main window loads, because the QML import of "Orvex" 1.0 is resolved
// at that time.
void Orvex::registerControllerQmlTypes() {
    qmlRegisterUncreatableType<ViewController>("Orvex", 1, 0, "ViewController",
                                               QStringLiteral("Can not be instantiated from QML"));
    qmlRegisterUncreatableType<SignalFlowController>("Orvex", 1, 0, "SignalFlowController",
                                                     QStringLiteral("Can not be instantiated from QML"));
    qmlRegisterUncreatableType<ModelDefinitionsController>(
        "Orvex", 1, 0, "ModelDefinitionsController", QStringLiteral("Can not be instantiated from QML"));
    qmlRegisterType<IRListModel>("Orvex", 1, 0, "IRListModel");
    qmlRegisterUncreatableType<LibraryController>("Orvex", 1, 0, "LibraryController",
                                                  QStringLiteral("Can not be instantiated from QML"));
    registerControlLayerTypes();
}

void Orvex::installFonts() {
    installApplicationFonts();
    // The fonts are installed first so that the family name can be found. The size is cut to a
    // whole number: a scale factor of 1.25 gives 12.5 and so 12 points.
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto"), int(dpiScaleFactor() * 10)));
}

// Unlike the application font, the result keeps its fraction: 10 at a factor of 1.25 gives 12.5.
double Orvex::getDpiIndependentFontSize(double fontSize) {
    return fontSize * dpiScaleFactor();
}

// Dragged exports go to a folder of this run only, never to names in the shared temporary folder.
QUrl Orvex::getTemporaryPresetFileName(QString presetName) {
    return m_dragFolder->presetFileUrl(presetName);
}

QUrl Orvex::getTemporaryIRFileName(QString irName) {
    return m_dragFolder->irFileUrl(irName);
}

int Orvex::getDoubleClickInterval() {
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

void Orvex::processEvents() {
    // Clicks and keys stay queued until a later pass, so a QML handler that calls this during long
    // work is not entered again by the user.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

namespace {

// Part of every locator built here. It must agree with the one in the librarian's own locators, or
// the comparison in exportPreset would never find the current preset.
constexpr std::uint32_t kFloorUnitId = 0x210001;

KxString utf8(const QString& text) {
    return KxString(text.toUtf8().constData());
}

} // namespace

// Two sources are possible. If preset 2 of setlist 1 is current and has unsaved edits, exporting
// (1, 2) writes the edit buffer, while exporting (1, 3) copies the stored preset. Without a
// librarian nothing is written and the result is false.
bool Orvex::exportPreset(int setlistIndex, int presetIndex, QString fileName) {
    IKxEditorLibrarian* librarian = m_editor->librarian();
    if (librarian == nullptr) {
        return false;
    }
    KxString current;
    // A negative result means the current preset is not known. The text in "current" is then
    // ignored and the stored preset is copied.
    const bool haveCurrent = librarian->currentPresetLocator(current) >= 0;
    const KxString locator =
        makePresetLocator(kFloorUnitId, utf8(m_editor->udid()), setlistIndex, presetIndex);
    // The current preset's file carries the unsaved edits from the edit buffer; the preset stored
    // in the unit is never overwritten by a drag.
    if (haveCurrent && current == locator && librarian->isEditBufferModified()) {
        return librarian->saveEditBuffer(utf8(fileName)) >= 0;
    }
    return librarian->copyObject(locator, utf8(fileName)) >= 0;
}

bool Orvex::exportIR(int index, QString fileName) {
    IKxEditorLibrarian* librarian = m_editor->librarian();
    // QML passes a row of the sorted list, but the locator needs the slot in the unit, and sorting
    // makes the two differ. A negative slot means that the row has no impulse response to export.
    const int slot = m_controlLayer->irController()->slotOfRow(index);
    if (librarian == nullptr || slot < 0) {
        return false;
    }
    const KxString locator = makeIRLocator(kFloorUnitId, utf8(m_editor->udid()), slot);
    return librarian->copyObject(locator, utf8(fileName)) >= 0;
}

QString Orvex::getOnlineHelpUrl() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarsel"),
                       QStringLiteral("Orvex"));
    settings.beginGroup(QStringLiteral("Help"));
    // A missing key reads as an empty string and so ends in the same way as a host of nothing but
    // blanks: an empty result.
    const QString host = settings.value(QStringLiteral("Host")).toString().trimmed();
    if (host.isEmpty()) {
        return QString();
    }
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    // The setting is a host name and nothing else: no path, query or credentials ride in with it.
    address.setHost(host, QUrl::StrictMode);
    // Strict parsing leaves the host empty when the setting holds a character that no host may
    // have, such as a slash. QUrl also turns the host to lower case, so "Manual" is compared as
    // "manual" and passes, while a host that came out different in any other way is refused.
    if (address.host().isEmpty() || address.host() != host.toLower()) {
        return QString();
    }
    address.setPath(QStringLiteral("/dispatch/index.html"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("manuals"));
    query.addQueryItem(QStringLiteral("appid"), settings.value(QStringLiteral("AppId")).toString());
    address.setQuery(query);
    // Characters outside ASCII in the AppId come out percent-encoded, so the result is plain
    // ASCII.
    return address.toString(QUrl::FullyEncoded);
}

void Orvex::reloadQml() {
    // Without this the engine would reuse the components it has already compiled, and changed QML
    // would not show. The context properties belong to the engine's root context and remain set.
    m_engine->clearComponentCache();
    m_engine->load(QUrl(m_mainQmlUrl));
}

void Orvex::onOpenFileRequest() {
    // The watcher is connected before the engine exists, so a request may find none. The list of
    // roots is also empty when the main file failed to load, and the cast gives null for a root
    // that is not a window.
    const QList<QObject*> roots = m_engine ? m_engine->rootObjects() : QList<QObject*>();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.first());
    if (window == nullptr) {
        return;
    }
    // The window is shown first, since a hidden window cannot take the activation.
    window->show();
    window->requestActivate();
    window->raise();
}

// The dialogs open after the calling QML handler has finished.
void Orvex::execOpenFileDialog(bool selectMultiple, QString nameFilter, QString nameOfPropertyToChange) {
    // The slot is looked up by its name and argument types at run time. Renaming it or changing a
    // parameter still compiles, but the dialog would no longer open. The arguments are stored with
    // the queued call, so the QML caller need not keep them.
    QMetaObject::invokeMethod(this, "execOpenFileDialogPrivate", Qt::QueuedConnection,
                              Q_ARG(bool, selectMultiple), Q_ARG(QString, nameFilter),
                              Q_ARG(QString, nameOfPropertyToChange));
}

void Orvex::execSaveFileDialog(QString nameFilter, QString defaultFileName, QString nameOfPropertyToChange) {
    QMetaObject::invokeMethod(this, "execSaveFileDialogPrivate", Qt::QueuedConnection,
                              Q_ARG(QString, nameFilter), Q_ARG(QString, defaultFileName),
                              Q_ARG(QString, nameOfPropertyToChange));
}

void Orvex::execSavePresetsDialog() {
    // Queued like the other dialogs, so that the modal dialog's own event loop does not run inside
    // the QML handler that asked for it.
    QMetaObject::invokeMethod(this, "execSavePresetsDialogPrivate", Qt::QueuedConnection);
}

void Orvex::execSaveIRsDialog() {
    QMetaObject::invokeMethod(this, "execSaveIRsDialogPrivate", Qt::QueuedConnection);
}

void Orvex::execOpenFileDialogPrivate(bool selectMultiple, QString nameFilter,
                                      QString nameOfPropertyToChange) {
    // m_dialogs is read when the queued call runs, so a provider set after the request is already
    // the one used.
    m_dialogs->openFiles(selectMultiple, nameFilter, nameOfPropertyToChange);
}

void Orvex::execSaveFileDialogPrivate(QString nameFilter, QString defaultFileName,
                                      QString nameOfPropertyToChange) {
    m_dialogs->saveFile(nameFilter, defaultFileName, nameOfPropertyToChange);
}

void Orvex::execSavePresetsDialogPrivate() {
    m_dialogs->savePresets();
}

void Orvex::execSaveIRsDialogPrivate() {
    m_dialogs->saveIRs();
}
