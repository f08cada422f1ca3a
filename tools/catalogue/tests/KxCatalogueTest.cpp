// The catalogue in data/ through the readers the programs use: the model definitions, the symbol
// table, the preset file and the device blob, and the preset model's rules on top of them.

#include "edlib/presets/KxOrvexDefaultBlob.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "testsupport/KxTestBytes.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "tools/catalogue/KxCatalogueData.h"
#include "tools/catalogue/KxCatalogueDefaultPreset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using ModelDef = KxEdLibModelDefs::ModelDef;

// Loads the catalogue afresh for each test. The installed definitions pointer and
// m_context.symbols both point into m_catalogue, so neither may be used once the fixture is gone.
class KxCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can take a loaded
        // catalogue for granted. TearDown still runs.
        ASSERT_TRUE(m_catalogue.load(KX_DATA_DIR, error)) << error;
        // The definitions go in through a free function and the symbol table through the context.
        // A test needs both before it builds, loads or exports a preset.
        KxOrvexSetModelDefinitions(&m_catalogue.definitions());
        m_context.device = kKxCatalogueDevice;
        m_context.deviceVersion = kKxCatalogueDeviceVersion;
        m_context.symbols = &m_catalogue.symbols();
    }
    // gtest destroys the fixture after TearDown, and m_catalogue with it. Clearing the pointer
    // here keeps it from dangling into the next test.
    void TearDown() override { KxOrvexSetModelDefinitions(nullptr); }

    KxEdLibModelDefs& defs() { return m_catalogue.definitions(); }
    const OrvexSymbolTable& symbols() { return m_catalogue.symbols(); }

    // Walks the indexes from 0 up to the first null. The pointers still belong to the catalogue,
    // so they last no longer than the fixture.
    std::vector<const ModelDef*> models() {
        std::vector<const ModelDef*> all;
        for (int i = 0; defs().modelDefAt(i) != nullptr; ++i) {
            all.push_back(defs().modelDefAt(i));
        }
        return all;
    }

    // ASSERT macros need a function that returns void, so a failed export is only recorded here.
    // The caller still gets whatever the buffer holds, and its own comparison then runs on that.
    std::vector<std::uint8_t> exportOf(KxOrvexPreset& preset) {
        KxBuffer buffer;
        EXPECT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERRSUCCESS);
        return KxTestBytesOf(buffer);
    }

    KxCatalogueData m_catalogue;
    KxOrvexPresetContext m_context;
};

std::string symbolOf(const ModelDef* model) {
    return model->value("symbolicID").stringValue().c_str();
}

bool hasParam(const ModelDef* model, const char* name) {
    return model->paramDef(name) != nullptr;
}

// The symbol table numbers every unit model once per channel variant, under the name the preset
// model forms from the definition, with the definition's own parameters in their order.
TEST_F(KxCatalogue, SymbolTableAndDefinitionsNameTheSameModelsAndParameters) {
    // Base names whose variants have already been stripped of their suffix. A set is enough,
    // because the mono and stereo entries of one model fall together on the same name.
    std::set<std::string> reached;
    std::int32_t index = 0;
    for (; symbols().modelSymbol(index) != nullptr; ++index) {
        KxString base = symbols().modelSymbol(index);
        SCOPED_TRACE(base.c_str());
        // The full name is tried before any suffix is taken off, so a definition whose own name
        // looks suffixed is still found under it. Only a failed lookup cuts base down, and the
        // strip then tells which channel variant the entry stood for.
        const ModelDef* model = defs().modelDef(base);
        bool stereoWanted = false;
        if (model == nullptr) {
            stereoWanted = KxOrvexStripChannelSuffix(base);
            model = defs().modelDef(base);
        }
        ASSERT_NE(model, nullptr);
        // The way back: the base name, the definition's two channel flags and the wanted variant
        // must rebuild exactly the table's entry. A wrong mono or stereo flag in the definitions
        // shows up here.
        EXPECT_STREQ(KxOrvexModelWithChannelSuffix(base, model->value("mono").toBool(),
                                                   model->value("stereo").toBool(), stereoWanted)
                         .c_str(),
                     symbols().modelSymbol(index));
        // Looking the name up must give the index it was read from. This also rules out
        // duplicates, since one name can't return two different indexes.
        EXPECT_EQ(symbols().modelIndex(symbols().modelSymbol(index)), index);
        std::vector<std::string> expected;
        const KxArray<KxEdLibModelDefs::ParamDef*>& params = model->params();
        for (int i = 0; i < params.count(); ++i) {
            const std::string name = params.at(i)->value("symbolicID").stringValue().c_str();
            // Parameters starting with '@' have no number in the symbol table, so they are left
            // out of the expected list.
            if (name[0] != '@') {
                expected.push_back(name);
            }
        }
        std::vector<std::string> numbered;
        for (std::int32_t p = 0; symbols().paramSymbol(index, p) != nullptr; ++p) {
            numbered.push_back(symbols().paramSymbol(index, p));
            EXPECT_EQ(symbols().paramIndex(index, symbols().paramSymbol(index, p)), p);
        }
        // Comparing whole vectors checks count and order as well as names. Order matters because a
        // parameter's number is its position here: with one missing in the middle, those after it
        // would all be off by one.
        EXPECT_EQ(numbered, expected);
        reached.insert(base.c_str());
    }
    // The other direction: the loop above proves that each table entry has a definition, this one
    // that each definition has an entry. "@global_params" is the one exception.
    for (const ModelDef* model : models()) {
        if (symbolOf(model) != "@global_params") {
            EXPECT_EQ(reached.count(symbolOf(model)), 1u) << symbolOf(model) << " has no number";
        }
    }
    // After the loop, index is the number of table entries. Without this bound an empty table
    // would pass the first loop without checking anything.
    EXPECT_GT(index, 100);
    // The new preset's blob numbers the flow models from 0.
    EXPECT_EQ(symbols().modelIndex("QS2_AppDSPFlow1Input"), 0);
}

// Every kind of block the editor places is in the catalogue, with the keys its rules read.
TEST_F(KxCatalogue, ModelsCoverEveryBlockKindAndKey) {
    // The loop checks each model on its own and gathers what it has seen in these sets and
    // counters. The checks after it then make sure that no kind was simply absent.
    std::set<int> categories, types;
    int linkedAmps = 0, plainAmps = 0, monoOnly = 0, stereoOnly = 0, bothVariants = 0, trailed = 0;
    for (const ModelDef* model : models()) {
        const std::string symbol = symbolOf(model);
        SCOPED_TRACE(symbol);
        const bool mono = model->value("mono").toBool();
        const bool stereo = model->value("stereo").toBool();
        // Each condition is a bool and adds 0 or 1, so a model raises at most one of the three
        // counters.
        monoOnly += mono && !stereo;
        stereoOnly += stereo && !mono;
        bothVariants += mono && stereo;
        // "@stereo" picks the variant, so only a model with both has it.
        EXPECT_EQ(hasParam(model, "@stereo"), mono && stereo);
        // A model without a category can't be given a block type, so only the flow models and the
        // global parameters may lack one. rfind with position 0 matches only at the start of the
        // name.
        if (model->value("category").isNull()) {
            EXPECT_TRUE(symbol.rfind("QS2_AppDSPFlow", 0) == 0 || symbol == "@global_params");
            continue;
        }
        const int category = model->value("category").toInt32();
        const bool trails = hasParam(model, "@trails");
        categories.insert(category);
        // The last argument is false here, and categories 1 and 2 are asked again below with true.
        // Both answers go into types, which the comparison with the full set of 0 to 7 relies on.
        const int type = KxOrvexBlockTypeForCategory(category, trails, false);
        ASSERT_NE(type, -1);
        types.insert(type);
        trailed += trails;
        // Having "@trails" decides the type, whatever category the model is in.
        if (trails) {
            EXPECT_EQ(type, 7);
        }
        if (category == 2) {
            EXPECT_TRUE(hasParam(model, "@mic"));
            types.insert(KxOrvexBlockTypeForCategory(category, false, true));
        }
        if (category == 1) {
            types.insert(KxOrvexBlockTypeForCategory(category, false, true));
            // An amp may name its cab in "cablink". With an empty link the test looks up
            // QS2_Cab1x12Combo instead, so that model has to stay in the catalogue too. Either way
            // the cab must be of category 2 and have a number in the symbol table.
            const KxString link = model->value("cablink").stringValue();
            (link.isEmpty() ? plainAmps : linkedAmps) += 1;
            const ModelDef* cab = defs().modelDef(link.isEmpty() ? KxString("QS2_Cab1x12Combo") : link);
            ASSERT_NE(cab, nullptr);
            EXPECT_EQ(cab->value("category").toInt32(), 2);
            EXPECT_GE(symbols().modelIndex(cab->value("symbolicID").stringValue()), 0);
        }
        if (category == 16) {
            EXPECT_NE(KxOrvexImpulseResponseSize(symbol.c_str()), 0);
        }
        if (category == 11) {
            EXPECT_TRUE(hasParam(model, "Pedal"));
        }
    }
    for (int category : {1, 2, 11, 13, 15, 16}) {
        EXPECT_EQ(categories.count(category), 1u) << category;
    }
    // Set equality works both ways: a type outside 0 to 7 fails, and so does one that no model
    // reaches.
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // At least one model of each sort must exist, or the branches above that test it would never
    // have run.
    EXPECT_GE(linkedAmps, 1);
    EXPECT_GE(plainAmps, 1);
    EXPECT_GE(monoOnly, 1);
    EXPECT_GE(stereoOnly, 1);
    EXPECT_GE(bothVariants, 1);
    EXPECT_GE(trailed, 1);

    // The loops, sends and returns the unit codes by name.
    const struct {
        const char* model;
        int type;
        int code;
    } named[] = {
        {"QS2_FXLoopMono1", 7, 9},
        {"QS2_FXLoopMono4", 7, 12},
        {"QS2_FXLoopStereo3_4", 7, 14},
        {"QS2_ReturnMono1", 0, 2},
        {"QS2_ReturnStereo3_4", 0, 7},
        {"QS2_SendMono1", 0, 1},
        {"QS2_ImpulseResponse1024", 5, 19},
        {"QS2_ImpulseResponse2048", 5, 20},
        {"QS2_Looper", 6, 22},
    };
    // The type is worked out from the catalogue's category and "@trails", then fed into the block
    // code. The code depends on the name as well: three loops of type 7 give 9, 12 and 14.
    for (const auto& n : named) {
        const ModelDef* model = defs().modelDef(n.model);
        ASSERT_NE(model, nullptr) << n.model;
        const int type = KxOrvexBlockTypeForCategory(model->value("category").toInt32(),
                                                     hasParam(model, "@trails"), false);
        EXPECT_EQ(type, n.type) << n.model;
        EXPECT_EQ(KxOrvexDeviceBlockCode(type, n.model, false), n.code) << n.model;
    }
}

TEST_F(KxCatalogue, GlobalParametersAreTheUnitSettings) {
    const ModelDef* global = defs().modelDef("@global_params");
    ASSERT_NE(global, nullptr);
    const char* settings[] = {"@tempo",
                              "@pellane_model",
                              "@pellane_volumeknob",
                              "@pellane_toneknob",
                              "@pellane_lockctrls",
                              "@pellane_customtuning",
                              "@pellane_str1tuning",
                              "@pellane_str2tuning",
                              "@pellane_str3tuning",
                              "@pellane_str4tuning",
                              "@pellane_str5tuning",
                              "@pellane_str6tuning",
                              "@pellane_magmode",
                              "@guitarinputZ"};
    // Each setting must exist in both places, as a parameter of the definition and as a name
    // KxOrvexGlobalParamId maps to something other than 85.
    for (const char* name : settings) {
        EXPECT_TRUE(hasParam(global, name)) << name;
        EXPECT_NE(KxOrvexGlobalParamId(name), 85) << name;
    }
    KxVariant tempo;
    ASSERT_TRUE(defs().getParamDefault("@global_params", "@tempo", tempo));
    // The type is checked apart from the value, so a tempo default kept as another type fails even
    // if it converts to 120.
    EXPECT_EQ(tempo.type(), KxVariant::TypeFloat);
    EXPECT_EQ(tempo.toFloat(), 120.0f);
}

TEST_F(KxCatalogue, UnitFilterHidesTheModelsOfOtherUnits) {
    // setDevice returns how many models remain under the filter, and -1 lifts it. That gives the
    // baseline: for 0x210004 the count must be ten lower, with QS2_FXLoopStereo3_4 gone and
    // QS2_FXLoopStereo1_2 still found.
    const int all = defs().setDevice(-1);
    const struct {
        std::int32_t device;
        int hidden;
    } cases[] = {{0x210001, 0}, {0x210002, 0}, {0x210004, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(defs().setDevice(c.device), all - c.hidden) << std::hex << c.device;
        EXPECT_EQ(defs().modelDef("QS2_FXLoopStereo3_4") != nullptr, c.hidden == 0) << std::hex << c.device;
        EXPECT_NE(defs().modelDef("QS2_FXLoopStereo1_2"), nullptr);
    }
    // Lifting the filter must bring back the full count, which shows that filtering hides models
    // and doesn't drop them.
    EXPECT_EQ(defs().setDevice(-1), all);
}

// The shipped new preset loads as the editor loads it, names only catalogue models, and exports
// as the built-in blob; the blob imports back to the same rig.
TEST_F(KxCatalogue, DefaultPresetIsTheBuiltInBlob) {
    // The path is joined without a separator, so KX_DATA_DIR must end in one.
    const std::string file = KxTestReadFile(std::string(KX_DATA_DIR) + "default_preset.vxp");
    // This preset is built with device version 0 and the others below with the catalogue's
    // version. All of them must still export the same bytes.
    KxOrvexPreset loaded(kKxCatalogueDevice, 0);
    ASSERT_EQ(loaded.loadFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), true, false), 0);
    EXPECT_STREQ(loaded.getMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "name").stringValue().c_str(),
                 "New Preset");
    const char* groups[] = {"inputA", "inputB", "outputA", "outputB", "split", "join"};
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        for (const char* group : groups) {
            KxVariant model;
            ASSERT_TRUE(loaded.getParamValue(dsp, group, "@model", model)) << dsp << group;
            // The name must be known to both sources: the definitions, which the preset model
            // works from, and the symbol table, which supplies the number for the blob.
            EXPECT_NE(defs().modelDef(model.stringValue()), nullptr) << model.stringValue().c_str();
            EXPECT_GE(symbols().modelIndex(model.stringValue()), 0) << model.stringValue().c_str();
        }
    }
    const std::vector<std::uint8_t> builtIn(KxOrvexDefaultBlob,
                                            KxOrvexDefaultBlob + KxOrvexDefaultBlobLength);
    EXPECT_TRUE(exportOf(loaded) == builtIn);

    KxOrvexPreset imported(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    ASSERT_EQ(imported.importDevicePreset(&m_context, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERRSUCCESS);
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        for (const char* group : groups) {
            KxVariant a, b;
            loaded.getParamValue(dsp, group, "@model", a);
            imported.getParamValue(dsp, group, "@model", b);
            EXPECT_STREQ(a.stringValue().c_str(), b.stringValue().c_str()) << dsp << group;
        }
    }
    // The names compared above cover only the flow groups. Exporting the import again compares the
    // whole content byte for byte.
    EXPECT_TRUE(exportOf(imported) == builtIn);

    // The test device's hand-made new preset is the same content.
    KxOrvexPreset handMade(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    KxOrvexBuildDefaultPreset(handMade);
    EXPECT_TRUE(exportOf(handMade) == builtIn);
}

// A rig of catalogue models of every kind goes to the unit's blob and back with its models,
// channel variants and values.
TEST_F(KxCatalogue, RigOfCatalogueModelsCrossesTheBlob) {
    KxOrvexPreset rig(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    // The default preset supplies the inputs, outputs, split and join. The blocks below are added
    // on top of it.
    KxCatalogueBuildDefaultPreset(rig);
    // The number after the model is the block type, in the numbering KxOrvexBlockTypeForCategory
    // returns: 7 for trails and loops, 6 for the looper, 5 for the impulse response. The last
    // argument counts up along each DSP.
    KxOrvexAddBlock(rig, 0, "block0", "QS2_DistSparkfuzz", 0, 0, 0);
    rig.setParamValue(0, "block0", "@stereo", true, true);
    rig.setParamValue(0, "block0", "Fuzz", 8.5f, true);
    KxOrvexAddBlock(rig, 0, "block1", "QS2_AmpBrassling", 3, 0, 1);
    // The amp refers to its cab by group name, so "@cab" must hold the very key that the next line
    // fills with a model.
    rig.setParamValue(0, "block1", "@cab", "cab0", true);
    rig.initGroupWithModel(0, "cab0", "QS2_Cab2x12Brassling");
    rig.setParamValue(0, "cab0", "@mic", std::int32_t(3), true);
    KxOrvexAddBlock(rig, 0, "block2", "QS2_DelaySimpleDelay", 7, 0, 2);
    rig.setParamValue(0, "block2", "@trails", true, true);
    rig.setParamValue(0, "block2", "Time", 375.0f, true);
    KxOrvexAddBlock(rig, 0, "block3", "QS2_Looper", 6, 0, 3);
    KxOrvexAddBlock(rig, 1, "block0", "QS2_ImpulseResponse1024", 5, 0, 0);
    KxOrvexAddBlock(rig, 1, "block1", "QS2_FXLoopStereo1_2", 7, 0, 1);
    KxOrvexAddBlock(rig, 1, "block2", "QS2_VolPanVol", 0, 0, 2);
    const std::vector<std::uint8_t> blob = exportOf(rig);
    ASSERT_FALSE(blob.empty());

    KxOrvexPreset back(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    ASSERT_EQ(back.importDevicePreset(&m_context, blob.data(), static_cast<std::uint32_t>(blob.size()), true),
              KxERRSUCCESS);
    // The unit's blob orders a DSP's blocks by zone; the groups are found by their models.
    const auto groupOf = [&](std::int32_t dsp, const char* model) {
        // A slot that holds no block is passed over, and the first match wins. The rig must
        // therefore use a model no more than once per DSP for the answer to be clear.
        for (int slot = 0; slot < 16; ++slot) {
            const KxString key = KxString("block") + std::to_string(slot).c_str();
            KxVariant name;
            if (back.getParamValue(dsp, key, "@model", name) && name.stringValue() == KxString(model)) {
                return key;
            }
        }
        return KxString();
    };
    // Some rows were never set explicitly on the rig, such as the amp's "@stereo" or the loop's
    // "@trails". They check that values left as the block was set up also survive the trip.
    const struct {
        std::int32_t dsp;
        const char* model;
        const char* param;
        KxVariant value;
    } expected[] = {
        {0, "QS2_DistSparkfuzz", "@stereo", true},        {0, "QS2_DistSparkfuzz", "Fuzz", 8.5f},
        {0, "QS2_AmpBrassling", "@stereo", false},        {0, "QS2_DelaySimpleDelay", "@trails", true},
        {0, "QS2_DelaySimpleDelay", "Time", 375.0f},      {0, "QS2_Looper", "@stereo", false},
        {1, "QS2_ImpulseResponse1024", "@enabled", true}, {1, "QS2_FXLoopStereo1_2", "@trails", false},
        {1, "QS2_VolPanVol", "@stereo", false},
    };
    for (const auto& e : expected) {
        KxVariant value;
        const KxString group = groupOf(e.dsp, e.model);
        ASSERT_TRUE(back.getParamValue(e.dsp, group, e.param, value)) << e.dsp << e.model << e.param;
        EXPECT_EQ(value.compare(e.value), 0)
            << e.dsp << e.model << e.param << " " << value.toString().c_str();
    }
    // The cab is reached through the amp's "@cab" value and not through the name "cab0", as the
    // import is free to name groups its own way.
    KxVariant cab, value;
    ASSERT_TRUE(back.getParamValue(0, groupOf(0, "QS2_AmpBrassling"), "@cab", cab));
    ASSERT_TRUE(back.getParamValue(0, cab.stringValue(), "@model", value));
    EXPECT_STREQ(value.stringValue().c_str(), "QS2_Cab2x12Brassling");
    ASSERT_TRUE(back.getParamValue(0, cab.stringValue(), "@mic", value));
    EXPECT_EQ(value.toInt32(), 3);
    // The import names the blocks in the unit's order and puts the cursor on the block at its
    // place, so from the first import on the rig is a fixed point.
    const std::vector<std::uint8_t> again = exportOf(back);
    KxOrvexPreset third(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    ASSERT_EQ(
        third.importDevicePreset(&m_context, again.data(), static_cast<std::uint32_t>(again.size()), true),
        KxERRSUCCESS);
    // The comparison is with the second export, not with blob, because the first import may
    // already have renamed blocks and moved the cursor.
    EXPECT_TRUE(exportOf(third) == again);
}

} // namespace
