/*
 * Declares a boolean property for QML with a display name, a text for each state and, outside
 * updater builds, a default state. The current text has no setter: it is looked up from the state
 * and the list when asked for. A friend command carries out undoable state changes.
 */
#pragma once
// An on/off value with a text for each state.

#include "app/controllayer/QObjProperty.h"

#include <QStringList>

class NormalizationAlgorithmFactory;

class TwoStateProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(bool state READ state WRITE setState NOTIFY stateChanged)
#ifndef KX_CONTROLLAYER_UPDATER
    Q_PROPERTY(bool defaultState READ defaultState WRITE setDefaultState NOTIFY defaultStateChanged)
#endif
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(
        QStringList displayStrings READ displayStrings WRITE setDisplayStrings NOTIFY displayStringsChanged)
    Q_PROPERTY(QString string READ string NOTIFY stringChanged)

public:
    // displayStrings: the text for false, then the text for true.
    TwoStateProperty(const QString& name, const QString& displayName, const QStringList& displayStrings,
                     bool state, NormalizationAlgorithmFactory* factory = nullptr,
                     QUndoStack* undoStack = nullptr, QObject* parent = nullptr);
    // The name doubles as display name; both texts are empty.
    TwoStateProperty(const QString& name, bool state, NormalizationAlgorithmFactory* factory = nullptr,
                     QUndoStack* undoStack = nullptr, QObject* parent = nullptr);
    // Starts in the true state with an empty list, so string() is empty until QML sets the texts.
    explicit TwoStateProperty(QObject* parent = nullptr);

    bool state() const {
        return m_state;
    }
    // An equal state does nothing: no signal and no undo step.
    void setState(bool state);
#ifndef KX_CONTROLLAYER_UPDATER
    bool defaultState() const {
        return m_defaultState;
    }
    // Changes only the stored default; the current state stays as it is.
    void setDefaultState(bool state);
#endif
    QString displayName() const {
        return m_displayName;
    }
    void setDisplayName(const QString& displayName);
    QStringList displayStrings() const {
        return m_displayStrings;
    }
    // The order is false, then true: with {"Off", "On"} a true state reads "On".
    void setDisplayStrings(const QStringList& displayStrings);
    // The text of the state; empty when the list has none for it.
    QString string() const;

Q_SIGNALS:
    void stateChanged();
#ifndef KX_CONTROLLAYER_UPDATER
    void defaultStateChanged();
#endif
    void displayNameChanged();
    void displayStringsChanged();
    // Connected to stateChanged, so the undo command gets it emitted too without doing so itself.
    void stringChanged();

private:
    // The command must set m_state itself, since setState would push again while the stack is
    // replaying.
    friend class TwoStatePropertySetStateCommand;

    bool m_state = true;
#ifndef KX_CONTROLLAYER_UPDATER
    bool m_defaultState = true;
#endif
    QString m_displayName;
    QStringList m_displayStrings;
};
