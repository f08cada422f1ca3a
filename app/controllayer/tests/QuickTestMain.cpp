// Qt Quick tests of the "ControlLayer" module: a layer with one controller is published to QML
// as the context property "ControlLayer".

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/ControlLayerTypes.h"
#include "app/controllayer/Controller.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QStringListProperty.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest>

namespace {

class NamesController : public Controller {
    Q_OBJECT

public:
    NamesController(ControlLayer* layer, NormalizationAlgorithmFactory* factory)
        : Controller(QStringLiteral("Library"), layer, factory, nullptr, layer) {
        new QStringListProperty(QStringLiteral("SetlistNames"),
                                {QStringLiteral("One"), QStringLiteral("Two")}, factory, nullptr, this);
    }

public slots:
    void onPropertyChanged() override {}
};

} // namespace

class QuickTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // The offscreen platform has no OpenGL; the software scene graph needs none.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        registerControlLayerTypes();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        auto* layer = new ControlLayer(&m_factory, engine);
        new NamesController(layer, &m_factory);
        engine->rootContext()->setContextProperty(QStringLiteral("ControlLayer"), layer);
    }

private:
    NormalizationAlgorithmFactory m_factory;
};

QUICK_TEST_MAIN_WITH_SETUP(controllayer, QuickTestSetup)

#include "QuickTestMain.moc"
