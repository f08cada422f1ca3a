#pragma once
// One of a DSP's two input blocks: the source it takes ("@input"), the sources that may be chosen
// now and the unit-wide guitar input impedance. A source is offered only while no block uses its
// return, and the modelling guitar and the digital input exclude each other across all inputs.

#include "app/controllers/DynamicBlockController.h"

class BitsetProperty;

class IKxEditorLibrarian;

class InputController : public DynamicBlockController {
    Q_OBJECT

public:
    InputController(const QString& name, int dspIndex, const QString& groupName,
                    ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    QIntProperty* inputProperty() const { return m_input; }
    BitsetProperty* availableSelectProperty() const { return m_availableSelect; }
    void updateModel() override;

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    void rebuildGuitarInputZProperty();
    void buildGuitarInputZProperty(IKxEditorLibrarian* librarian);
    void updateParamsEnabled();
    void updateAvailableSelect();

    QIntProperty* m_input = nullptr;
    QIntProperty* m_path = nullptr;
    QIntProperty* m_position = nullptr;
    BitsetProperty* m_availableSelect = nullptr;
    QIntProperty* m_selector = nullptr;
    QIntProperty* m_guitarInputZ = nullptr;
    QIntProperty* m_returnCounts[4] = {};
    bool m_impedanceUpdating = false;
};
