// The model chooser's three list models over the shipped model list, following the category and
// processor properties; and every picture the shipped lists name, found in the resources.

#include "app/controllayer/QStringProperty.h"
#include "app/controllers/CategoriesModel.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/ModelsModel.h"
#include "app/controllers/ProcessorsModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

namespace {

// Initialises the resources before opening, so a test can call this first without any other
// set-up. The checks are non-fatal because the function returns a value: a missing or broken file
// is reported with its path, and the caller goes on with an empty object.
QJsonObject readResource(const QString& path) {
    initializeControllerResources();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QJsonParseError error;
    // The parse error is kept apart from the check for an object, so a syntax error can be told
    // from a valid file whose top level is an array.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    EXPECT_TRUE(document.isObject()) << path.toStdString();
    return document.object();
}

// Collects one role of all rows, top to bottom, so that a whole list can be compared at once,
// order included. A role without data gives an empty text in its place.
QStringList column(const QAbstractItemModel& model, int role) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts.append(model.data(model.index(row, 0), role).toString());
    }
    return texts;
}

// The loads as the model reports them, with a cab's share already in them where the selection adds
// one.
QList<double> loads(const ModelsModel& model) {
    QList<double> values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.data(model.index(row, 0), ModelsModel::LoadRole).toDouble());
    }
    return values;
}

// The chooser as a chain: the category property feeds the processor and model lists, the processor
// property feeds the model list only, and the category list depends on neither. The members' order
// matters: the lists take the JSON and pointers to the properties, so these are declared first and
// destroyed last.
class ModelChooserLists : public ::testing::Test {
protected:
    // Both properties signal every setting, also of an equal text.
    QStringProperty m_category{"CurrentCategory", QString(), true, 32767, true};
    QStringProperty m_processor{"CurrentProcessor", QString(), true, 32767, true};
    QJsonObject m_list = readResource(ModelDefinitionsController::modelListFilePath());
    CategoriesModel m_categories{m_list};
    ProcessorsModel m_processors{m_list, &m_category};
    ModelsModel m_models{m_list, &m_category, &m_processor};

    // Sets the category before the processor, as a user would. In between, the model list is
    // refilled once with the new category and the old processor, so one call resets it twice; only
    // the state after both settings counts.
    void choose(const QString& category, const QString& processor) {
        m_category.setString(category);
        m_processor.setString(processor);
    }
};

TEST_F(ModelChooserLists, CategoriesListTheFileInOrderAndFindByName) {
    const QJsonArray categories = m_list.value("categories").toArray();
    // The row count has to agree before the loop compares row by row.
    ASSERT_EQ(m_categories.rowCount(), categories.size());
    EXPECT_EQ(column(m_categories, CategoriesModel::NameRole).first(), "None");
    for (int row = 0; row < categories.size(); ++row) {
        const QJsonObject category = categories.at(row).toObject();
        EXPECT_EQ(
            m_categories.data(m_categories.index(row, 0), CategoriesModel::ImageFileNameRole).toString(),
            category.value("displayImage").toString());
        EXPECT_EQ(m_categories.indexOfCategory(category.value("displayName").toString()), row);
        // This form of nameAt takes the list to read from, so the processor model's helper also
        // gives names out of the category list.
        EXPECT_EQ(ProcessorsModel::nameAt(m_categories, row), category.value("displayName").toString());
    }
    // The search is exact: "Reverb" is a category, but its lower-case form is not found.
    EXPECT_EQ(m_categories.indexOfCategory("reverb"), -1);
    EXPECT_EQ(m_categories.indexOfCategory(""), -1);
    // The standard display role gives nothing; the list answers through its own roles, whose names
    // are checked below.
    EXPECT_FALSE(m_categories.data(m_categories.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(m_categories.headerData(0, Qt::Horizontal, CategoriesModel::NameRole).isValid());
    // The numbers start at 257, one above Qt::UserRole (256). Views address the roles by these
    // texts, so renaming one breaks its bindings without a compile error.
    EXPECT_EQ(m_categories.roleNames(), (QHash<int, QByteArray>{{257, "name"}, {258, "imageFileName"}}));
    EXPECT_EQ(
        m_models.roleNames(),
        (QHash<int, QByteArray>{
            {257, "displayName"}, {258, "display"}, {259, "displayImage"}, {260, "name"}, {261, "load"}}));
}

// Every setting of a feeding property is one reset, also of the text it already holds.
TEST_F(ModelChooserLists, EveryChangeOfAFeedingPropertyIsOneReset) {
    // The spies are attached after the lists are built, so filling them at construction is not
    // counted.
    QSignalSpy processorResets(&m_processors, &QAbstractItemModel::modelReset);
    QSignalSpy modelResets(&m_models, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&m_models, &QAbstractItemModel::rowsInserted);
    // One category setting reaches both lists, 1 reset each. The processor setting that follows
    // reaches the model list alone: 2 resets there, still 1 for the processors.
    m_category.setString("Distortion");
    EXPECT_EQ(processorResets.count(), 1);
    EXPECT_EQ(modelResets.count(), 1);
    m_processor.setString("Mono");
    EXPECT_EQ(processorResets.count(), 1);
    EXPECT_EQ(modelResets.count(), 2);
    // The same text again still refills the model list, for the third time. The repeated category
    // below then brings the totals to 2 and 4.
    m_processor.setString("Mono");
    EXPECT_EQ(modelResets.count(), 3);
    m_category.setString("Distortion");
    EXPECT_EQ(processorResets.count(), 2);
    EXPECT_EQ(modelResets.count(), 4);
    // The new rows arrive inside the reset and are not announced one by one as well; a view told
    // both would count them twice.
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(column(m_processors, ProcessorsModel::NameRole), (QStringList{"Mono", "Stereo"}));
    EXPECT_GT(m_models.rowCount(), 0);
}

TEST_F(ModelChooserLists, ProcessorsAndModelsFollowTheSelection) {
    // The processor list depends on the category alone, while models need both texts to fit.
    // "Distortion" with "Guitar" therefore shows its two processors but index -1 and no models.
    // "None" shows nothing, although the file gives it a processor entry.
    const struct {
        const char* category;
        const char* processor;
        QStringList processors;
        int processorIndex; // of the processor text
        bool models;
    } cases[] = {
        {"", "", {}, -1, false},
        {"None", "N/A", {}, -1, false},
        {"Distortion", "Stereo", {"Mono", "Stereo"}, 1, true},
        {"Distortion", "Guitar", {"Mono", "Stereo"}, -1, false}, // another category's processor
        {"Distortion", "", {"Mono", "Stereo"}, -1, false},
        {"distortion", "Mono", {}, -1, false},
        {"Reverb", "Stereo", {"Stereo"}, 0, true},
        {"Reverb", "Anything", {"Stereo"}, 0, false}, // one processor: index 0 for any name
        {"Preamp", "Mic", {"Guitar", "Bass", "Mic"}, 2, true},
        {"Cab", "Dual", {"Single", "Dual"}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.processor);
        // Both texts are set for every row, so nothing of the previous row's selection is left
        // over.
        choose(c.category, c.processor);
        EXPECT_EQ(column(m_processors, ProcessorsModel::NameRole), c.processors);
        EXPECT_EQ(m_processors.indexOfProcessor(c.processor), c.processorIndex);
        EXPECT_EQ(m_models.rowCount() > 0, c.models);
        // Index and name lead back to each other only for a processor that really exists. "Reverb"
        // with "Anything" has index 0, but the name there is "Stereo", so the row is left out by
        // its missing models.
        if (c.processorIndex >= 0 && c.models) {
            EXPECT_EQ(m_processors.nameAt(c.processorIndex), c.processor);
        }
    }
    // The category list is not fed: "None" stays its first row.
    EXPECT_EQ(ProcessorsModel::nameAt(m_categories, 0), "None");
}

TEST_F(ModelChooserLists, GetGivesEveryRoleOfARowAndNothingOutsideTheRows) {
    choose("Looper", "Mono");
    // A single row makes 0 the only valid one; 1 and -1 below are just outside on either side.
    ASSERT_EQ(m_models.rowCount(), 1);
    const QVariantMap looper = m_models.get(0);
    // A QVariantMap keeps its keys sorted, which is why the expected names are alphabetical and
    // not in role order.
    EXPECT_EQ(looper.keys(), (QStringList{"display", "displayImage", "displayName", "load", "name"}));
    EXPECT_EQ(looper.value("displayName").toString(), "Looper");
    EXPECT_EQ(looper.value("display").toString(), "Looper");
    EXPECT_EQ(looper.value("displayImage").toString(), "LOOPER_QX_MonoLooper.png");
    EXPECT_EQ(looper.value("name").toString(), "QS2_Looper");
    EXPECT_DOUBLE_EQ(looper.value("load").toDouble(), 5.28);
    EXPECT_TRUE(m_models.get(1).isEmpty());
    EXPECT_TRUE(m_models.get(-1).isEmpty());
    EXPECT_EQ(m_models.indexOfModel("QS2_Looper"), 0);
    EXPECT_EQ(m_models.indexOfModel("QS2_Nothing"), -1);
    EXPECT_FALSE(m_models.headerData(0, Qt::Horizontal, ModelsModel::NameRole).isValid());

    // The same id has another picture under each processor. The list shows the one of the selected
    // processor, here the stereo one.
    choose("Looper", "Stereo");
    EXPECT_EQ(m_models.get(0).value("displayImage").toString(), "LOOPER_QX_StereoLooper.png");
    // "None" has neither load nor picture (its own category lists nothing, so under another name).
    const QJsonObject none = m_list.value("categories").toArray().first().toObject();
    // Takes over the real "None" entry's processors under the category name "Nil", so that its
    // model becomes visible without being copied into the test.
    const QJsonObject renamed{
        {"categories",
         QJsonArray{QJsonObject{{"displayName", "Nil"}, {"processors", none.value("processors")}}}}};
    QStringProperty nil("Category", "Nil", true, 32767);
    QStringProperty na("Processor", "N/A", true, 32767);
    // The properties already hold their texts, so the list is filled at construction; no signal is
    // needed.
    const ModelsModel nothing(renamed, &nil, &na);
    const QVariantMap model = nothing.get(0);
    EXPECT_EQ(model.value("name").toString(), "None");
    // A load missing in the file reads as 0, so it can be added up without a special case.
    EXPECT_DOUBLE_EQ(model.value("load").toDouble(), 0.0);
    EXPECT_FALSE(model.value("displayImage").toJsonValue().isString());
}

TEST_F(ModelChooserLists, TheCabsShareIsAddedForAmpWithCabAndDualCabs) {
    // The single cabs are the base for the comparison: each has the load 7.2 by itself.
    choose("Cab", "Single");
    const QStringList singles = column(m_models, ModelsModel::NameRole);
    // An empty list would let the loops over the loads pass without a check.
    ASSERT_FALSE(singles.isEmpty());
    for (double load : loads(m_models)) {
        EXPECT_DOUBLE_EQ(load, 7.2);
    }
    // The dual list has the same cabs in the same order. Each load now includes the second cab:
    // 7.2 + 7.2 = 14.4.
    choose("Cab", "Dual");
    EXPECT_EQ(column(m_models, ModelsModel::NameRole), singles);
    for (double load : loads(m_models)) {
        EXPECT_DOUBLE_EQ(load, 14.4);
    }
    for (const char* processor : {"Guitar", "Bass"}) {
        choose("Amp", processor);
        // Names and loads are copied out before the next choice, because that choice refills the
        // very same model.
        const QStringList amps = column(m_models, ModelsModel::NameRole);
        const QList<double> ampLoads = loads(m_models);
        choose("Amp+Cab", processor);
        EXPECT_EQ(column(m_models, ModelsModel::NameRole), amps) << processor;
        const QList<double> withCab = loads(m_models);
        // Equal sizes are required before both lists are indexed with one row number.
        ASSERT_EQ(withCab.size(), ampLoads.size());
        for (int row = 0; row < withCab.size(); ++row) {
            // The rows pair up by position, which holds because the names were found equal in
            // order above. An amp of load 20, for example, would have to show 27.2.
            EXPECT_DOUBLE_EQ(withCab[row], ampLoads[row] + 7.2) << processor << row;
        }
        // Outside the rows the missing load is 0, and the cab's share still comes on top.
        EXPECT_DOUBLE_EQ(m_models.data(m_models.index(0, 0).sibling(-1, 0), ModelsModel::LoadRole).toDouble(),
                         7.2);
    }
}

// The second-model list the signal flow keeps: the single cabs, fed by its own two properties.
TEST_F(ModelChooserLists, TheSecondModelListOffersTheSingleCabs) {
    QStringProperty cabCategory("CabCategory", "Cab", false, 32767);
    QStringProperty singleProcessor("SingleProcessor", "Single", false, 32767);
    // Has its own properties, so the choices made in the fixture do not reach it and its content
    // stays the single cabs.
    const ModelsModel secondary(m_list, &cabCategory, &singleProcessor);
    // Brings the chooser's list to the same selection, so the two can be compared.
    choose("Cab", "Single");
    EXPECT_EQ(column(secondary, ModelsModel::NameRole), column(m_models, ModelsModel::NameRole));
    EXPECT_EQ(secondary.indexOfModel("QS2_Cab4x12Marrow"), m_models.indexOfModel("QS2_Cab4x12Marrow"));
}

TEST_F(ModelChooserLists, AnEmptyProcessorTextNeverMatchesAndAnEmptyListGivesNothing) {
    // A list with one processor whose name is empty, holding one model. The selected processor
    // text is empty too, so a plain comparison would find a match.
    const QJsonObject blank{
        {"categories",
         QJsonArray{QJsonObject{
             {"displayName", "Odd"},
             {"processors",
              QJsonArray{QJsonObject{{"displayName", ""},
                                     {"models", QJsonArray{QJsonObject{{"modelName", "QS2_Odd"}}}}}}}}}}};
    QStringProperty category("Category", "Odd", true, 32767);
    QStringProperty processor("Processor", "", true, 32767);
    const ProcessorsModel processors(blank, &category);
    const ModelsModel models(blank, &category, &processor);
    // The nameless processor is still listed as a row, yet its model is not offered: an empty text
    // means that nothing is chosen.
    EXPECT_EQ(processors.rowCount(), 1);
    EXPECT_EQ(models.rowCount(), 0);

    // The braces are needed: with round brackets this line would declare a function instead of an
    // object.
    const CategoriesModel noCategories{QJsonObject()};
    const ProcessorsModel noProcessors(QJsonObject(), &category);
    const ModelsModel noModels(QJsonObject(), &category, &processor);
    EXPECT_EQ(noCategories.rowCount(), 0);
    EXPECT_EQ(noProcessors.rowCount(), 0);
    EXPECT_EQ(noModels.rowCount(), 0);
    EXPECT_EQ(noCategories.indexOfCategory("Odd"), -1);
}

// Every picture a shipped list names lies in the resources under its name.
TEST(ModelChooserResources, EveryPictureTheListsNameResolves) {
    const QJsonObject list = readResource(ModelDefinitionsController::modelListFilePath());
    // The names are split by folder: this list is looked up directly under the images, the other
    // one in the models folder below it.
    QStringList names{"FX_QX_Category_Split.png", "FX_QX_Category_Merge.png"};
    QStringList models;
    for (const QJsonValue& c : list.value("categories").toArray()) {
        const QJsonObject category = c.toObject();
        names.append(category.value("displayImage").toString());
        // A category's picture follows from its name with the slash taken out, as in "Pitch/Synth"
        // and "FX_QX_Category_PitchSynth.png". A renamed category therefore needs a renamed
        // picture.
        EXPECT_EQ(category.value("displayImage").toString(),
                  "FX_QX_Category_" + category.value("displayName").toString().remove('/') + ".png");
        for (const QJsonValue& p : category.value("processors").toArray()) {
            const QJsonObject processor = p.toObject();
            names.append(processor.value("displayImage").toString());
            // Besides the picture it names, a processor needs one built from its display name.
            // "N/A" is exempt, and its slash would not fit a file name.
            if (processor.value("displayName") != "N/A") {
                names.append("FX_QX_Processor_" + processor.value("displayName").toString() + ".png");
            }
            for (const QJsonValue& m : processor.value("models").toArray()) {
                // A model may have no picture, as "None" has not, so only entries with the key are
                // collected.
                if (m.toObject().contains("displayImage")) {
                    models.append(m.toObject().value("displayImage").toString());
                }
            }
        }
    }
    for (const QJsonValue& s : readResource(":/data/QX_SplitList.json").value("splits").toArray()) {
        names.append(s.toObject().value("image").toString());
    }
    // The merge list keeps its entries under "splits" as well, so this key is right for both
    // files.
    for (const QJsonValue& s : readResource(":/data/QX_MergeList.json").value("splits").toArray()) {
        names.append(s.toObject().value("image").toString());
    }
    // Pictures of inputs and outputs lie with the model pictures, unlike those of splits and
    // merges.
    for (const QJsonValue& s : readResource(":/data/QX_InputList.json").value("inputs").toArray()) {
        models.append(s.toObject().value("image").toString());
    }
    for (const QJsonValue& s : readResource(":/data/QX_OutputList.json").value("outputs").toArray()) {
        models.append(s.toObject().value("image").toString());
    }
    // Shows that the lists were read, since empty ones would leave nearly nothing to look up.
    EXPECT_GT(models.size(), 100);
    for (const QString& name : names) {
        // The check goes on after a missing picture, so one run names all that are absent.
        EXPECT_TRUE(QFile::exists(":/images/" + name)) << name.toStdString();
    }
    for (const QString& name : models) {
        EXPECT_TRUE(QFile::exists(":/images/models/" + name)) << name.toStdString();
    }
}

} // namespace
