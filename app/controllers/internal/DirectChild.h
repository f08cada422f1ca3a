#pragma once
// A controller's direct child of a name and type; null when it has none.

#include <QObject>
#include <QString>

template <typename T> T* directChild(const QObject* parent, const QString& name) {
    if (parent == nullptr) {
        return nullptr;
    }
    for (QObject* child : parent->children()) {
        if (child->objectName() == name) {
            if (auto* typed = qobject_cast<T*>(child)) {
                return typed;
            }
        }
    }
    return nullptr;
}
