/*
 * Builds the model catalogue once, in the constructor, and answers lookups from it afterwards. The
 * JSON list fills one table of text records and two tables of loads, all keyed by model id, and
 * the fixed records are then added to the text table. The public methods go through info() or
 * category(), the load tables or plain id comparisons, and none of them changes a table. No record
 * read from the list carries the "Amp+Cab" category: an amp with a cab is an "Amp" model asked
 * about together with a secondary model name.
 */
#include "app/controllers/ModelDefinitionsController.h"

#include "app/controllers/ControlDefinitions.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

namespace {

// These must match the list's category names exactly, case included, because they are compared
// with the text stored in the records. A category renamed in the list without a change here would
// alter the counts and the combined names.
const QString kAmp = QStringLiteral("Amp");
const QString kPreamp = QStringLiteral("Preamp");
const QString kAmpCab = QStringLiteral("Amp+Cab");
const QString kAmpCabShort = QStringLiteral("A+C");
const QString kCab = QStringLiteral("Cab");
const QString kSingle = QStringLiteral("Single");
const QString kDual = QStringLiteral("Dual");

// True when the id equals one of the names exactly; the comparison is case-sensitive and does no
// prefix matching.
bool isOneOf(const QString& modelName, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (modelName == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

ModelDefinitionsController::ModelDefinitionsController(const QString& name, ControlLayer* controlLayer,
                                                       Editor* editor, NormalizationAlgorithmFactory* factory,
                                                       QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    initializeControllerResources();
    // The order matters for an id present in both sources: insert() replaces an existing entry, so
    // the fixed record wins over the one from the list.
    load();
    addFixedRecords();
}

QString ModelDefinitionsController::modelListFilePath() {
    return QStringLiteral(":/data/QX_ModelList.json");
}

void ModelDefinitionsController::load() {
    // An unreadable or malformed list gives an empty root: only the fixed records remain.
    QFile file(modelListFilePath());
    QJsonObject root;
    if (file.open(QIODevice::ReadOnly)) {
        root = QJsonDocument::fromJson(file.readAll()).object();
    }
    // A missing key or a value of the wrong type turns into an empty array, object or string at
    // each level, so an incomplete list skips loops or stores empty texts instead of failing.
    const QJsonArray categories = root.value(QLatin1String("categories")).toArray();
    for (const QJsonValue& categoryValue : categories) {
        const QJsonObject category = categoryValue.toObject();
        const QString categoryName = category.value(QLatin1String("displayName")).toString();
        const QJsonArray processors = category.value(QLatin1String("processors")).toArray();
        for (const QJsonValue& processorValue : processors) {
            const QJsonObject processor = processorValue.toObject();
            if (categoryName == kAmpCab) {
                // The amp ids again: their records and loads come from "Amp".
                m_ampCabImage = category.value(QLatin1String("displayImage")).toString();
                // Reading these models too would overwrite the "Amp" records with the "Amp+Cab"
                // category, and category() would then no longer return "Amp" for them. Only the
                // picture is kept, for categoryDisplayImage().
                continue;
            }
            const QString processorName = processor.value(QLatin1String("displayName")).toString();
            // Only the exact name "Stereo" selects the stereo table. Models under any other
            // processor name, such as "Single", have their load filed as mono.
            const bool stereo = processorName == QLatin1String("Stereo");
            const QJsonArray models = processor.value(QLatin1String("models")).toArray();
            for (const QJsonValue& modelValue : models) {
                const QJsonObject model = modelValue.toObject();
                Info record;
                record.insert(QStringLiteral("displayName"),
                              model.value(QLatin1String("displayName")).toString());
                record.insert(QStringLiteral("displayImage"),
                              model.value(QLatin1String("displayImage")).toString());
                record.insert(QStringLiteral("categoryDisplayName"), categoryName);
                record.insert(QStringLiteral("categoryShortName"),
                              category.value(QLatin1String("shortName")).toString());
                record.insert(QStringLiteral("categoryDisplayImage"),
                              category.value(QLatin1String("displayImage")).toString());
                record.insert(QStringLiteral("categoryDisplayColor"),
                              category.value(QLatin1String("displayColor")).toString());
                record.insert(QStringLiteral("processorDisplayName"), processorName);
                const QString modelName = model.value(QLatin1String("modelName")).toString();
                // An id listed under two processors keeps one text record, that of the later
                // processor, but can hold a load in both tables. With "Mono" first and "Stereo"
                // second, the record says "Stereo" while modelLoad() still finds both figures.
                m_modelInfo.insert(modelName, record);
                (stereo ? m_stereoLoads : m_monoLoads)
                    .insert(modelName, model.value(QLatin1String("load")).toDouble());
            }
        }
    }
}

// Adds text records only. These ids get no entry in the load tables, so modelLoad() gives 0 for
// them.
void ModelDefinitionsController::addFixedRecords() {
    const struct {
        const char* model;
        const char* displayName;
        const char* category;
        const char* image;
    } fixed[] = {
        {"QS2_AppDSPFlowSplitY", QT_TR_NOOP("Split Y"), QT_TR_NOOP("Split"), "FX_QX_Category_Split.png"},
        {"QS2_AppDSPFlowSplitAB", QT_TR_NOOP("Split A/B"), QT_TR_NOOP("Split"), "FX_QX_Category_Split.png"},
        {"QS2_AppDSPFlowSplitXOver", QT_TR_NOOP("Split Crossover"), QT_TR_NOOP("Split"),
         "FX_QX_Category_Split.png"},
        {"QS2_AppDSPFlowJoin", QT_TR_NOOP("Merge Mixer"), QT_TR_NOOP("Merge"), "FX_QX_Category_Merge.png"},
        {"QS2_AppDSPFlow1Input", QT_TR_NOOP("Input"), QT_TR_NOOP("Input"), ""},
        {"QS2_AppDSPFlow2Input", QT_TR_NOOP("Input"), QT_TR_NOOP("Input"), ""},
        {"QS2_AppDSPFlowOutput", QT_TR_NOOP("Output"), QT_TR_NOOP("Output"), ""},
    };
    for (const auto& row : fixed) {
        Info record;
        // The table above only marks its texts for translation; tr() translates them here, during
        // construction, so a language installed later does not change the stored records.
        record.insert(QStringLiteral("displayName"), tr(row.displayName));
        record.insert(QStringLiteral("displayImage"), QString());
        record.insert(QStringLiteral("categoryDisplayName"), tr(row.category));
        record.insert(QStringLiteral("categoryShortName"), tr(row.category));
        record.insert(QStringLiteral("categoryDisplayImage"), QLatin1String(row.image));
        record.insert(QStringLiteral("categoryDisplayColor"), QStringLiteral("#ffffff"));
        record.insert(QStringLiteral("processorDisplayName"), QString());
        m_modelInfo.insert(QLatin1String(row.model), record);
    }
}

// Both value() calls return a default for a missing key, so an unknown model or key gives an empty
// string and adds no entry to the table.
QString ModelDefinitionsController::info(const QString& modelName, const char* key) const {
    return m_modelInfo.value(modelName).value(QLatin1String(key));
}

QString ModelDefinitionsController::category(const QString& modelName) const {
    return info(modelName, "categoryDisplayName");
}

// Nothing here depends on property values, so a change needs no reaction.
void ModelDefinitionsController::onPropertyChanged() {}

QString ModelDefinitionsController::displayName(QString modelName) {
    return info(modelName, "displayName");
}

QString ModelDefinitionsController::displayImage(QString modelName) {
    return info(modelName, "displayImage");
}

// For a cab the answer depends on whether there is a second model, not on the processor the list
// filed it under: one cab gives "Single", two give "Dual".
QString ModelDefinitionsController::processorDisplayName(QString modelName, QString secondaryModelName) {
    if (category(modelName) == kCab) {
        return secondaryModelName.isEmpty() ? kSingle : kDual;
    }
    return info(modelName, "processorDisplayName");
}

// Any non-empty secondary name turns "Amp" into "Amp+Cab"; unlike in cabsCount(), it is not
// checked to be a cab. Other categories ignore it.
QString ModelDefinitionsController::categoryDisplayName(QString modelName, QString secondaryModelName) {
    const QString name = category(modelName);
    return !secondaryModelName.isEmpty() && name == kAmp ? kAmpCab : name;
}

// This tests the short name, not the category, so "A+C" appears only while the list's short name
// for amps is also "Amp".
QString ModelDefinitionsController::categoryShortName(QString modelName, QString secondaryModelName) {
    const QString shortName = info(modelName, "categoryShortName");
    return !secondaryModelName.isEmpty() && shortName == kAmp ? kAmpCabShort : shortName;
}

// The combined picture is the one load() took from the list's "Amp+Cab" category, and is empty if
// the list had none.
QString ModelDefinitionsController::categoryDisplayImage(QString modelName, QString secondaryModelName) {
    if (!secondaryModelName.isEmpty() && category(modelName) == kAmp) {
        return m_ampCabImage;
    }
    return info(modelName, "categoryDisplayImage");
}

// An unknown model gives white here, where the other texts come back empty. A listed model whose
// category has no colour still gives an empty string.
QString ModelDefinitionsController::categoryDisplayColor(QString modelName) {
    const auto found = m_modelInfo.constFind(modelName);
    if (found == m_modelInfo.constEnd()) {
        return QStringLiteral("#ffffff");
    }
    return found->value(QStringLiteral("categoryDisplayColor"));
}

// The stereo flag applies to the first model only; the secondary model's load always comes from
// the mono table. A first model of 20 with a secondary of 7 gives 27. A model absent from the
// chosen table adds 0, even if the other table lists it.
double ModelDefinitionsController::modelLoad(QString modelName, QString secondaryModelName, bool stereo) {
    double load = (stereo ? m_stereoLoads : m_monoLoads).value(modelName, 0.0);
    if (!secondaryModelName.isEmpty()) {
        load += m_monoLoads.value(secondaryModelName, 0.0);
    }
    return load;
}

int ModelDefinitionsController::ampsCount(QString modelName, QString) {
    const QString name = category(modelName);
    return name == kAmp || name == kAmpCab || name == kPreamp ? 1 : 0;
}

// A second model counts only if its own category is "Cab". A cab alone gives 1, two cabs 2, an amp
// with a cab 1, and an amp alone or a preamp 0.
int ModelDefinitionsController::cabsCount(QString modelName, QString secondaryModelName) {
    const QString name = category(modelName);
    const bool cabSecond = category(secondaryModelName) == kCab;
    if (name == kCab) {
        return cabSecond ? 2 : 1;
    }
    if (name == kAmp) {
        return cabSecond ? 1 : 0;
    }
    return 0;
}

// The 2048 model counts as two of the 1024 one, so the result is a weight and not a number of
// blocks.
int ModelDefinitionsController::irsCount(QString modelName) {
    if (modelName == QLatin1String("QS2_ImpulseResponse1024")) {
        return 1;
    }
    return modelName == QLatin1String("QS2_ImpulseResponse2048") ? 2 : 0;
}

int ModelDefinitionsController::loopersCount(QString modelName) {
    return modelName == QLatin1String("QS2_Looper") ? 1 : 0;
}

// The bool result becomes 1 or 0. The stereo 1_2 ids appear here and in return2Count(), so one
// such block counts once against each of the two returns; the 3_4 ids do the same in the next
// pair.
int ModelDefinitionsController::return1Count(QString modelName) {
    return isOneOf(modelName,
                   {"QS2_ReturnMono1", "QS2_FXLoopMono1", "QS2_ReturnStereo1_2", "QS2_FXLoopStereo1_2"});
}

int ModelDefinitionsController::return2Count(QString modelName) {
    return isOneOf(modelName,
                   {"QS2_ReturnMono2", "QS2_FXLoopMono2", "QS2_ReturnStereo1_2", "QS2_FXLoopStereo1_2"});
}

int ModelDefinitionsController::return3Count(QString modelName) {
    return isOneOf(modelName,
                   {"QS2_ReturnMono3", "QS2_FXLoopMono3", "QS2_ReturnStereo3_4", "QS2_FXLoopStereo3_4"});
}

int ModelDefinitionsController::return4Count(QString modelName) {
    return isOneOf(modelName,
                   {"QS2_ReturnMono4", "QS2_FXLoopMono4", "QS2_ReturnStereo3_4", "QS2_FXLoopStereo3_4"});
}
