/*
 * Keeps the releases as a flat list of string maps and translates between Qt role numbers and the
 * maps' keys. One role table serves reading, writing and the names QML sees, so the three cannot
 * drift apart. A row is created empty by insertRows and then filled one role at a time through
 * setData.
 */
#include "updater/app/FirmwareUpdatesModel.h"

namespace {

// Built on first use and shared by every model instance; a new role needs an entry here, or data
// and setData refuse it.
const QHash<int, QByteArray>& roleKeys() {
    static const QHash<int, QByteArray> keys = {
        {FirmwareUpdatesModel::DescriptionRole, "description"},
        {FirmwareUpdatesModel::ReleaseDateRole, "release_date"},
        {FirmwareUpdatesModel::VersionRole, "version"},
        {FirmwareUpdatesModel::IdRole, "id"},
        {FirmwareUpdatesModel::PreUpdateUrlRole, "pre_update_url"},
        {FirmwareUpdatesModel::PostUpdateUrlRole, "post_update_url"},
        {FirmwareUpdatesModel::FailUpdateUrlRole, "fail_update_url"},
    };
    return keys;
}

} // namespace

FirmwareUpdatesModel::FirmwareUpdatesModel(QObject* parent) : QAbstractListModel(parent) {}

int FirmwareUpdatesModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent reports zero.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant FirmwareUpdatesModel::data(const QModelIndex& index, int role) const {
    const auto key = roleKeys().constFind(role);
    if (key == roleKeys().constEnd() || index.row() < 0 || index.row() >= m_rows.size()) {
        return QVariant();
    }
    // A key the row lacks gives an empty string, whereas an unknown role or a bad row gives an
    // invalid QVariant.
    return m_rows.at(index.row()).value(QString::fromLatin1(key.value()));
}

bool FirmwareUpdatesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // A row past the end (an index made for another size) is refused rather than written.
    if (index.row() < 0 || index.column() < 0 || index.model() == nullptr || index.row() >= m_rows.size()) {
        return false;
    }
    const auto key = roleKeys().constFind(role);
    if (key == roleKeys().constEnd()) {
        return false;
    }
    m_rows[index.row()][QString::fromLatin1(key.value())] = value.toString();
    // Naming no roles tells views to treat every role of the row as changed.
    emit dataChanged(index, index);
    return true;
}

bool FirmwareUpdatesModel::insertRows(int row, int count, const QModelIndex& parent) {
    if (row < 0 || row > m_rows.size() || count <= 0 || parent.isValid()) {
        return false;
    }
    // The last index is inclusive: adding 2 rows at position 3 announces 3 to 4. A row equal to
    // the current size appends.
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        m_rows.insert(row, QMap<QString, QString>());
    }
    endInsertRows();
    return true;
}

QHash<int, QByteArray> FirmwareUpdatesModel::roleNames() const {
    return roleKeys();
}

void FirmwareUpdatesModel::clear() {
    // The reset pair makes views drop their indexes before reading the model again.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
