/*
 * Builds the updater's user interface in the constructor: resources, fonts, QML types, control
 * layer, context properties and last the root page. Each step needs the ones before it, since the
 * page is looked up in the resources and names both the types and the context properties while it
 * loads. The DPI factor is read once at construction and serves the application font and the sizes
 * QML asks for.
 */
#include "updater/app/UpdateUtility.h"

#include "app/common/ApplicationFonts.h"
#include "app/common/ShellSupport.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "platform/qml/KxQmlControls.h"
#include "updater/app/Device.h"
#include "updater/app/DeviceComponent.h"
#include "updater/app/FirmwareUpdatesModel.h"
#include "updater/app/UpdateUtilityControlLayer.h"
#include "updater/app/UpdaterMetaTypes.h"
#include "updater/app/UpdaterSettings.h"
#include "updater/app/UpdatesController.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtDebug>
#include <QtQml>

// A static library's resources are set up by hand, outside any namespace.
void UpdateUtility::initResources() {
    Q_INIT_RESOURCE(updater);
    Q_INIT_RESOURCE(updater_fonts);
    registerKxQmlControls();
}

UpdateUtility::UpdateUtility(QObject* parent)
    : QObject(parent), m_engine(std::make_shared<QQmlApplicationEngine>()),
      m_factory(std::make_shared<NormalizationAlgorithmFactory>()), m_rootSource("qrc:/qml/main.qml"),
      m_scale(dpiScaleFactor()) {
    initResources();
    qDebug().noquote() << "Using " + m_rootSource + " as root qml source";
    installFonts();
    registerTypes();
    m_controlLayer = new UpdateUtilityControlLayer(m_factory.get(), this);
    QQmlContext* context = m_engine->rootContext();
    context->setContextProperty("ScriptRoot", this);
    // Context properties are set before the load: bindings evaluated while the page is built would
    // otherwise find these names undefined.
    context->setContextProperty("ControlLayer", m_controlLayer);
    context->setContextProperty("UpdatesController", m_controlLayer->updates());
    m_engine->clearComponentCache();
    m_engine->load(QUrl(m_rootSource));
}

UpdateUtility::~UpdateUtility() {
    m_factory.reset();
    // The control layer is a child object and goes later, in the QObject destructor, so the pages
    // that read it are gone first.
    m_engine.reset();
}

bool UpdateUtility::installFont(const char* fileName) {
    return installApplicationFont(fileName);
}

void UpdateUtility::installFonts() {
    installApplicationFonts();
    QFont font = QFontDatabase().font("Roboto", "Regular", 10);
    // The size is set again as a fraction, which the integer argument above cannot carry. At 192
    // dpi the factor is 0.5 and the font gets 5 points, the same pixel height as 10 points at 96
    // dpi.
    font.setPointSizeF(m_scale * 10);
    QGuiApplication::setFont(font);
}

void UpdateUtility::registerTypes() {
    registerUpdaterMetaTypes();
    qmlRegisterUncreatableType<UpdateUtility>("UpdateUtility", 1, 0, "UpdateUtility",
                                              "UpdateUtility object can not be instantiated from Qml");
    qmlRegisterUncreatableType<Device>("UpdateUtility", 1, 0, "Device",
                                       "Device object can not be instantiated from Qml");
    qmlRegisterUncreatableType<DeviceComponent>("UpdateUtility", 1, 0, "DeviceComponent",
                                                "DeviceComponent object can not be instantiated from Qml");
    qmlRegisterUncreatableType<FirmwareUpdatesModel>(
        "UpdateUtility", 1, 0, "FirmwareUpdatesModel",
        "FirmwareUpdatesModel object can not be instantiated from Qml");
}

void UpdateUtility::reloadQml() {
    // Without this the engine would build the page from the components it has already compiled.
    m_engine->clearComponentCache();
    m_engine->load(QUrl(m_rootSource));
}

QString UpdateUtility::webPage(const QString& path) const {
    return UpdaterSettings().webPage(path);
}

double UpdateUtility::getDpiIndependentFontSize(int fontSize) {
    return m_scale * fontSize;
}
