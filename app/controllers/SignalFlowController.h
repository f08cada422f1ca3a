#pragma once
// "SignalFlow": the two DSPs with their blocks, the model browser's selection (category,
// processor, model) and its list models, and the preset-wide block counters. The selection
// follows the selected block through syncModelSelection.

#include "app/controllers/OrvexController.h"

#include <functional>
#include <utility>

class BlockController;
class CategoriesModel;
class ControlDefinitions;
class DSPController;
class ModelDefinitionsController;
class ModelsModel;
class PellaneController;
class ProcessorsModel;
class SnapshotsController;
class TempoController;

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
    enum SelectDirection {
        NoSelectDirection = -1,
        Left = 0,
        Right = 1,
        Up = 2,
        Down = 3,
        SelectDirectionCount = 4
    };
    Q_ENUM(SelectDirection)

    SignalFlowController(const QString& name, ControlDefinitions* controlDefinitions, ControlLayer* layer,
                         Editor* editor, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                         QObject* parent);

    // What the arrow keys move over: each DSP's topology, split and join positions, and the
    // slot (0-31) of the block at a location, -1 where there is none.
    struct FlowGrid {
        QString topology[DspsCount];
        int split[DspsCount] = {0, 0};
        int join[DspsCount] = {0, 0};
        std::function<int(int dsp, int path, int position)> slotAt;
        // The path and position of a block slot.
        std::function<std::pair<int, int>(int slot)> locationOf;
    };
    // The slot an arrow key moves to from the slot, -1 for no move.
    static int neighbour(const FlowGrid& grid, int slot, int direction);

    CategoriesModel* categoriesModel() const { return m_categoriesModel; }
    ProcessorsModel* processorsModel() const { return m_processorsModel; }
    ModelsModel* modelsModel() const { return m_modelsModel; }
    ModelsModel* secondaryModelsModel() const { return m_secondaryModelsModel; }
    DSPController* dspController(int index) const;
    TempoController* tempoController() const { return m_tempo; }
    SnapshotsController* snapshotsController() const { return m_snapshots; }
    PellaneController* pellaneController() const { return m_pellane; }
    // The model browser re-selected from the selected block's model and second model.
    void syncModelSelection();
    // The selection the unit's edit cursor names, -1 for none.
    int readDeviceCursor() const;
    BlockController* selectedBlockController() const;
    QString selectedGroupName() const;
    int selectedDspIndex() const;

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
    bool canInsertBefore(int blockIndex, int destinationDspIndex, int destinationPath,
                         int destinationPosition);
    bool canInsertAfter(int blockIndex, int destinationDspIndex, int destinationPath,
                        int destinationPosition);
    bool isEmptyLocation(int dspIndex, int path, int position);

private:
    struct BlockClipboard {
        QString copiedGroup;
        QString copiedModel;
        QString copiedSecondaryModel;
        bool copiedStereo = false;
    };
    void selectionChanged();
    FlowGrid flowGrid() const;
    void moveSelection();
    void writeDeviceCursor(int slot);
    void selectFromCursor();
    void updateCopyEnabled();
    void updatePasteEnabled();
    // The name of the first limit a paste onto the selected block would break, empty when none.
    QString pasteLimit() const;
    void copyBlock();
    void pasteBlock();
    // Whether the dragged block can make room at (path, position) moving toward the end of the
    // path (step 1) or its start (step -1).
    bool canInsert(int blockIndex, int dspIndex, int path, int position, int step) const;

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
    TwoStateProperty* m_showModelList = nullptr;
    TwoStateProperty* m_saveCurrentModelSelection = nullptr;
    TwoStateProperty* m_clearAllControllers = nullptr;
    TwoStateProperty* m_saveEditBuffer = nullptr;
    QStringProperty* m_saveEditBufferTo = nullptr;
    TwoStateProperty* m_isEditBufferModified = nullptr;
    TwoStateProperty* m_copyBlock = nullptr;
    TwoStateProperty* m_pasteBlock = nullptr;
    QIntProperty* m_copyInputIndex = nullptr;
    QIntProperty* m_copyOutputIndex = nullptr;
    QIntProperty* m_loopersCount = nullptr;
    QIntProperty* m_returnCounts[4] = {};
    QIntProperty* m_blockSelectDirection = nullptr;
    int m_savedModelSelection[4] = {-1, -1, -1, -1};
    bool m_modelSelectionGuard = false;
    bool m_cursorUpdating = false;
    BlockClipboard m_clipboard;
    CategoriesModel* m_categoriesModel = nullptr;
    ProcessorsModel* m_processorsModel = nullptr;
    ModelsModel* m_modelsModel = nullptr;
    ModelsModel* m_secondaryModelsModel = nullptr;
    DSPController* m_dsp[DspsCount] = {};
    TempoController* m_tempo = nullptr;
    SnapshotsController* m_snapshots = nullptr;
    PellaneController* m_pellane = nullptr;
};
