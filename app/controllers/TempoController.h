#pragma once
// "/SignalFlow/Tempo": the unit's global tempo, the edit buffer's tempo and where the tempo lives
// (the device setting "GlobalTempo": 0 per snapshot, 1 per preset, 2 global; the global tempo
// itself is the setting "@tempo"), and tap tempo: the mean of the last four tap intervals, each
// truncated to whole BPM. A series ends 2000 ms after its last tap.

#include "app/controllers/OrvexController.h"

class ClockTimer;

class TempoController : public OrvexController {
    Q_OBJECT

public:
    enum TempoSelection { PerSnapshot = 0, PerPreset = 1, Global = 2 };
    Q_ENUM(TempoSelection)
    static constexpr int kTapSeriesMs = 2000;

    TempoController(const QString& name, ControlLayer* layer, Editor* editor,
                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
    void onTapTimeout();

private:
    QRealProperty* createTempo(const QString& name, const QString& displayName);
    void setUpdating(QRealProperty* property, double value);
    void writeEditBufferTempo(double value, QRealProperty* mirror);
    void tap();
    void clearTaps();

    QRealProperty* m_globalTempo = nullptr;
    QRealProperty* m_presetTempo = nullptr;
    QRealProperty* m_snapshotTempo = nullptr;
    QIntProperty* m_tempoSelect = nullptr;
    TwoStateProperty* m_tap = nullptr;
    // Restarted with every counted tap: its elapsed time is the stopwatch of the series.
    ClockTimer* m_tapTimer = nullptr;
    double m_tapIntervals[4] = {};
    int m_tapPosition = 0;
    bool m_updating = false;
};
