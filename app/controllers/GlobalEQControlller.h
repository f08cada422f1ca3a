#pragma once
// "GlobalEQ": the unit's global equaliser on its outputs, independent of the preset. The
// properties mirror the unit's EQ settings: read when the editor connects, following the unit's
// own changes, and each edit written to the unit as a device setting. `Bypass` true means the EQ
// is on; the librarian's "EQBypass" is the bypass itself, so both directions negate it.

#include "app/controllayer/DisplayRange.h"
#include "app/controllers/OrvexController.h"

#include <QList>

class KxVariant;

class GlobalEQControlller : public OrvexController {
    Q_OBJECT

public:
    GlobalEQControlller(const QString& name, ControlLayer* layer, Editor* editor,
                        NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    enum Band {
        LowFrequency,
        LowQ,
        LowGain,
        MidFrequency,
        MidQ,
        MidGain,
        HighFrequency,
        HighQ,
        HighGain,
        LowCut,
        HighCut,
        Level,
        BandCount
    };

    QRealProperty* createBand(const QString& name, double value, double minimum, double maximum, double step,
                              const QString& displayName, const QList<DisplayRange>& ranges);
    // Every setting from the unit, as on connecting.
    void readAll();
    void applySetting(const QString& setting, const QVariant& value);

    QIntProperty* m_applyTo = nullptr;
    TwoStateProperty* m_bypass = nullptr;
    QRealProperty* m_bands[BandCount] = {};
    TwoStateProperty* m_reset = nullptr;
    bool m_updating = false;
};
