/*
 * Manages the command slots of a preset: which one is shown, how many hold a command, and the
 * copy, paste and clear actions. The constructor loads the command list from a resource and
 * creates one CommanderController per slot from a fixed table. Actions are two-state properties
 * used as push buttons: setting one to true makes onPropertyChanged call the librarian and set it
 * back to false. Single actions work on the slot named by ContextCommanderName, which is separate
 * from the slot currently shown.
 */
#include "app/controllers/CommandCenterController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/CommanderController.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// The name doubles as the child controller's object name and as the text that tells the librarian
// which slot is meant; the mask is handed to the child as its available commands.
struct Slot {
    const char* name;
    int mask;
};

constexpr int kInstant = 0x1D3;
constexpr int kSwitch = 0x5F7;
constexpr int kContinuous = 0x209;

// The order matters: an entry's position becomes the commander's slot index and the value of
// CurrentCommanderIndex. It doesn't follow the footswitch numbers throughout, as commandFS6 is at
// 14 but commandFS7 at 18.
const Slot kSlots[CommandCenterController::kCommanders] = {
    {"commandInst1", kInstant},
    {"commandInst2", kInstant},
    {"commandInst3", kInstant},
    {"commandInst4", kInstant},
    {"commandInst5", kInstant},
    {"commandInst6", kInstant},
    {"commandExpSwitch", kSwitch},
    {"commandPellaneVol", kContinuous},
    {"commandPellaneTone", kContinuous},
    {"commandFS1", kSwitch},
    {"commandFS2", kSwitch},
    {"commandFS3", kSwitch},
    {"commandFS4", kSwitch},
    {"commandFS5", kSwitch},
    {"commandFS6", kSwitch},
    {"commandExpPedal1", kContinuous},
    {"commandExpPedal2", kContinuous},
    {"commandExpPedal3", kContinuous},
    {"commandFS7", kSwitch},
    {"commandFS8", kSwitch},
    {"commandFS9", kSwitch},
    {"commandFS10", kSwitch},
    {"commandFS11", kSwitch},
    {"commandFS12", kSwitch},
};

// A resource that can't be opened, or that holds no JSON array, yields an empty array, so callers
// can loop over the result without checking it.
QJsonDocument loadCommands() {
    QFile file(QStringLiteral(":/data/Commands.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonDocument(QJsonArray());
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isArray() ? document : QJsonDocument(QJsonArray());
}

} // namespace

CommandCenterController::CommandCenterController(const QString& name, ControlDefinitions* definitions,
                                                 ControlLayer* layer, Editor* editor,
                                                 NormalizationAlgorithmFactory* factory,
                                                 QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    initializeControllerResources();
    m_commands = loadCommands();
    QStringList names;
    // Filled with empty names first, so that a name's place in the list is the command's id even
    // when the file leaves ids out or lists them in another order.
    for (int index = 0; index < CommanderController::kCommands; ++index) {
        names.append(QString());
    }
    for (const QJsonValue& entry : m_commands.array()) {
        // A missing or non-numeric id becomes -1 and is skipped, as is one beyond the list; for a
        // repeated id the last entry wins.
        const int id = entry.toObject().value(QStringLiteral("id")).toInt(-1);
        if (id >= 0 && id < CommanderController::kCommands) {
            names[id] = entry.toObject().value(QStringLiteral("name")).toString();
        }
    }
    m_currentName = createStringProperty(QStringLiteral("CurrentCommanderName"), QString(), true, 32767);
    m_commandsList = createStringListProperty(QStringLiteral("CommandsList"), names);
    m_currentIndex = createIntProperty(QStringLiteral("CurrentCommanderIndex"), 0, 0, kCommanders - 1);
    m_copy = createTwoStateProperty(QStringLiteral("CopyCommand"), false);
    m_copyAll = createTwoStateProperty(QStringLiteral("CopyAllCommands"), false);
    m_paste = createTwoStateProperty(QStringLiteral("PasteCommand"), false);
    m_pasteAll = createTwoStateProperty(QStringLiteral("PasteAllCommands"), false);
    m_clear = createTwoStateProperty(QStringLiteral("ClearCommand"), false);
    m_clearAll = createTwoStateProperty(QStringLiteral("ClearAllCommands"), false);
    // Notified on every write: a right click on the tile of the last check must check again, the
    // clipboard may have changed since.
    m_contextName =
        createStringPropertyAlwaysNotify(QStringLiteral("ContextCommanderName"), "", true, 32767, true);
    m_assignCount = createIntProperty(QStringLiteral("CommanderAssignCount"), 0, 0, kCommanders);
    // Appended in table order, so a commander can be fetched from m_commanders by its slot index.
    for (int index = 0; index < kCommanders; ++index) {
        m_commanders.append(createCommander(QString::fromLatin1(kSlots[index].name), definitions,
                                            kSlots[index].mask, index, m_commands));
    }
    // Can only be set once the commanders exist; with the index at 0 it becomes "commandInst1".
    m_currentName->setString(m_commanders.value(m_currentIndex->value())->objectName());
    // Stays disabled until a copy of all commands has succeeded.
    m_pasteAll->setEnabled(false);
}

CommanderController* CommandCenterController::createCommander(const QString& name,
                                                              ControlDefinitions* definitions,
                                                              int availableMask, int slotIndex,
                                                              const QJsonDocument& commands) {
    return createChildController<CommanderController>(name, definitions, availableMask, slotIndex, commands);
}

// Null without an editor, which is why each use checks it first.
IKxEditorLibrarian* CommandCenterController::librarian() const {
    return editor() != nullptr ? editor()->librarian() : nullptr;
}

// Counts afresh over all commanders; command 0 means that nothing is assigned.
void CommandCenterController::updateAssignCount() {
    int count = 0;
    for (CommanderController* commander : m_commanders) {
        count += commander->command() != 0 ? 1 : 0;
    }
    m_assignCount->setValue(count);
}

// Paste is offered only if the librarian accepts its clipboard for the context slot; a negative
// answer or a missing librarian disables it.
void CommandCenterController::checkPaste() {
    IKxEditorLibrarian* library = librarian();
    m_paste->setEnabled(library != nullptr &&
                        library->canPaste(-1, kxTextVariant(m_contextName->string())) >= 0);
}

// Keeps the shown slot's index and name in agreement and carries out the actions. Each action
// branch also tests that its property is true, so the reset to false at its end matches no branch
// and starts nothing.
void CommandCenterController::onPropertyChanged() {
    QObject* from = sender();
    IKxEditorLibrarian* library = librarian();
    const QString context = m_contextName->string();
    if (from == m_currentIndex) {
        // An index outside the list gives null here, and the name is left as it is.
        if (CommanderController* shown = m_commanders.value(m_currentIndex->value())) {
            m_currentName->setString(shown->objectName());
        }
    } else if (from == m_currentName) {
        // Looks up the slot index for a name set from outside; an unknown name leaves the index
        // unchanged.
        for (CommanderController* commander : m_commanders) {
            if (commander->objectName() == m_currentName->string()) {
                m_currentIndex->setValue(commander->slotIndex());
                break;
            }
        }
    } else if (from == m_contextName) {
        checkPaste();
    } else if (from == m_copy && m_copy->state()) {
        qDebug().noquote() << QStringLiteral("COPY COMMAND: ") + context;
        // The clipboard now holds a single command, so pasting all is switched off. After a failed
        // copy both paste states stay as they were.
        if (library != nullptr && library->copy(-1, kxTextVariant(context)) >= 0) {
            m_pasteAll->setEnabled(false);
            checkPaste();
        }
        m_copy->setState(false);
    } else if (from == m_copyAll && m_copyAll->state()) {
        qDebug().noquote() << QStringLiteral("COPY ALL COMMANDS");
        // The name "commands" addresses the slots as a whole, where a single copy passes one
        // slot's name.
        const bool copied = library != nullptr && library->copy(-1, KxVariant("commands")) >= 0;
        // A failed copy of all also disables pasting all, unlike a failed single copy, which
        // changes nothing.
        m_pasteAll->setEnabled(copied);
        if (copied) {
            checkPaste();
        }
        m_copyAll->setState(false);
    } else if (from == m_paste && m_paste->state()) {
        qDebug().noquote() << QStringLiteral("PASTE COMMAND: ") + context;
        if (library != nullptr) {
            library->paste(-1, kxTextVariant(context));
        }
        m_paste->setState(false);
    } else if (from == m_pasteAll && m_pasteAll->state()) {
        qDebug().noquote() << QStringLiteral("PASTE ALL COMMANDS");
        if (library != nullptr) {
            library->paste(-1, KxVariant("commands"));
        }
        m_pasteAll->setState(false);
    } else if (from == m_clear && m_clear->state()) {
        qDebug().noquote() << QStringLiteral("CLEAR COMMAND: ") + context;
        if (library != nullptr) {
            // Clearing means writing command 0, the value updateAssignCount treats as unassigned.
            library->setEditBufferParam(-1, kxTextVariant(context), KxVariant("@command"),
                                        KxVariant(std::int32_t(0)));
        }
        m_clear->setState(false);
    } else if (from == m_clearAll && m_clearAll->state()) {
        qDebug().noquote() << QStringLiteral("CLEAR ALL COMMANDS");
        // Each slot is cleared with a write of its own, and slots already at 0 are passed over, so
        // they cause no edit buffer write.
        for (CommanderController* commander : m_commanders) {
            auto* command =
                commander->findChild<QIntProperty*>(QStringLiteral("@command"), Qt::FindDirectChildrenOnly);
            if (library != nullptr && command != nullptr && command->value() != 0) {
                library->setEditBufferParam(-1, kxTextVariant(commander->objectName()), KxVariant("@command"),
                                            KxVariant(std::int32_t(0)));
            }
        }
        m_clearAll->setState(false);
    }
}

// Edit buffer notices change nothing in this controller itself.
void CommandCenterController::onEdLibNotification(QString, bool, QVariant, QMap<QVariant, QVariant>) {}
