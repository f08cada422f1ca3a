/*
 * Applies a stored position on undo and redo, and joins a following command into this one when
 * both concern the same path and the property was already acting.
 */
#include "app/controllayer/QRealPropertySetValueCommand.h"

#include "app/controllayer/QRealProperty.h"

QRealPropertySetValueCommand::QRealPropertySetValueCommand(QRealProperty* property, double oldValue,
                                                           double newValue, QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void QRealPropertySetValueCommand::undo() {
    write(m_oldValue);
}

void QRealPropertySetValueCommand::redo() {
    write(m_newValue);
}

void QRealPropertySetValueCommand::write(double value) {
    if (auto* target = static_cast<QRealProperty*>(property())) {
        target->m_normalizedValue = value;
        emit target->normalizedValueChanged();
    }
}

bool QRealPropertySetValueCommand::mergeWith(const QUndoCommand* other) {
    if (!other || other->id() != id()) {
        return false;
    }
    const auto* next = static_cast<const QRealPropertySetValueCommand*>(other);
    auto* target = static_cast<QRealProperty*>(property());
    if (!target || !next->property() || next->property()->path() != target->path()) {
        return false;
    }
    // After the first setActing(true) from rest this is still false, so a change made then starts
    // its own undo step.
    if (!target->previousActing()) {
        return false;
    }
    // The old value stays: 0.2 to 0.3 joined with 0.3 to 0.5 undoes to 0.2.
    m_newValue = next->m_newValue;
    return true;
}
