#pragma once
// A property model bound from the start, with the row text also under the role "name".

#include "app/controllayer/QObjPropertyModel.h"

class StringListPropertyModel : public QObjPropertyModel {
    Q_OBJECT

public:
    enum Roles { NameRole = Qt::UserRole + 1 };

    explicit StringListPropertyModel(QObjProperty* property, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};
