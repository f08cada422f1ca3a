// The model catalogue as the interface and the signal flow ask it, over the shipped model list:
// names, pictures, colours, loads and the counts the block limits add up.

#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "librarian/IKxEditorLibrarian.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

// Reads the list straight from its file, so expected values come from the data and not from the
// controller under test. The check on opening is the non-fatal kind because a fatal one needs a
// void function. If the file does not open, the empty bytes parse to an empty object and later
// lookups report their models as not listed.
QJsonObject shippedList() {
    QFile file(ModelDefinitionsController::modelListFilePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The load the list gives a model in one category and processor.
double listedLoad(const QJsonObject& list, const QString& category, const QString& processor,
                  const QString& model) {
    // Walks categories, then processors, then models, and returns the first entry where all three
    // names fit. The processor has to be part of the search because one model id can stand in
    // several tables with different loads.
    for (const QJsonValue& c : list.value("categories").toArray()) {
        for (const QJsonValue& p : c.toObject().value("processors").toArray()) {
            for (const QJsonValue& m : p.toObject().value("models").toArray()) {
                // The category and processor are compared by their display names, the model by its
                // id, which is what the catalogue's own calls take.
                if (c.toObject().value("displayName") == category &&
                    p.toObject().value("displayName") == processor &&
                    m.toObject().value("modelName") == model) {
                    return m.toObject().value("load").toDouble();
                }
            }
        }
    }
    // Fails the test but lets it run on, so the return below is still needed. The -1 then serves
    // as an expected load no table row here asks for.
    ADD_FAILURE() << "not listed: " << model.toStdString();
    return -1;
}

// Each test gets a fresh fixture, so the catalogue and the parsed list are built anew every time.
class ModelCatalogue : public ::testing::Test {
protected:
    // The five collaborators are null: the lookups tested here have to work from the model list
    // alone, without a running machine.
    ModelDefinitionsController m_catalogue{"ModelDefinitions", nullptr, nullptr, nullptr, nullptr, nullptr};
    QJsonObject m_list = shippedList();
};

// One row of expected answers for a block. The picture, name and colour are asked with the first
// model only; the category, processor and counts are asked with both.
struct Answers {
    const char* model;
    const char* second;
    const char* displayName;
    const char* displayImage;
    const char* category;
    const char* shortName;
    const char* categoryImage;
    const char* colour;
    const char* processor;
    int amps;
    int cabs;
};

// Shows how a second model changes the answers. An amp with a cab turns from "Amp" into "Amp+Cab"
// and counts 1 amp and 1 cab. A cab with a second cab stays "Cab" but goes from "Single" to "Dual"
// and counts 2. A preamp ignores the cab: it stays "Preamp" with 1 amp and 0 cabs.
TEST_F(ModelCatalogue, NamesPicturesAndClassesOfEveryKindOfBlock) {
    // The flow's splits, merge, inputs and output are known by name but have no processor text and
    // count nothing. "None" differs from an unknown id: it has a name, a category picture and
    // "N/A", and its colour is empty where the unknown id gets white.
    const Answers cases[] = {
        {"None", "", "None", "", "None", "None", "FX_QX_Category_None.png", "", "N/A", 0, 0},
        {"QS2_AmpBrassling", "", "Brassling", "AMP_QX_GTR_Brassling.png", "Amp", "Amp",
         "FX_QX_Category_Amp.png", "#DD1111", "Guitar", 1, 0},
        {"QS2_AmpBrassling", "QS2_Cab2x12Brassling", "Brassling", "AMP_QX_GTR_Brassling.png", "Amp+Cab",
         "A+C", "FX_QX_Category_Amp+Cab.png", "#DD1111", "Guitar", 1, 1},
        {"QS2_AmpDeepwell", "", "Deepwell Bass", "AMP_QX_BASS_Deepwell.png", "Amp", "Amp",
         "FX_QX_Category_Amp.png", "#DD1111", "Bass", 1, 0},
        {"QS2_PreampCinder", "QS2_Cab1x12Combo", "Cinder Preamp", "PRE_QX_Cinder.png", "Preamp", "Pre",
         "FX_QX_Category_Preamp.png", "#DD1111", "Guitar", 1, 0},
        {"QS2_Cab4x12Marrow", "QS2_Cab1x12Combo", "4x12 Marrow", "CAB_QX_4x12Marrow.png", "Cab", "Cab",
         "FX_QX_Category_Cab.png", "#DD1111", "Dual", 0, 2},
        {"QS2_Cab4x12Marrow", "", "4x12 Marrow", "CAB_QX_4x12Marrow.png", "Cab", "Cab",
         "FX_QX_Category_Cab.png", "#DD1111", "Single", 0, 1},
        // Listed under "Mono" and "Stereo": the later, stereo record holds.
        {"QS2_Looper", "", "Looper", "LOOPER_QX_StereoLooper.png", "Looper", "Loop",
         "FX_QX_Category_Looper.png", "#989898", "Stereo", 0, 0},
        {"QS2_ImpulseResponse1024", "", "1024-sample IR", "FX_QX_IR_1024.png", "Impulse Response", "I.R.",
         "FX_QX_Category_Impulse Response.png", "#f23091", "Mono", 0, 0},
        {"QS2_PitchOctaver", "", "Octaver", "FX_QX_PitchOctaver.png", "Pitch/Synth", "Pitch",
         "FX_QX_Category_PitchSynth.png", "#AD46E2", "Stereo", 0, 0},
        {"QS2_ReturnStereo1_2", "", "Return 1/2", "SENDRETURN_QX_Return1-2.png", "Send/Return", "Snd/Rtn",
         "FX_QX_Category_SendReturn.png", "#38A696", "Stereo", 0, 0},
        {"QS2_AppDSPFlowSplitY", "", "Split Y", "", "Split", "Split", "FX_QX_Category_Split.png", "#ffffff",
         "", 0, 0},
        {"QS2_AppDSPFlowSplitAB", "", "Split A/B", "", "Split", "Split", "FX_QX_Category_Split.png",
         "#ffffff", "", 0, 0},
        {"QS2_AppDSPFlowSplitXOver", "", "Split Crossover", "", "Split", "Split", "FX_QX_Category_Split.png",
         "#ffffff", "", 0, 0},
        {"QS2_AppDSPFlowJoin", "", "Merge Mixer", "", "Merge", "Merge", "FX_QX_Category_Merge.png", "#ffffff",
         "", 0, 0},
        {"QS2_AppDSPFlow1Input", "", "Input", "", "Input", "Input", "", "#ffffff", "", 0, 0},
        {"QS2_AppDSPFlow2Input", "", "Input", "", "Input", "Input", "", "#ffffff", "", 0, 0},
        {"QS2_AppDSPFlowOutput", "", "Output", "", "Output", "Output", "", "#ffffff", "", 0, 0},
        // Unknown: empty texts, white, no counts; a second model changes nothing.
        {"QS2_Nothing", "QS2_Cab1x12Combo", "", "", "", "", "", "#ffffff", "", 0, 0},
        {"", "", "", "", "", "", "", "#ffffff", "", 0, 0},
    };
    for (const Answers& c : cases) {
        // The first text is made a std::string because two character pointers cannot be added. The
        // trace names the row in every failure below it.
        SCOPED_TRACE(std::string(c.model) + " + " + c.second);
        EXPECT_EQ(m_catalogue.displayName(c.model), c.displayName);
        EXPECT_EQ(m_catalogue.displayImage(c.model), c.displayImage);
        EXPECT_EQ(m_catalogue.categoryDisplayName(c.model, c.second), c.category);
        EXPECT_EQ(m_catalogue.categoryShortName(c.model, c.second), c.shortName);
        EXPECT_EQ(m_catalogue.categoryDisplayImage(c.model, c.second), c.categoryImage);
        EXPECT_EQ(m_catalogue.categoryDisplayColor(c.model), c.colour);
        EXPECT_EQ(m_catalogue.processorDisplayName(c.model, c.second), c.processor);
        // An amp count of 1 also covers a preamp. The cab count looks at the first model too: an
        // unknown first model with a known cab gives 0, although the load of the same pair does
        // include the cab.
        EXPECT_EQ(m_catalogue.ampsCount(c.model, c.second), c.amps);
        EXPECT_EQ(m_catalogue.cabsCount(c.model, c.second), c.cabs);
    }
}

TEST_F(ModelCatalogue, LoadsComeFromTheProcessorTablesAndAddTheSecondModelsMonoLoad) {
    // The expected loads are looked up in the list, so changing these figures there does not break
    // the test. Other rows below carry fixed numbers and must be changed together with the list.
    const double amp = listedLoad(m_list, "Amp", "Guitar", "QS2_AmpBrassling");
    const double cab = listedLoad(m_list, "Cab", "Single", "QS2_Cab2x12Brassling");
    const double monoFuzz = listedLoad(m_list, "Distortion", "Mono", "QS2_DistSparkfuzz");
    const double stereoFuzz = listedLoad(m_list, "Distortion", "Stereo", "QS2_DistSparkfuzz");
    // Guards the two fuzz rows below: with equal loads they could not tell whether the stereo flag
    // picks the right table.
    EXPECT_NE(monoFuzz, stereoFuzz);
    // The flag selects the table and nothing is borrowed from the other one: the stereo return
    // gives 1.86 with the flag and 0 without it. Amps and cabs, listed under processors such as
    // "Guitar" or "Single", are found with the flag off. Two cabs add up to 7.2 + 7.2 = 14.4.
    const struct {
        const char* model;
        const char* second;
        bool stereo;
        double load;
    } cases[] = {
        {"None", "", false, 0.0},
        {"QS2_AmpBrassling", "", false, amp},
        {"QS2_AmpBrassling", "QS2_Cab2x12Brassling", false, amp + cab},
        {"QS2_Cab4x12Marrow", "QS2_Cab2x12Brassling", false, 7.2 + 7.2},
        {"QS2_DistSparkfuzz", "", false, monoFuzz},
        {"QS2_DistSparkfuzz", "", true, stereoFuzz},
        // Mono only: nothing in the stereo table.
        {"QS2_DistGrindle", "", true, 0.0},
        {"QS2_DistGrindle", "", false, listedLoad(m_list, "Distortion", "Mono", "QS2_DistGrindle")},
        {"QS2_ImpulseResponse1024", "", false, 7.0},
        {"QS2_ImpulseResponse2048", "", false, 13.0},
        {"QS2_SendMono1", "", false, 1.4},
        {"QS2_ReturnStereo1_2", "", true, 1.86},
        {"QS2_ReturnStereo1_2", "", false, 0.0},
        {"QS2_Looper", "", false, 5.28},
        {"QS2_Looper", "", true, 5.28},
        {"QS2_AppDSPFlowSplitY", "", false, 0.0},
        {"QS2_AppDSPFlowJoin", "", true, 0.0},
        {"QS2_Nothing", "QS2_Nothing", true, 0.0},
        // An unknown first model still carries its known second one.
        {"QS2_Nothing", "QS2_Cab1x12Combo", false, 7.2},
    };
    for (const auto& c : cases) {
        // The comparison allows for the last bits of rounding, which matters where two loads are
        // summed.
        EXPECT_DOUBLE_EQ(m_catalogue.modelLoad(c.model, c.second, c.stereo), c.load)
            << c.model << " + " << c.second << (c.stereo ? " stereo" : " mono");
    }
}

TEST_F(ModelCatalogue, LimitCountsOfLoopsReturnsImpulseResponsesAndTheLooper) {
    // A longer impulse response weighs double: 1024 samples count 1, 2048 count 2. An effects loop
    // occupies its return just as a plain return block does, while sends occupy none. A stereo
    // block takes both returns of its pair, so "Stereo3_4" gives 1 for return 3 and 1 for return
    // 4. Ids are case-sensitive: the lower-case return counts nothing.
    const struct {
        const char* model;
        int irs, loopers, r1, r2, r3, r4;
    } cases[] = {
        {"QS2_ImpulseResponse1024", 1, 0, 0, 0, 0, 0},
        {"QS2_ImpulseResponse2048", 2, 0, 0, 0, 0, 0},
        {"QS2_Looper", 0, 1, 0, 0, 0, 0},
        {"QS2_SendMono1", 0, 0, 0, 0, 0, 0},
        {"QS2_SendStereo1_2", 0, 0, 0, 0, 0, 0},
        {"QS2_ReturnMono1", 0, 0, 1, 0, 0, 0},
        {"QS2_FXLoopMono2", 0, 0, 0, 1, 0, 0},
        {"QS2_ReturnMono3", 0, 0, 0, 0, 1, 0},
        {"QS2_FXLoopMono4", 0, 0, 0, 0, 0, 1},
        {"QS2_ReturnStereo1_2", 0, 0, 1, 1, 0, 0},
        {"QS2_FXLoopStereo1_2", 0, 0, 1, 1, 0, 0},
        {"QS2_ReturnStereo3_4", 0, 0, 0, 0, 1, 1},
        {"QS2_FXLoopStereo3_4", 0, 0, 0, 0, 1, 1},
        {"qs2_returnmono1", 0, 0, 0, 0, 0, 0},
        {"QS2_Nothing", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(m_catalogue.irsCount(c.model), c.irs);
        EXPECT_EQ(m_catalogue.loopersCount(c.model), c.loopers);
        // The four returns are asked one by one, so a block that wrongly claims a neighbouring
        // return fails as well as one that misses its own.
        EXPECT_EQ(m_catalogue.return1Count(c.model), c.r1);
        EXPECT_EQ(m_catalogue.return2Count(c.model), c.r2);
        EXPECT_EQ(m_catalogue.return3Count(c.model), c.r3);
        EXPECT_EQ(m_catalogue.return4Count(c.model), c.r4);
    }
}

// Every entry of the list is known with its name and its processor's load; an amp with cab is
// known through its amp.
TEST_F(ModelCatalogue, EveryListedModelIsKnownWithItsNameAndLoad) {
    // Counts the entries visited. Without it an empty or unreadable list would skip the loops and
    // the test would pass having checked nothing.
    int checked = 0;
    for (const QJsonValue& c : m_list.value("categories").toArray()) {
        const QString category = c.toObject().value("displayName").toString();
        for (const QJsonValue& p : c.toObject().value("processors").toArray()) {
            const QString processor = p.toObject().value("displayName").toString();
            for (const QJsonValue& m : p.toObject().value("models").toArray()) {
                const QJsonObject model = m.toObject();
                const QString id = model.value("modelName").toString();
                SCOPED_TRACE((category + "/" + processor + "/" + id).toStdString());
                EXPECT_EQ(m_catalogue.displayName(id), model.value("displayName").toString());
                // The second model is empty here, so an id listed under "Amp+Cab" has to answer as
                // a plain "Amp"; the combined category needs a cab beside it.
                EXPECT_EQ(m_catalogue.categoryDisplayName(id, ""), category == "Amp+Cab" ? "Amp" : category);
                // Only the processor "Stereo" sets the flag. An id listed under several other
                // processors, such as "Single" and "Dual", is asked with the same arguments each
                // time and so must have the same load in each.
                EXPECT_DOUBLE_EQ(m_catalogue.modelLoad(id, "", processor == "Stereo"),
                                 model.value("load").toDouble());
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

// The program's model list against the model definitions the librarian reads from the library
// resources: every model the chooser offers or the catalogue names has its definition there.
using CatalogueOnMachine = ControllersOnMachine;

TEST_F(CatalogueOnMachine, EveryModelTheCatalogueNamesHasItsDefinitionInTheLibraryResources) {
    // Builds the layer first, since the catalogue is taken from it.
    makeLayer();
    ModelDefinitionsController* catalogue = m_layer->modelDefinitionsController();
    ASSERT_NE(catalogue, nullptr);
    IKxEditorLibrarian* librarian = m_editor->librarian();
    // The flow's own blocks are put in by hand, beside the ids gathered from the list.
    QStringList ids{"QS2_AppDSPFlowSplitY", "QS2_AppDSPFlowSplitAB", "QS2_AppDSPFlowSplitXOver",
                    "QS2_AppDSPFlowJoin",   "QS2_AppDSPFlow1Input",  "QS2_AppDSPFlow2Input",
                    "QS2_AppDSPFlowOutput"};
    for (const QJsonValue& c : shippedList().value("categories").toArray()) {
        for (const QJsonValue& p : c.toObject().value("processors").toArray()) {
            for (const QJsonValue& m : p.toObject().value("models").toArray()) {
                // "None" stands for an empty block, so no definition is asked for it.
                if (m.toObject().value("modelName") != "None") {
                    ids.append(m.toObject().value("modelName").toString());
                }
            }
        }
    }
    // Makes sure the list was really read before the loop; the seven ids above alone would not
    // reach this number.
    ASSERT_GT(ids.size(), 100);
    for (const QString& id : ids) {
        KxVariant definition;
        // A result of 0 means the definition was found. The first missing one ends the test, and
        // the id in the message tells which. The UTF-8 bytes are a temporary that lives until the
        // call is over.
        ASSERT_EQ(librarian->getModelDefinition(KxVariant(id.toUtf8().constData()), definition), 0)
            << id.toStdString();
        EXPECT_FALSE(catalogue->categoryDisplayName(id, "").isEmpty()) << id.toStdString();
    }
}

} // namespace
