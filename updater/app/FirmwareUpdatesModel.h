#pragma once
// The releases offered for the selected device: one row per release, each a map of the
// service's text keys, shown to QML under the key names.

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QString>

class FirmwareUpdatesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles {
        DescriptionRole = Qt::UserRole + 1,
        ReleaseDateRole,
        VersionRole,
        IdRole,
        PreUpdateUrlRole,
        PostUpdateUrlRole,
        FailUpdateUrlRole,
    };

    explicit FirmwareUpdatesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    QHash<int, QByteArray> roleNames() const override;
    void clear();

private:
    QList<QMap<QString, QString>> m_rows;
};
