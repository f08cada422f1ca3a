/*
 * Keeps the snapshot properties and the library's edit buffer in step, in both directions. A
 * property change arrives in onPropertyChanged, which finds the source through sender() and writes
 * to the librarian; library notifications come back through onEdLibNotification and update the
 * properties. m_updating marks a selection that came from the library, so that it is not written
 * back. Paste is enabled by a successful copy and disabled again when the preset, signal flow or
 * assignments change.
 */
#include "app/controllers/SnapshotsController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>

namespace {

const char kGlobalGroup[] = "global";
const char kCurrentSnapshot[] = "@current_snapshot";
const char kName[] = "@name";
const char kSnapshot[] = "snapshot";

// Groups count from 0 while the placeholder names count from 1: index 0 is group "snapshot0" but
// is shown as "SNAPSHOT 1".
QString groupOf(int index) {
    return QStringLiteral("snapshot%1").arg(index);
}

} // namespace

SnapshotsController::SnapshotsController(const QString& name, ControlLayer* layer, Editor* editor,
                                         NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                         QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    QStringList placeholders;
    for (int index = 1; index <= kSnapshots; ++index) {
        placeholders.append(tr("SNAPSHOT %1").arg(index));
    }
    m_currentSnapshotIndex =
        createIntPropertyWithStrings(QStringLiteral("CurrentSnapshotIndex"), 0, 0, kSnapshots - 1,
                                     QStringLiteral("CurrentSnapshotIndex"), placeholders);
    m_renameSnapshot = createStringProperty(QStringLiteral("RenameSnapshot"), QString(), true, kNameLength);
    m_copySnapshot = createTwoStateProperty(QStringLiteral("CopySnapshot"), false);
    m_pasteSnapshot = createTwoStateProperty(QStringLiteral("PasteSnapshot"), false);
    // Nothing has been copied yet, so paste starts disabled.
    m_pasteSnapshot->setEnabled(false);
    m_snapshotMode = createTwoStateProperty(QStringLiteral("SnapshotMode"), false);
}

// The flag covers only what happens inside setValue, so it works as long as onPropertyChanged is
// called directly and not queued.
void SnapshotsController::setCurrentFromLibrary(int index) {
    m_updating = true;
    m_currentSnapshotIndex->setValue(index);
    m_updating = false;
}

void SnapshotsController::refreshSnapshots() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    QStringList names;
    for (int index = 0; index < kSnapshots; ++index) {
        KxVariant name;
        // A name that cannot be read still gets an entry, because the position in the list is the
        // snapshot's index.
        if (librarian->getEditBufferValue(-1, kxTextVariant(groupOf(index)), KxVariant(kName), name) < 0) {
            names.append(QStringLiteral("UNKNOWN"));
        } else {
            names.append(QString::fromUtf8(name.stringValue().c_str()));
        }
    }
    // The names go in before the selection, so whoever reacts to the new index already finds the
    // new preset's names.
    m_currentSnapshotIndex->setDisplayStrings(names);
    KxVariant current;
    if (librarian->getEditBufferValue(-1, KxVariant(kGlobalGroup), KxVariant(kCurrentSnapshot), current) >=
        0) {
        setCurrentFromLibrary(current.toInt32());
    }
}

void SnapshotsController::readSnapshotMode() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    KxVariant mode;
    // If the setting cannot be read, the property keeps its last state.
    if (librarian != nullptr && librarian->getDeviceSetting(KxVariant("SnapshotMode"), mode) >= 0) {
        m_snapshotMode->setState(mode.toInt32() != 0);
    }
}

void SnapshotsController::onEdLibNotification(QString name, bool, QVariant,
                                              QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        refreshSnapshots();
        m_pasteSnapshot->setEnabled(false);
        readSnapshotMode();
    } else if (name == QLatin1String("Device_SettingChanged")) {
        // Only changes flagged as made on the device are mirrored; others are ignored.
        if (infoMap.value(QStringLiteral("setting")).toString() == QLatin1String("SnapshotMode") &&
            infoMap.value(QStringLiteral("onDevice")).toBool()) {
            m_snapshotMode->setState(infoMap.value(QStringLiteral("value")).toInt() != 0);
        }
    } else if (name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange") ||
               name == QLatin1String("EditBuffer_OrvexAssignmentsDidChange")) {
        m_pasteSnapshot->setEnabled(false);
    } else if (name == QLatin1String("EditBuffer_ParamChanged")) {
        const QString group = infoMap.value(QStringLiteral("groupID")).toString();
        const QString param = infoMap.value(QStringLiteral("paramID")).toString();
        if (group.startsWith(QLatin1String(kSnapshot)) && param == QLatin1String(kName)) {
            bool number = false;
            // Only the last character is parsed, which is enough while indices have one digit:
            // "snapshot7" gives 7. A group ending in a letter fails the conversion and is skipped.
            const int index = group.right(1).toInt(&number);
            if (number && index >= 0 && index < kSnapshots) {
                QStringList names = m_currentSnapshotIndex->displayStrings();
                // The list is replaced as a whole, so an index beyond its present length must not
                // be written.
                if (index < names.size()) {
                    names[index] = infoMap.value(QStringLiteral("value")).toString();
                    m_currentSnapshotIndex->setDisplayStrings(names);
                }
            }
        } else if (infoMap.value(QStringLiteral("onDevice")).toBool() &&
                   param == QLatin1String(kCurrentSnapshot)) {
            // Goes through the guarded setter; a plain setValue would send the device's own choice
            // back to it.
            setCurrentFromLibrary(infoMap.value(QStringLiteral("value")).toInt());
        }
    }
}

void SnapshotsController::onPropertyChanged() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    // sender() is set only while a signal is being delivered. In a direct call it is null, no
    // branch matches and nothing is written.
    QObject* changed = sender();
    if (changed == m_currentSnapshotIndex) {
        if (!m_updating) {
            librarian->setEditBufferParam(-1, KxVariant(kGlobalGroup), KxVariant(kCurrentSnapshot),
                                          KxVariant(std::int32_t(m_currentSnapshotIndex->value())));
        }
    } else if (changed == m_renameSnapshot) {
        const QString text = m_renameSnapshot->string();
        // Clearing the property at the end of this branch brings the slot back here with an empty
        // text, which would otherwise be written as the name.
        if (text.isEmpty()) {
            return;
        }
        // The shown name is not touched here. It changes when the library reports the new @name,
        // so a failed rename leaves the old one on display, though the typed text is emptied
        // either way.
        const std::int32_t result =
            librarian->setEditBufferParam(-1, kxTextVariant(groupOf(m_currentSnapshotIndex->value())),
                                          KxVariant(kName), kxTextVariant(text));
        qDebug().noquote() << QStringLiteral("RENAME SNAPSHOT: result = ") + QString::number(result);
        // Emptied, so that the same text given to another snapshot is a change again.
        m_renameSnapshot->setString(QString());
    } else if (changed == m_copySnapshot) {
        // Copy and paste act as push buttons: true starts the action, and the reset to false at
        // the end calls this slot again, which must then do nothing.
        if (!m_copySnapshot->state()) {
            return;
        }
        const std::int32_t result = librarian->copy(-1, KxVariant(kSnapshot));
        qDebug().noquote() << QStringLiteral("COPY SNAPSHOT: result = ") + QString::number(result);
        // A failed copy leaves paste as it was, so an earlier copy can still be used.
        if (result >= 0) {
            m_pasteSnapshot->setEnabled(true);
        }
        m_copySnapshot->setState(false);
    } else if (changed == m_pasteSnapshot) {
        if (!m_pasteSnapshot->state()) {
            return;
        }
        // Paste stays enabled afterwards, so one copy can be pasted into several snapshots.
        const std::int32_t result = librarian->paste(-1, KxVariant(kSnapshot));
        qDebug().noquote() << QStringLiteral("PASTE SNAPSHOT: result = ") + QString::number(result);
        m_pasteSnapshot->setState(false);
    }
}
