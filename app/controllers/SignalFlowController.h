#pragma once
// "SignalFlow": the two DSPs with their blocks, the model browser's selection (category,
// processor, model) and its list models, and the preset-wide block counters. The selection
// follows the selected block through syncModelSelection.

#include "app/controllers/OrvexController.h"

class CategoriesModel;
class ControlDefinitions;
class DSPController;
class ModelDefinitionsController;
class ModelsModel;
class ProcessorsModel;

class SignalFlowController : public OrvexController {
    Q_OBJECT

public:
    enum Constants {
        DspsCount = 2,
        InputsCount = 2,
        OutputsCount = 2,
        BlocksPerDsp = 16,
        BlocksPerPath = 8,
        BlocksCount = 32,
        Dsp0InputABlockIndex = 32,
        Dsp0InputBBlockIndex = 33,
        Dsp1InputABlockIndex = 34,
        Dsp1InputBBlockIndex = 35,
        Dsp0OutputABlockIndex = 36,
        Dsp0OutputBBlockIndex = 37,
        Dsp1OutputABlockIndex = 38,
        Dsp1OutputBBlockIndex = 39,
        Dsp0SplitBlockIndex = 40,
        Dsp1SplitBlockIndex = 41,
        Dsp0JoinBlockIndex = 42,
        Dsp1JoinBlockIndex = 43
    };
    Q_ENUM(Constants)

    SignalFlowController(const QString& name, ControlDefinitions* controlDefinitions, ControlLayer* layer,
                         Editor* editor, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                         QObject* parent);

    CategoriesModel* categoriesModel() const { return m_categoriesModel; }
    ProcessorsModel* processorsModel() const { return m_processorsModel; }
    ModelsModel* modelsModel() const { return m_modelsModel; }
    ModelsModel* secondaryModelsModel() const { return m_secondaryModelsModel; }
    DSPController* dspController(int index) const;
    // The model browser re-selected from the selected block's model and second model.
    void syncModelSelection();

public Q_SLOTS:
    void onPropertyChanged() override;

private:
    ModelDefinitionsController* m_modelDefinitions = nullptr;
    QIntProperty* m_selectedBlockIndex = nullptr;
    QIntProperty* m_currentCategoryIndex = nullptr;
    QIntProperty* m_currentProcessorIndex = nullptr;
    QIntProperty* m_currentModelIndex = nullptr;
    QIntProperty* m_currentSecondaryModelIndex = nullptr;
    QStringProperty* m_currentCategory = nullptr;
    QStringProperty* m_cabCategory = nullptr;
    QStringProperty* m_currentProcessor = nullptr;
    QStringProperty* m_singleProcessor = nullptr;
    QStringProperty* m_currentModel = nullptr;
    CategoriesModel* m_categoriesModel = nullptr;
    ProcessorsModel* m_processorsModel = nullptr;
    ModelsModel* m_modelsModel = nullptr;
    ModelsModel* m_secondaryModelsModel = nullptr;
    DSPController* m_dsp[DspsCount] = {};
};
