/*
 * Serves the categories of a JSON model list as a flat, read-only list with a name and an image
 * file name per row.
 */
#include "app/controllers/CategoriesModel.h"

#include "app/controllers/internal/ModelListJson.h"

CategoriesModel::CategoriesModel(const QJsonObject& modelList, QObject* parent)
    : QAbstractListModel(parent), m_modelList(modelList), m_rowCount(modelListCategories(modelList).size()) {}

int CategoriesModel::rowCount(const QModelIndex&) const {
    return m_rowCount;
}

// The values are handed out as QJsonValue inside the QVariant, not as QString. Other roles give an
// invalid QVariant.
QVariant CategoriesModel::data(const QModelIndex& index, int role) const {
    const QJsonObject category = modelListRow(modelListCategories(m_modelList), index.row());
    switch (role) {
    case NameRole:
        return QVariant::fromValue(category.value(QLatin1String("displayName")));
    case ImageFileNameRole:
        return QVariant::fromValue(category.value(QLatin1String("displayImage")));
    default:
        return QVariant();
    }
}

QVariant CategoriesModel::headerData(int, Qt::Orientation, int) const {
    return QVariant();
}

// These are the names under which QML delegates reach the roles.
QHash<int, QByteArray> CategoriesModel::roleNames() const {
    return {{NameRole, "name"}, {ImageFileNameRole, "imageFileName"}};
}

// Compares the display name row by row, so a duplicate name finds the earlier row.
int CategoriesModel::indexOfCategory(const QString& name) const {
    const QJsonArray categories = modelListCategories(m_modelList);
    for (int row = 0; row < categories.size(); ++row) {
        if (isJsonText(modelListRow(categories, row).value(QLatin1String("displayName")), name)) {
            return row;
        }
    }
    return -1;
}
