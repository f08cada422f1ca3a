/*
 * Keeps the state shared by the typed properties and emits a change signal only when a setter
 * really alters something.
 */
#include "app/controllayer/QObjProperty.h"

QObjProperty::QObjProperty(const QString& name, QUndoStack* undoStack, QObject* parent)
    : QObject(parent), m_undoStack(undoStack) {
    setObjectName(name);
}

QObjProperty::QObjProperty(QObject* parent) : QObject(parent) {}

void QObjProperty::setEnabled(bool enabled) {
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    emit enabledChanged();
}

#ifndef KX_CONTROLLAYER_UPDATER
void QObjProperty::setFlags(int flags) {
    if (flags == m_flags) {
        return;
    }
    m_flags = flags;
    emit flagsChanged();
}
#endif

QString QObjProperty::path() const {
    QString prefix;
    // The walk ends at the first unnamed ancestor, so names above it are left out: "c" in "b" in
    // an unnamed object gives "/b/c".
    for (const QObject* ancestor = parent(); ancestor && !ancestor->objectName().isEmpty();
         ancestor = ancestor->parent()) {
        prefix.prepend(QLatin1Char('/') + ancestor->objectName());
    }
    return prefix + QLatin1Char('/') + objectName();
}
