#pragma once
// The footswitch that switches one block on and off ("Bypass Assign"): which switch, momentary or
// latching, a custom label and the LED colour, kept in the edit buffer's global group
// "footswitch". Blocks without one (inputs, outputs, the join) get the inert placeholder, so the
// interface binds to the same paths everywhere.

#include "app/controllers/OrvexController.h"

class BitsetProperty;
class KxVariant;

class FootswitchAssignController : public OrvexController {
    Q_OBJECT

public:
    enum { kFootswitches = 12, kToeSwitch = 11 };

    FootswitchAssignController(const QString& name, int dspIndex, const QString& groupName,
                               ControlLayer* layer, Editor* editor, NormalizationAlgorithmFactory* factory,
                               QUndoStack* undoStack, QObject* parent);

    void refresh();
    void updateAvailable();

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
    // -1 for footswitches 6 and 12, which are not offered.
    int deviceIndexToFootswitchIndex(int deviceIndex);
    int footswitchIndexToDeviceIndex(int footswitchIndex);

private:
    std::int32_t read(const char* attribute, KxVariant& out);
    std::int32_t write(const char* attribute, const KxVariant& value);
    // The list index of the footswitch the edit buffer names, 0 when it cannot be read.
    int readFootswitch();
    bool typeApplies() const;
    template <typename Property, typename Value> void setUpdating(Property* property, Value value);

    QStringProperty* m_model = nullptr;
    QIntProperty* m_footswitch = nullptr;
    TwoStateProperty* m_type = nullptr;
    QStringProperty* m_label = nullptr;
    QStringProperty* m_defaultLabel = nullptr;
    TwoStateProperty* m_remove = nullptr;
    QIntProperty* m_color = nullptr;
    BitsetProperty* m_available = nullptr;
    int m_dspIndex;
    QString m_groupName;
    bool m_updating = false;
};

class EmptyFootswitchAssignController : public OrvexController {
    Q_OBJECT

public:
    EmptyFootswitchAssignController(const QString& name, int dspIndex, const QString& groupName,
                                    ControlLayer* layer, Editor* editor,
                                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                    QObject* parent);

public Q_SLOTS:
    void onPropertyChanged() override {}
    void onEdLibNotification(QString, bool, QVariant, QMap<QVariant, QVariant>) override {}
};
