#pragma once
// The impulse-response slots as list rows: the slot number and its name, one row per entry of the
// bound name list.

#include "app/controllayer/QObjPropertyModel.h"

class IRListModel : public QObjPropertyModel {
    Q_OBJECT

public:
    enum Roles { IRFileIndexRole = Qt::UserRole + 1, IRFileNameRole = Qt::UserRole + 2 };

    explicit IRListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};
