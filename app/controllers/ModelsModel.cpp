/*
 * Offers the models of one category and processor as rows for a view, picked out of the JSON model
 * list. A change of either property runs reset(), which selects the rows again, and data(), get()
 * and indexOfModel() read that selection. Loads are worked out on reading, from the properties'
 * current values. Both properties are used after construction, so they must outlive the model.
 */
#include "app/controllers/ModelsModel.h"

#include "app/controllayer/QStringProperty.h"
#include "app/controllers/internal/ModelListJson.h"

namespace {

// The share of the one cab that an amp with cab and a dual cab add to the listed load.
constexpr double kCabLoad = 7.2;

} // namespace

ModelsModel::ModelsModel(const QJsonObject& modelList, QStringProperty* categoryProperty,
                         QStringProperty* processorProperty, QObject* parent)
    : QAbstractListModel(parent), m_modelList(modelList), m_categoryProperty(categoryProperty),
      m_processorProperty(processorProperty) {
    // The first selection needs no reset signals, since nothing can be attached to the model
    // during construction.
    updateModels();
    connect(m_categoryProperty, &QObjProperty::changed, this, &ModelsModel::onCategoryChanged);
    connect(m_processorProperty, &QObjProperty::changed, this, &ModelsModel::onProcessorChanged);
}

int ModelsModel::rowCount(const QModelIndex&) const {
    return m_models.size();
}

QVariant ModelsModel::data(const QModelIndex& index, int role) const {
    const QJsonObject model = modelListRow(m_models, index.row());
    switch (role) {
    case DisplayNameRole:
    case DisplayRole:
        // The variant wraps the QJsonValue itself, not a QString, so a key missing from the list
        // gives a valid variant holding an undefined JSON value.
        return QVariant::fromValue(model.value(QLatin1String("displayName")));
    case DisplayImageRole:
        return QVariant::fromValue(model.value(QLatin1String("displayImage")));
    case NameRole:
        return QVariant::fromValue(model.value(QLatin1String("modelName")));
    case LoadRole:
        return load(model);
    default:
        return QVariant();
    }
}

QVariant ModelsModel::headerData(int, Qt::Orientation, int) const {
    return QVariant();
}

QHash<int, QByteArray> ModelsModel::roleNames() const {
    return {{DisplayNameRole, "displayName"},
            {DisplayRole, "display"},
            {DisplayImageRole, "displayImage"},
            {NameRole, "name"},
            {LoadRole, "load"}};
}

int ModelsModel::indexOfModel(const QString& modelName) const {
    for (int row = 0; row < m_models.size(); ++row) {
        if (isJsonText(modelListRow(m_models, row).value(QLatin1String("modelName")), modelName)) {
            return row;
        }
    }
    return -1;
}

// Reads each role through data(), so the map's "load" includes the cab share. A row out of range
// gives an empty map.
QVariantMap ModelsModel::get(int row) const {
    QVariantMap values;
    if (row < 0 || row >= m_models.size()) {
        return values;
    }
    const QModelIndex at = index(row, 0);
    const QHash<int, QByteArray> names = roleNames();
    for (auto name = names.constBegin(); name != names.constEnd(); ++name) {
        values.insert(QString::fromLatin1(name.value()), data(at, name.key()));
    }
    return values;
}

// Changing both properties one after the other resets the model twice; in between, the new
// category is paired with the old processor, which may match nothing and leave the list empty.
void ModelsModel::onCategoryChanged() {
    reset();
}

void ModelsModel::onProcessorChanged() {
    reset();
}

void ModelsModel::reset() {
    beginResetModel();
    // The rows may only change between the begin and end calls, or attached views would keep
    // indexes into the old selection.
    updateModels();
    endResetModel();
}

void ModelsModel::updateModels() {
    // Cleared first, so an unset category, the translated "None" or a pair without a match leaves
    // an empty list instead of the previous rows.
    m_models = QJsonArray();
    const QString category = m_categoryProperty->string();
    const QString processor = m_processorProperty->string();
    if (category.isEmpty() || category == tr("None")) {
        return;
    }
    for (const QJsonValue& categoryValue : modelListCategories(m_modelList)) {
        const QJsonObject candidate = categoryValue.toObject();
        if (!isJsonText(candidate.value(QLatin1String("displayName")), category)) {
            continue;
        }
        for (const QJsonValue& processorValue : candidate.value(QLatin1String("processors")).toArray()) {
            const QJsonObject entry = processorValue.toObject();
            // An empty processor selects nothing. The search runs on after a match, so of two
            // matching entries the later one supplies the rows.
            if (!processor.isEmpty() && isJsonText(entry.value(QLatin1String("displayName")), processor)) {
                m_models = entry.value(QLatin1String("models")).toArray();
            }
        }
    }
}

// The share is added once, even when both conditions hold: a listed 20 becomes 27.2.
double ModelsModel::load(const QJsonObject& model) const {
    const double listed = model.value(QLatin1String("load")).toDouble();
    if (m_categoryProperty->string() == QLatin1String("Amp+Cab") ||
        m_processorProperty->string() == QLatin1String("Dual")) {
        return listed + kCabLoad;
    }
    return listed;
}
