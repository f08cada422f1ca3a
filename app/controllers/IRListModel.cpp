/*
 * Serves the bound name list as rows with a slot number, which is the row itself, and a name
 * fetched through the base model's display role.
 */
#include "app/controllers/IRListModel.h"

IRListModel::IRListModel(QObject* parent) : QObjPropertyModel(parent) {}

QVariant IRListModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= rowCount()) {
        return QVariant();
    }
    if (role == IRFileIndexRole) {
        return index.row();
    }
    if (role == IRFileNameRole) {
        return QObjPropertyModel::data(index, Qt::DisplayRole);
    }
    // Qt::DisplayRole itself ends here, so views must ask for the two named roles.
    return QVariant();
}

QHash<int, QByteArray> IRListModel::roleNames() const {
    QHash<int, QByteArray> roles = QObjPropertyModel::roleNames();
    roles.insert(IRFileIndexRole, "irFileIndex");
    roles.insert(IRFileNameRole, "irFileName");
    return roles;
}
