/*
 * Serves a list of QObjects to views and keeps their lifetime tied to the model. Objects enter
 * through adopt(), and removal takes them out of the list and reports it before deleting them.
 */
#include "app/controllayer/QObjectListModel.h"

#include <QQmlEngine>

QObjectListModel::QObjectListModel(const QList<QObject*>& objects, QObject* parent)
    : QAbstractListModel(parent), m_objects(objects) {
    for (QObject* object : m_objects) {
        adopt(object);
    }
}

// Parenting lets the model's destruction delete the objects, so no destructor is needed. The
// object must not be null.
void QObjectListModel::adopt(QObject* object) {
    object->setParent(this);
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

int QObjectListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_objects.size();
}

QVariant QObjectListModel::data(const QModelIndex& index, int role) const {
    if (role != ObjectRole || index.row() < 0 || index.row() >= m_objects.size()) {
        return QVariant();
    }
    return QVariant::fromValue(m_objects.at(index.row()));
}

QHash<int, QByteArray> QObjectListModel::roleNames() const {
    return {{ObjectRole, "object"}};
}

QObject* QObjectListModel::get(int index) const {
    return m_objects.value(index, nullptr);
}

#ifdef KX_CONTROLLAYER_UPDATER
void QObjectListModel::append(QObject* object) {
    beginInsertRows(QModelIndex(), m_objects.size(), m_objects.size());
    adopt(object);
    m_objects.append(object);
    endInsertRows();
}

void QObjectListModel::removeAt(int index) {
    if (index < 0 || index >= m_objects.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), index, index);
    // Deleted only after endRemoveRows(), so no row still points to it while views react.
    QObject* object = m_objects.takeAt(index);
    endRemoveRows();
    delete object;
}

void QObjectListModel::clear() {
    if (m_objects.isEmpty()) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, m_objects.size() - 1);
    // The copy keeps the pointers for qDeleteAll() once the list has been emptied and the removal
    // reported.
    const QList<QObject*> objects = m_objects;
    m_objects.clear();
    endRemoveRows();
    qDeleteAll(objects);
}
#endif
