/*
 * Serves the processors of one category as list rows, taken from a JSON model list that is kept
 * whole. When the category property signals a change, the model resets and updateProcessors picks
 * the matching array again. The constructor fills the rows before it connects, so later
 * replacements of m_processors all happen inside a reset.
 */
#include "app/controllers/ProcessorsModel.h"

#include "app/controllayer/QStringProperty.h"
#include "app/controllers/internal/ModelListJson.h"

ProcessorsModel::ProcessorsModel(const QJsonObject& modelList, QStringProperty* categoryProperty,
                                 QObject* parent)
    : QAbstractListModel(parent), m_modelList(modelList), m_categoryProperty(categoryProperty) {
    updateProcessors();
    connect(m_categoryProperty, &QObjProperty::changed, this, &ProcessorsModel::onCategoryChanged);
}

int ProcessorsModel::rowCount(const QModelIndex&) const {
    return m_processors.size();
}

QVariant ProcessorsModel::data(const QModelIndex& index, int role) const {
    const QJsonObject processor = modelListRow(m_processors, index.row());
    switch (role) {
    case NameRole:
        // The variant wraps the QJsonValue itself, not a QString; nameAt turns it into text.
        return QVariant::fromValue(processor.value(QLatin1String("displayName")));
    case ImageFileNameRole:
        return QVariant::fromValue(processor.value(QLatin1String("displayImage")));
    default:
        return QVariant();
    }
}

QVariant ProcessorsModel::headerData(int, Qt::Orientation, int) const {
    return QVariant();
}

QHash<int, QByteArray> ProcessorsModel::roleNames() const {
    return {{NameRole, "name"}, {ImageFileNameRole, "imageFileName"}};
}

int ProcessorsModel::indexOfProcessor(const QString& name) const {
    if (m_processors.size() == 1) {
        return 0;
    }
    for (int row = 0; row < m_processors.size(); ++row) {
        if (isJsonText(modelListRow(m_processors, row).value(QLatin1String("displayName")), name)) {
            return row;
        }
    }
    return -1;
}

QString ProcessorsModel::nameAt(int row) const {
    return nameAt(*this, row);
}

QString ProcessorsModel::nameAt(const QAbstractItemModel& model, int row) {
    return model.data(model.index(row, 0), Qt::UserRole + 1).toString();
}

void ProcessorsModel::onCategoryChanged() {
    // The rows may change only between these two calls, since views drop their old indexes on a
    // reset.
    beginResetModel();
    updateProcessors();
    endResetModel();
}

void ProcessorsModel::updateProcessors() {
    // Cleared first, so an empty, "None" or unknown category leaves no rows.
    m_processors = QJsonArray();
    const QString category = m_categoryProperty->string();
    // "None" is compared in its translated form, so the property must hold the text in the same
    // language.
    if (category.isEmpty() || category == tr("None")) {
        return;
    }
    for (const QJsonValue& value : modelListCategories(m_modelList)) {
        const QJsonObject candidate = value.toObject();
        if (isJsonText(candidate.value(QLatin1String("displayName")), category)) {
            // The search does not stop at a match: of two categories with the same name, the last
            // one supplies the rows.
            m_processors = candidate.value(QLatin1String("processors")).toArray();
        }
    }
}
