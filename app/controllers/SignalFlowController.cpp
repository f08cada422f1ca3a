#include "app/controllers/SignalFlowController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/CategoriesModel.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/ModelsModel.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/controllers/ProcessorsModel.h"
#include "app/controllers/SecondaryBlockController.h"

#include <QFile>
#include <QJsonDocument>

#include <climits>

SignalFlowController::SignalFlowController(const QString& name, ControlDefinitions* controlDefinitions,
                                           ControlLayer* layer, Editor* editor,
                                           NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                           QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    if (auto* orvex = qobject_cast<OrvexControlLayer*>(layer)) {
        m_modelDefinitions = orvex->modelDefinitionsController();
    }
    m_selectedBlockIndex = createUndoableIntProperty(QStringLiteral("SelectedBlockIndex"), -1, -1, 43, "");
    m_currentCategoryIndex = createIntProperty(QStringLiteral("CurrentCategoryIndex"), 0, -1, INT_MAX);
    m_currentProcessorIndex = createIntProperty(QStringLiteral("CurrentProcessorIndex"), -1, -1, INT_MAX);
    m_currentModelIndex = createIntProperty(QStringLiteral("CurrentModelIndex"), -1, -1, INT_MAX);
    m_currentSecondaryModelIndex =
        createIntProperty(QStringLiteral("CurrentSecondaryModelIndex"), -1, -1, INT_MAX);
    createTwoStateProperty(QStringLiteral("ShowModelList"), false);
    createTwoStateProperty(QStringLiteral("SaveCurrentModelSelection"), false);
    m_currentCategory = createStringProperty(QStringLiteral("CurrentCategory"), QString(), true, 32767);
    m_cabCategory = createStringProperty(QStringLiteral("CabCategory"), QStringLiteral("Cab"), true, 32767);
    m_currentProcessor = createStringProperty(QStringLiteral("CurrentProcessor"), QString(), true, 32767);
    m_singleProcessor =
        createStringProperty(QStringLiteral("SingleProcessor"), QStringLiteral("Single"), true, 32767);
    m_currentModel = createUndoableStringProperty(QStringLiteral("CurrentModel"), "None", true, 32767);
    createUndoableStringProperty(QStringLiteral("CurrentModelDisplayName"), "", true, 32767);
    createLabelledTwoStateProperty(QStringLiteral("ClearAllControllers"), tr("Clear All Controllers"),
                                   {QString(), QString()}, false);
    createTwoStateProperty(QStringLiteral("SaveEditBuffer"), false);
    createStringProperty(QStringLiteral("SaveEditBufferTo"), QString(), true, 32767);
    createTwoStateProperty(QStringLiteral("IsEditBufferModified"), false);
    createTwoStateProperty(QStringLiteral("CopyBlock"), false);
    createTwoStateProperty(QStringLiteral("PasteBlock"), false);
    createIntProperty(QStringLiteral("CopyInputIndex"), 0, 0, INT_MAX);
    createIntProperty(QStringLiteral("CopyOutputIndex"), 0, 0, INT_MAX);
    createIntProperty(QStringLiteral("ModelsList"), 0, 0, INT_MAX);
    createIntProperty(QStringLiteral("LoopersCount"), 0, 0, INT_MAX);
    for (int number = 1; number <= 4; ++number) {
        createIntProperty(QStringLiteral("Return%1BlocksCount").arg(number), 0, 0, INT_MAX);
    }
    createIntProperty(QStringLiteral("BlockSelectDirection"), -1, -1, 3);

    QFile file(ModelDefinitionsController::modelListFilePath());
    QJsonObject modelList;
    if (file.open(QIODevice::ReadOnly)) {
        modelList = QJsonDocument::fromJson(file.readAll()).object();
    }
    m_categoriesModel = new CategoriesModel(modelList, this);
    m_processorsModel = new ProcessorsModel(modelList, m_currentCategory, this);
    m_modelsModel = new ModelsModel(modelList, m_currentCategory, m_currentProcessor, this);
    m_secondaryModelsModel = new ModelsModel(modelList, m_cabCategory, m_singleProcessor, this);

    for (int dsp = 0; dsp < DspsCount; ++dsp) {
        m_dsp[dsp] =
            createChildController<DSPController>(QStringLiteral("Dsp%1").arg(dsp), dsp, controlDefinitions);
    }
}

DSPController* SignalFlowController::dspController(int index) const {
    return index >= 0 && index < DspsCount ? m_dsp[index] : nullptr;
}

void SignalFlowController::syncModelSelection() {
    const int selected = m_selectedBlockIndex->value();
    if (selected < 0 || selected >= BlocksCount || m_modelDefinitions == nullptr) {
        return;
    }
    BlockController* block = m_dsp[selected / BlocksPerDsp]->blockAt(selected % BlocksPerDsp);
    if (block == nullptr) {
        return;
    }
    const QString model = block->modelProperty()->string();
    const QString secondary = block->secondaryBlockController()->modelProperty()->string();
    m_currentCategoryIndex->setValue(
        m_categoriesModel->indexOfCategory(m_modelDefinitions->categoryDisplayName(model, secondary)));
    QString processor = m_modelDefinitions->processorDisplayName(model, secondary);
    if (processor == QLatin1String("Stereo") && !block->isStereoProperty()->state()) {
        processor = QStringLiteral("Mono");
    }
    m_currentProcessorIndex->setValue(m_processorsModel->indexOfProcessor(processor));
    m_currentSecondaryModelIndex->setValue(m_secondaryModelsModel->indexOfModel(secondary));
    m_currentModelIndex->setValue(m_modelsModel->indexOfModel(model));
}

void SignalFlowController::onPropertyChanged() {
    QObject* from = sender();
    if (from == m_currentCategoryIndex) {
        m_currentProcessorIndex->setValue(-1);
        const int row = m_currentCategoryIndex->value();
        m_currentCategory->setString(row > 0 ? ProcessorsModel::nameAt(*m_categoriesModel, row) : QString());
    } else if (from == m_currentProcessorIndex) {
        m_currentModelIndex->setValue(-1);
        const int row = m_currentProcessorIndex->value();
        m_currentProcessor->setString(row >= 0 ? m_processorsModel->nameAt(row) : QString());
    } else if (from == m_currentModelIndex) {
        const int row = m_currentModelIndex->value();
        m_currentModel->setString(
            row >= 0 ? m_modelsModel->data(m_modelsModel->index(row), ModelsModel::NameRole).toString()
                     : QString());
    } else if (from == m_selectedBlockIndex) {
        syncModelSelection();
    }
}
