#pragma once
// One of a DSP's two output blocks: the destination it feeds ("@output") behind an added "None",
// and the destinations that may be chosen now. The paths into the second DSP are offered on the
// first DSP only, those into its path B only while that DSP has an input B.

#include "app/controllers/DynamicBlockController.h"

class BitsetProperty;

class OutputController : public DynamicBlockController {
    Q_OBJECT

public:
    OutputController(const QString& name, int dspIndex, const QString& groupName,
                     ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    QIntProperty* outputProperty() const { return m_output; }
    BitsetProperty* availableSelectProperty() const { return m_availableSelect; }
    void updateModel() override;

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    QIntProperty* m_output = nullptr;
    QIntProperty* m_path = nullptr;
    QIntProperty* m_position = nullptr;
    BitsetProperty* m_availableSelect = nullptr;
    QIntProperty* m_destination = nullptr;
};
