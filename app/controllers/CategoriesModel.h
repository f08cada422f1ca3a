#pragma once
// The model chooser's first column: the categories of the model list, in file order. The row
// count is taken once; the rows are read from the stored list each time.

#include <QAbstractListModel>
#include <QJsonObject>

class CategoriesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { NameRole = Qt::UserRole + 1, ImageFileNameRole };

    CategoriesModel(const QJsonObject& modelList, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of that "displayName", -1 when none.
    int indexOfCategory(const QString& name) const;

private:
    QJsonObject m_modelList;
    int m_rowCount;
};
