#pragma once
// One command slot of the command center, named like its edit-buffer group ("commandInst1" ...
// "commandFS12"): the command it holds, that command's parameters as properties made from the
// commands file, and for switch slots the custom label and LED colour. Property writes become
// edit-buffer writes of the group; the library's notifications bring the values back.

#include "app/controllers/OrvexController.h"

#include <QJsonDocument>
#include <QList>

class ControlDefinitions;
class KxVariant;

// The number of a switch's command slot: 1 to 12 for "commandFS1" to "commandFS12", 13 for
// "commandExpSwitch", 0 for every other name.
int commandSwitchIndex(const QString& slotName);

// The editor numbers commands by their place in the command list; the edit buffer stores a type
// that differs for the first two. A type outside 0 to 10 reads as "None".
int commandIndexToType(int index);
int commandTypeToIndex(int type);

class CommanderController : public OrvexController {
    Q_OBJECT

public:
    enum { kCommands = 11 };

    CommanderController(const QString& name, ControlDefinitions* definitions, int availableMask,
                        int slotIndex, const QJsonDocument& commands, ControlLayer* layer, Editor* editor,
                        NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    int slotIndex() const { return m_slotIndex; }
    // The command index the edit buffer holds.
    int command() const;
    const QList<QIntProperty*>& commandParamProperties() const { return m_params; }

    void updateCommand();
    void updateAvailable();
    void updateLabels();
    void createCommandParamProperties(int command);
    void clearCommandParamProperties();

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    std::int32_t read(const char* param, KxVariant& out) const;
    std::int32_t write(const QString& param, const KxVariant& value);
    void readCommandBack();
    template <typename Property, typename Value> void setUpdating(Property* property, Value value);

    QIntProperty* m_command = nullptr;
    QIntProperty* m_editable = nullptr;
    BitsetProperty* m_available = nullptr;
    QStringProperty* m_label = nullptr;
    QStringProperty* m_defaultLabel = nullptr;
    TwoStateProperty* m_remove = nullptr;
    QIntProperty* m_color = nullptr;
    TwoStateProperty* m_availableNow = nullptr;
    ControlDefinitions* m_definitions;
    QJsonDocument m_commands;
    QList<QIntProperty*> m_params;
    int m_slotIndex;
    bool m_updating = false;
};
