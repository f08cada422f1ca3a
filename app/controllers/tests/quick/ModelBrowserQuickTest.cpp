// The model chooser's list models as QML sees them: the shipped model list behind the context
// models "CategoriesModel", "ProcessorsModel" and "ModelsModel", fed by the context properties
// "CurrentCategory" and "CurrentProcessor", with the program's resources for the pictures.

#include "app/controllayer/QStringProperty.h"
#include "app/controllers/CategoriesModel.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/ModelsModel.h"
#include "app/controllers/ProcessorsModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

// Holds the objects behind the context properties for the length of the run. The context keeps
// only plain pointers to them, so they have to outlive their use from QML.
class ModelBrowserSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    // Qt Quick Test finds this slot by its name and calls it before the QML tests load, so the
    // names they use are already in place.
    void qmlEngineAvailable(QQmlEngine* engine) {
        initializeControllerResources();
        QFile file(ModelDefinitionsController::modelListFilePath());
        file.open(QIODevice::ReadOnly);
        const QJsonObject list = QJsonDocument::fromJson(file.readAll()).object();
        m_category = std::make_unique<QStringProperty>("CurrentCategory", QString(), true, 32767);
        m_processor = std::make_unique<QStringProperty>("CurrentProcessor", QString(), true, 32767);
        m_categories = std::make_unique<CategoriesModel>(list);
        // The processors follow the category, and the models follow both the category and the
        // processor. The two properties must therefore be made before the models that take their
        // pointers.
        m_processors = std::make_unique<ProcessorsModel>(list, m_category.get());
        m_models = std::make_unique<ModelsModel>(list, m_category.get(), m_processor.get());
        QQmlContext* context = engine->rootContext();
        context->setContextProperty("CurrentCategory", m_category.get());
        context->setContextProperty("CurrentProcessor", m_processor.get());
        context->setContextProperty("CategoriesModel", m_categories.get());
        context->setContextProperty("ProcessorsModel", m_processors.get());
        context->setContextProperty("ModelsModel", m_models.get());
    }

private:
    // Members are destroyed in reverse order, so the models go before the properties they point
    // to.
    std::unique_ptr<QStringProperty> m_category;
    std::unique_ptr<QStringProperty> m_processor;
    std::unique_ptr<CategoriesModel> m_categories;
    std::unique_ptr<ProcessorsModel> m_processors;
    std::unique_ptr<ModelsModel> m_models;
};

// The macro supplies main() and creates the setup object. The .moc include after it is needed
// because a Q_OBJECT class is defined in a source file.
QUICK_TEST_MAIN_WITH_SETUP(model_browser, ModelBrowserSetup)

#include "ModelBrowserQuickTest.moc"
