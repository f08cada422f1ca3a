#pragma once
// The texts of a property as list rows: a string list's texts or an integer property's display
// strings. Rows follow the property from the first event-loop pass after it is bound.

#include "app/controllayer/QObjProperty.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QObjPropertyModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObjProperty* prop READ prop WRITE setProp NOTIFY propertyChanged)

public:
    explicit QObjPropertyModel(QObject* parent = nullptr);

    // Null once the bound property is deleted.
    QObjProperty* prop() const { return m_prop; }
    void setProp(QObjProperty* prop);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Role name to the row's data for every role; empty for a row outside the model.
    Q_INVOKABLE QVariantMap get(int row) const;

public Q_SLOTS:
    void onChanged();
#ifdef KX_CONTROLLAYER_UPDATER
    void resetModel();
#endif

Q_SIGNALS:
    void propertyChanged();

private:
    QStringList texts() const;

    QStringList m_rows;
    QPointer<QObjProperty> m_prop;
    QStringList m_previous;
};
