#pragma once
// The model chooser's second column: the processors of the category that the category property
// names. Every change of that property rebuilds the list, also when the text stays the same.

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>

class QStringProperty;

class ProcessorsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { NameRole = Qt::UserRole + 1, ImageFileNameRole };

    ProcessorsModel(const QJsonObject& modelList, QStringProperty* categoryProperty,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // 0 whatever the name when the category has one processor; else the first row of that name
    // or -1.
    int indexOfProcessor(const QString& name) const;
    // The text of the first user role of a row, here or in any of the chooser's list models.
    QString nameAt(int row) const;
    static QString nameAt(const QAbstractItemModel& model, int row);

public Q_SLOTS:
    void onCategoryChanged();

private:
    void updateProcessors();

    QJsonObject m_modelList;
    QStringProperty* m_categoryProperty;
    QJsonArray m_processors;
};
