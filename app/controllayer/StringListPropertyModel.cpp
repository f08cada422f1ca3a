/*
 * Binds the property on construction and answers the extra name role with the display text,
 * leaving other roles to the base model, whose role names are kept.
 */
#include "app/controllayer/StringListPropertyModel.h"

StringListPropertyModel::StringListPropertyModel(QObjProperty* property, QObject* parent)
    : QObjPropertyModel(parent) {
    setProp(property);
}

QVariant StringListPropertyModel::data(const QModelIndex& index, int role) const {
    return QObjPropertyModel::data(index, role == NameRole ? int(Qt::DisplayRole) : role);
}

QHash<int, QByteArray> StringListPropertyModel::roleNames() const {
    QHash<int, QByteArray> roles = QObjPropertyModel::roleNames();
    roles.insert(NameRole, "name");
    return roles;
}
