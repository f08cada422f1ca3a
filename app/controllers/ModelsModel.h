#pragma once
// The model chooser's third column: the models of the category and processor that the two
// properties name. A change of either rebuilds the list. The load of an amp with cab and of a
// dual cab includes the one cab they add.

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>

class QStringProperty;

class ModelsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { DisplayNameRole = Qt::UserRole + 1, DisplayRole, DisplayImageRole, NameRole, LoadRole };

    ModelsModel(const QJsonObject& modelList, QStringProperty* categoryProperty,
                QStringProperty* processorProperty, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of that "modelName", -1 when none.
    int indexOfModel(const QString& modelName) const;
    // Every role of a row by name; empty outside the rows.
    Q_INVOKABLE QVariantMap get(int row) const;

public Q_SLOTS:
    void onCategoryChanged();
    void onProcessorChanged();

private:
    void reset();
    void updateModels();
    double load(const QJsonObject& model) const;

    QJsonObject m_modelList;
    QStringProperty* m_categoryProperty;
    QStringProperty* m_processorProperty;
    QJsonArray m_models;
};
