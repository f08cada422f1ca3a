#pragma once
// "/CommandCenter": the preset's 24 command slots, the command list read from
// ":/data/Commands.json", the slot the page shows and the page's copy, paste and clear actions.
// The clipboard is the librarian's, shared by one command and all of them.

#include "app/controllers/OrvexController.h"

#include <QJsonDocument>
#include <QList>

class CommanderController;
class ControlDefinitions;
class IKxEditorLibrarian;

class CommandCenterController : public OrvexController {
    Q_OBJECT

public:
    enum { kCommanders = 24 };

    CommandCenterController(const QString& name, ControlDefinitions* definitions, ControlLayer* layer,
                            Editor* editor, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                            QObject* parent);

    CommanderController* createCommander(const QString& name, ControlDefinitions* definitions,
                                         int availableMask, int slotIndex, const QJsonDocument& commands);
    void updateAssignCount();
    const QList<CommanderController*>& commanders() const { return m_commanders; }

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    void checkPaste();
    IKxEditorLibrarian* librarian() const;

    QJsonDocument m_commands;
    QStringProperty* m_currentName = nullptr;
    QStringListProperty* m_commandsList = nullptr;
    QIntProperty* m_currentIndex = nullptr;
    TwoStateProperty* m_copy = nullptr;
    TwoStateProperty* m_copyAll = nullptr;
    TwoStateProperty* m_paste = nullptr;
    TwoStateProperty* m_pasteAll = nullptr;
    TwoStateProperty* m_clear = nullptr;
    TwoStateProperty* m_clearAll = nullptr;
    QStringProperty* m_contextName = nullptr;
    QIntProperty* m_assignCount = nullptr;
    QList<CommanderController*> m_commanders;
};
