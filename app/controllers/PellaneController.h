#pragma once
// "/SignalFlow/Pellane": the settings of a modelling guitar on the unit's input (its model, knobs,
// control lock and tunings), one property per setting, stored either on the unit as device
// settings or in the preset's "global" group, as the device setting "GlobalPellane" (`Settings`)
// chooses. A real setting shows the stored value mapped through its parameter information's
// range, not the property's own.

#include "app/controllers/OrvexController.h"

class ControlDefinitions;
class KxVariant;

class PellaneController : public OrvexController {
    Q_OBJECT

public:
    static const QStringList& symbols();

    PellaneController(const QString& name, ControlDefinitions* controlDefinitions, ControlLayer* layer,
                      Editor* editor, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                      QObject* parent);

    bool paramInfo(const QString& symbol, KxVariant& info) const;
    QObjProperty* createParamProperty(const KxVariant& info);
    void setParamValue(const QString& name, const QVariant& value);
    void refreshValues();

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    // The stored value from where `Settings` says; a negative result is a failure.
    std::int32_t readStored(const QString& symbol, KxVariant& value) const;
    void writeStored(const QString& symbol, const KxVariant& value) const;
    void writeParam(QObjProperty* property);

    ControlDefinitions* m_controlDefinitions;
    TwoStateProperty* m_settings = nullptr;
    bool m_updating = false;
};
