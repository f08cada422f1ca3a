#pragma once
// Objects as list rows under the role "object". The model owns its objects; the QML engine
// never deletes them.

#include <QAbstractListModel>
#include <QList>

class QObjectListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { ObjectRole = Qt::UserRole + 1 };

    explicit QObjectListModel(const QList<QObject*>& objects = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Null for an index outside the list.
    Q_INVOKABLE QObject* get(int index) const;

#ifdef KX_CONTROLLAYER_UPDATER
    // Adds the object as the last row and takes it over.
    void append(QObject* object);
    // Removes the row and deletes its object; an index outside the list changes nothing.
    void removeAt(int row);
    // Removes every row in one report and deletes the objects.
    void clear();
    QList<QObject*> list() const {
        return m_objects;
    }
#endif

private:
    void adopt(QObject* object);

    QList<QObject*> m_objects;
};
