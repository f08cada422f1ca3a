/*
 * Keeps an on/off value and derives its text from a pair of strings. A state change goes through a
 * command when there is an undo stack and straight into the member otherwise; either way
 * stateChanged is emitted and brings changed and stringChanged with it. The default state, display
 * name and display strings are written directly and make no undo step.
 */
#include "app/controllayer/TwoStateProperty.h"

#include "app/controllayer/TwoStatePropertySetStateCommand.h"

#include <QUndoStack>

// The initial state is also the default state, except in builds with KX_CONTROLLAYER_UPDATER,
// which have no default.
TwoStateProperty::TwoStateProperty(const QString& name, const QString& displayName,
                                   const QStringList& displayStrings, bool state,
                                   NormalizationAlgorithmFactory*, QUndoStack* undoStack, QObject* parent)
    : QObjProperty(name, undoStack, parent), m_state(state),
#ifndef KX_CONTROLLAYER_UPDATER
      m_defaultState(state),
#endif
      m_displayName(displayName), m_displayStrings(displayStrings) {
    connect(this, &TwoStateProperty::stateChanged, this, &QObjProperty::changed);
    // The text follows the state, so bindings to string must be told when it flips.
    connect(this, &TwoStateProperty::stateChanged, this, &TwoStateProperty::stringChanged);
}

TwoStateProperty::TwoStateProperty(const QString& name, bool state, NormalizationAlgorithmFactory* factory,
                                   QUndoStack* undoStack, QObject* parent)
    : TwoStateProperty(name, name, QStringList{QString(), QString()}, state, factory, undoStack, parent) {}

TwoStateProperty::TwoStateProperty(QObject* parent)
    : TwoStateProperty(QString(), QString(), QStringList(), true, nullptr, nullptr, parent) {}

void TwoStateProperty::setState(bool state) {
    if (state == m_state) {
        return;
    }
    if (undoStack()) {
        // The command's redo runs inside the push and sets m_state, so state() is already new when
        // this returns.
        undoStack()->push(new TwoStatePropertySetStateCommand(this, m_state, state));
        return;
    }
    m_state = state;
    emit stateChanged();
}

#ifndef KX_CONTROLLAYER_UPDATER
void TwoStateProperty::setDefaultState(bool state) {
    if (state == m_defaultState) {
        return;
    }
    m_defaultState = state;
    emit defaultStateChanged();
}
#endif

void TwoStateProperty::setDisplayName(const QString& displayName) {
    if (displayName == m_displayName) {
        return;
    }
    m_displayName = displayName;
    emit displayNameChanged();
}

void TwoStateProperty::setDisplayStrings(const QStringList& displayStrings) {
    if (displayStrings == m_displayStrings) {
        return;
    }
    m_displayStrings = displayStrings;
    emit displayStringsChanged();
}

QString TwoStateProperty::string() const {
    // Lists of fewer than two texts (a QML-made property has none) are not read past their end.
    return m_displayStrings.value(m_state ? 1 : 0);
}
