// The editor's control definitions and tempo-sync pairs against the model definitions they serve:
// every control type a parameter names is defined, each definition has the fields and texts the
// editor reads, and every tempo-sync pair names parameters of its model.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// KX_DATA_DIR must end in a separator, because the name is appended as it is. A missing or
// malformed file is a non-fatal failure here, so the caller goes on with whatever was parsed.
Json::Value readJson(const std::string& name) {
    std::ifstream file(std::string(KX_DATA_DIR) + name);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, file, &value, &errors)) << name << ": " << errors;
    return value;
}

// One use of a control type. The parameter's whole JSON entry is kept because its min and max
// stand in for the range of a type that has none.
struct Param {
    std::string model;
    Json::Value definition;
};

// Reads the data anew for each test and turns the model files into two indexes: the parameter
// names of each model, and the parameters that use each control type.
class KxCatalogueControls : public ::testing::Test {
protected:
    void SetUp() override {
        m_controls = readJson("OrvexControls.json");
        m_tempoSync = readJson("TempoSyncParameters.json");
        for (const char* family : {"amps", "cabs", "effects", "flow", "loops", "pedals", "utility"}) {
            for (const Json::Value& model : readJson(std::string(family) + ".models")) {
                // The subscript makes an entry even for a model without parameters, so that a
                // lookup can tell such a model from an unknown one.
                std::set<std::string>& names = m_parameters[model["symbolicID"].asString()];
                for (const Json::Value& param : model["params"]) {
                    names.insert(param["symbolicID"].asString());
                    // A parameter with both keys is recorded twice, once for each control type it
                    // names.
                    for (const char* key : {"displayType", "displayType_stereo"}) {
                        if (param.isMember(key)) {
                            m_users[param[key].asString()].push_back({model["symbolicID"].asString(), param});
                        }
                    }
                }
            }
        }
        // Without this, model files that name no control type would let the loops over m_users
        // pass without checking anything.
        ASSERT_FALSE(m_users.empty());
    }

    Json::Value m_controls;
    Json::Value m_tempoSync;
    std::map<std::string, std::set<std::string>> m_parameters;
    // Control type to its uses. SetUp adds a type only together with a use, so front() is valid on
    // the lists it makes.
    std::map<std::string, std::vector<Param>> m_users;
};

TEST_F(KxCatalogueControls, EveryControlTypeOfTheModelsIsDefined) {
    for (const auto& [type, users] : m_users) {
        EXPECT_TRUE(m_controls.isMember(type)) << type << " of " << users.front().model;
    }
}

TEST_F(KxCatalogueControls, EveryDefinitionHasTheFieldsTheEditorReads) {
    for (const std::string& type : m_controls.getMemberNames()) {
        const Json::Value& entry = m_controls[type];
        // Fatal, because asInt throws on a value that cannot be converted, such as an object.
        ASSERT_TRUE(entry["propertyType"].isInt()) << type;
        const int kind = entry["propertyType"].asInt();
        // The tests here treat 0 as a real type, 1 as a type with two texts and 2 as an integer
        // type.
        EXPECT_TRUE(kind >= 0 && kind <= 2) << type;
        // The bounds come as a pair or not at all, which is why the code below tests for
        // minimumValue alone.
        EXPECT_EQ(entry.isMember("minimumValue"), entry.isMember("maximumValue")) << type;
        if (entry.isMember("minimumValue")) {
            EXPECT_TRUE(entry["minimumValue"].isNumeric() && entry["maximumValue"].isNumeric()) << type;
            EXPECT_LE(entry["minimumValue"].asDouble(), entry["maximumValue"].asDouble()) << type;
        }
        if (entry.isMember("algorithm")) {
            EXPECT_TRUE(entry["algorithm"].isInt() && entry["algorithm"].asInt() == 0) << type;
        }
        if (entry.isMember("step")) {
            EXPECT_TRUE(entry["step"].isNumeric()) << type;
        }
        // The entry is const, so a missing displayValue reads as null instead of being added.
        // Null, one string and a list are all accepted; only a list has items to check.
        const Json::Value& display = entry["displayValue"];
        EXPECT_TRUE(display.isNull() || display.isString() || display.isArray()) << type;
        if (!display.isArray()) {
            continue;
        }
        for (const Json::Value& item : display) {
            // An object in the list is a display band, valid from lowerBound to upperBound, with
            // its own text and an optional multiplier. Any other item must be a plain string.
            if (item.isObject()) {
                EXPECT_EQ(kind, 0) << type << ": display bands are a real type's";
                EXPECT_TRUE(item["lowerBound"].isNumeric() && item["upperBound"].isNumeric()) << type;
                EXPECT_LT(item["lowerBound"].asDouble(), item["upperBound"].asDouble()) << type;
                EXPECT_TRUE(!item.isMember("multiplier") || item["multiplier"].isNumeric()) << type;
                EXPECT_TRUE(item["displayValue"].isString()) << type;
            } else {
                EXPECT_TRUE(item.isString()) << type;
            }
        }
    }
}

TEST_F(KxCatalogueControls, AnIntegerTypesTextsCoverItsRange) {
    for (const std::string& type : m_controls.getMemberNames()) {
        const Json::Value& entry = m_controls[type];
        const Json::Value& display = entry["displayValue"];
        if (!display.isArray()) {
            continue;
        }
        const int texts = int(display.size());
        const int kind = entry["propertyType"].asInt();
        // Two texts, one for each state; the range check below does not apply.
        if (kind == 1) {
            EXPECT_EQ(texts, 2) << type;
            continue;
        }
        if (kind != 2) {
            continue;
        }
        // The output controller puts its own text for "no output" in front.
        const int own = type == "output_type" ? 1 : 0;
        // The ranges the texts must cover: the type's own if it has one, otherwise one for each
        // parameter that uses the type. A type with neither leaves this empty, and nothing is
        // compared.
        std::vector<std::pair<int, int>> ranges;
        if (entry.isMember("minimumValue")) {
            ranges.emplace_back(entry["minimumValue"].asInt(), entry["maximumValue"].asInt());
        } else {
            for (const Param& user : m_users[type]) {
                ranges.emplace_back(user.definition["min"].asInt(), user.definition["max"].asInt());
            }
        }
        for (const auto& [lowest, highest] : ranges) {
            // Both ends count, hence the + 1. For output_type, 12 texts and the editor's own make
            // 13, enough for the values 0 to 12.
            EXPECT_GE(texts + own, highest - lowest + 1) << type;
        }
        // A type with its own range must match it exactly, with no spare text. Where the range
        // comes from parameters, extra texts are allowed, since one list may serve parameters of
        // different ranges.
        if (entry.isMember("minimumValue")) {
            EXPECT_EQ(texts + own, ranges.front().second - ranges.front().first + 1) << type;
        }
    }
}

TEST_F(KxCatalogueControls, TheFixedTypesReadAsTheEditorExpects) {
    EXPECT_EQ(m_controls["off_on"]["propertyType"].asInt(), 1);
    EXPECT_EQ(m_controls["off_on"]["displayValue"][0].asString(), "Off");
    EXPECT_EQ(m_controls["off_on"]["displayValue"][1].asString(), "On");
    const Json::Value& inputs = m_controls["input_type"]["displayValue"];
    // Fatal, as the fixed positions below mean nothing in a list of another length.
    ASSERT_EQ(inputs.size(), 17u);
    EXPECT_NE(inputs[4].asString().find("Pellane"), std::string::npos);
    EXPECT_NE(inputs[5].asString().find("Pellane"), std::string::npos);
    EXPECT_EQ(inputs[13].asString(), "S/PDIF");
    const char* returns[] = {"Return 1", "Return 2", "Return 3", "Return 4", "Return 1/2", "Return 3/4"};
    for (int i = 0; i < 6; ++i) {
        // The returns fill positions 7 to 12, so i = 4 compares inputs[11] with "Return 1/2", and
        // S/PDIF follows at 13.
        EXPECT_EQ(inputs[7 + i].asString(), returns[i]);
    }
    const Json::Value& outputs = m_controls["output_type"];
    EXPECT_EQ(outputs["displayValue"].size(), 12u);
    EXPECT_EQ(outputs["maximumValue"].asInt(), 12);
    // The list leaves out the editor's leading "no output" text, so "Path 2A" is second here and
    // third once that text is in front.
    EXPECT_EQ(outputs["displayValue"][1].asString(), "Path 2A");
    EXPECT_EQ(m_controls["midi_channel"]["displayValue"][0].asString(), "Base");
    EXPECT_EQ(m_controls["midi_channel"]["displayValue"][16].asString(), "16");
    EXPECT_EQ(m_controls["bank"]["displayValue"][0].asString(), "Off");
    // "Off" takes position 0 and moves each number up by one, so 127 stands at 128.
    EXPECT_EQ(m_controls["bank"]["displayValue"][128].asString(), "127");
    EXPECT_EQ(m_controls["note"]["displayValue"][0].asString(), "C-1");
    // 127 is 10 * 12 + 7: ten octaves above C-1 is C9, and seven semitones more is G9.
    EXPECT_EQ(m_controls["note"]["displayValue"][127].asString(), "G9");
    EXPECT_EQ(m_controls["note_off"]["displayValue"][1].asString(), "Momentary");
    EXPECT_EQ(m_controls["ext_amp_select"]["displayValue"][2].asString(), "1 and 2");
    EXPECT_EQ(m_controls["message"]["displayValue"][4].asString(), "Pause");
    EXPECT_EQ(m_controls["generic_knob"]["displayValue"].asString(), "%.1f");
    EXPECT_EQ(m_controls["percent_braced"]["displayValue"].asString(), "[%.0f%]");
    EXPECT_EQ(m_controls["pitch"]["propertyType"].asInt(), 2);
    // An integer type with one string in place of a list, so the range test above passes over it.
    EXPECT_TRUE(m_controls["pitch"]["displayValue"].isString());
    EXPECT_EQ(m_controls["ir_select_type"]["minimumValue"].asInt(), 1);
    EXPECT_EQ(m_controls["ir_select_type"]["maximumValue"].asInt(), 128);
    EXPECT_EQ(m_controls["note_slider"]["displayValue"].size(), 14u);
    EXPECT_DOUBLE_EQ(m_controls["pellane_volume_tone"]["step"].asDouble(), 0.1001);
}

TEST_F(KxCatalogueControls, EveryTempoSyncPairNamesParametersOfItsModel) {
    ASSERT_FALSE(m_tempoSync.getMemberNames().empty());
    for (const std::string& model : m_tempoSync.getMemberNames()) {
        // Fatal, so that the subscript into m_parameters below finds a real entry and does not add
        // an empty one for an unknown model.
        ASSERT_TRUE(m_parameters.count(model)) << model;
        const Json::Value& entry = m_tempoSync[model];
        EXPECT_TRUE(entry.isMember("TempoSync1")) << model;
        for (const std::string& key : entry.getMemberNames()) {
            EXPECT_TRUE(key == "TempoSync1" || key == "TempoSync2") << model << " " << key;
            // Each key holds a pair: the parameter that can be synced, then the sync select that
            // belongs to it.
            ASSERT_EQ(entry[key].size(), 2u) << model;
            for (const Json::Value& name : entry[key]) {
                EXPECT_TRUE(m_parameters[model].count(name.asString())) << model << " " << name.asString();
            }
            // rfind with position 0 can match only at the start, so this is a prefix test:
            // "SyncSelect2" gives 0, while a name with the word further in gives npos.
            EXPECT_EQ(entry[key][1].asString().rfind("SyncSelect", 0), 0u) << model;
        }
    }
    // The size of an entry is its number of keys, so two here means both TempoSync1 and
    // TempoSync2.
    EXPECT_EQ(m_tempoSync["QS2_DelayDualDelay"].size(), 2u);
    EXPECT_EQ(m_tempoSync["QS2_DelaySimpleDelay"].size(), 1u);
    // Every model with a sync select has its pairs.
    for (const auto& [model, names] : m_parameters) {
        // The reverse of the loop above: that one starts from the pairs and looks for parameters,
        // this one starts from the parameters and looks for pairs.
        if (names.count("SyncSelect1")) {
            EXPECT_TRUE(m_tempoSync.isMember(model)) << model;
        }
    }
}

} // namespace
