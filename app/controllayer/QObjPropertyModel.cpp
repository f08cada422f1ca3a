/*
 * Turns changes of a property into row changes. setProp() moves the signal connections to the new
 * property, and a change then runs onChanged(), which reads the texts afresh, compares them with
 * those it saw last and reports the difference. rowCount(), data() and get() answer from the copy
 * in m_rows, so views see the rows that were reported to them, not the property's live state.
 */
#include "app/controllayer/QObjPropertyModel.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"

QObjPropertyModel::QObjPropertyModel(QObject* parent) : QAbstractListModel(parent) {}

void QObjPropertyModel::setProp(QObjProperty* prop) {
    if (prop == m_prop) {
        return;
    }
    if (m_prop) {
        disconnect(m_prop, &QObjProperty::changed, this, &QObjPropertyModel::onChanged);
        if (auto* intProperty = qobject_cast<QIntProperty*>(m_prop)) {
            disconnect(intProperty, &QIntProperty::displayStringsChanged, this,
                       &QObjPropertyModel::onChanged);
        }
    }
    if (prop) {
        connect(prop, &QObjProperty::changed, this, &QObjPropertyModel::onChanged);
        if (auto* intProperty = qobject_cast<QIntProperty*>(prop)) {
            connect(intProperty, &QIntProperty::displayStringsChanged, this, &QObjPropertyModel::onChanged);
        }
    }
    m_prop = prop;
    emit propertyChanged();
    // Queued, so propertyChanged goes out while the rows are still the old ones; the refresh
    // follows from the event loop.
    QMetaObject::invokeMethod(this, &QObjPropertyModel::onChanged, Qt::QueuedConnection);
}

QStringList QObjPropertyModel::texts() const {
    if (auto* listProperty = qobject_cast<QStringListProperty*>(m_prop)) {
        return listProperty->stringList();
    }
    if (auto* intProperty = qobject_cast<QIntProperty*>(m_prop)) {
        return intProperty->displayStrings();
    }
    return QStringList();
}

void QObjPropertyModel::onChanged() {
    const QStringList texts = this->texts();
#ifdef KX_CONTROLLAYER_UPDATER
    if (texts != m_previous) {
        beginResetModel();
        m_rows = texts;
        endResetModel();
    }
#else
    const int oldSize = m_previous.size();
    const int newSize = texts.size();
    // Only the tail is added or removed, then rows whose text differs are reported. From a, b, c
    // to a, x: row 2 is removed and row 1 gets dataChanged.
    if (newSize < oldSize) {
        beginRemoveRows(QModelIndex(), newSize, oldSize - 1);
        m_rows = texts;
        endRemoveRows();
    } else if (newSize > oldSize) {
        beginInsertRows(QModelIndex(), oldSize, newSize - 1);
        m_rows = texts;
        endInsertRows();
    }
    m_rows = texts;
    for (int i = 0; i < newSize; ++i) {
        if (i < oldSize && m_rows.at(i) == m_previous.at(i)) {
            continue;
        }
        emit dataChanged(index(i), index(i), {});
    }
#endif
    m_previous = texts;
}

#ifdef KX_CONTROLLAYER_UPDATER
void QObjPropertyModel::resetModel() {
    beginResetModel();
    endResetModel();
}
#endif

int QObjPropertyModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant QObjPropertyModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= m_rows.size()) {
        return QVariant();
    }
    return m_rows.at(index.row());
}

QVariant QObjPropertyModel::headerData(int, Qt::Orientation, int) const {
    return QVariant();
}

QVariantMap QObjPropertyModel::get(int row) const {
    QVariantMap map;
    if (row < 0 || row >= rowCount()) {
        return map;
    }
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        // data() answers only the display role, so the other default roles map to invalid
        // variants.
        map.insert(QString::fromUtf8(it.value()), data(index(row, 0), it.key()));
    }
    return map;
}
