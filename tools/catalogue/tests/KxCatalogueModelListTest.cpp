// The model chooser's lists in data/ against the catalogue they offer: the categories and their
// processors as the editor shows them, the rows its rules name, every offered model defined and
// every block model offered, and a picture file for every picture name.

#include "tools/catalogue/KxCatalogueData.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The checks are non-fatal, so a caller still gets a value after a failure. KX_DATA_DIR must end
// in a separator, as the name is appended directly.
Json::Value readList(const std::string& name) {
    std::ifstream file(std::string(KX_DATA_DIR) + name);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, file, &value, &errors)) << name << ": " << errors;
    EXPECT_TRUE(value.isObject()) << name;
    return value;
}

// Collects the keys that stand between from and to at an indent of exactly three spaces. Keys
// nested deeper do not match, because the quote must follow the third space. When nothing more is
// found, npos is larger than any position in the text, so the loop ends.
std::vector<std::string> keysInFileOrder(const std::string& text, std::size_t from, std::size_t to) {
    // jsoncpp sorts members; the file's own order is read from its text.
    std::vector<std::string> keys;
    for (std::size_t at = text.find("\n   \"", from); at < to; at = text.find("\n   \"", at + 1)) {
        // The pattern is 5 characters long: a line break, three spaces and a quote. A match at 10
        // for the key "load" puts start at 15 and the closing quote at 19, which gives a key of 4
        // characters.
        const std::size_t start = at + 5;
        keys.push_back(text.substr(start, text.find('"', start) - start));
    }
    return keys;
}

// Loads the whole catalogue and the chooser's list for each test, so a folder that does not load
// stops the test before its body runs.
class KxCatalogueModelList : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_catalogue.load(KX_DATA_DIR, error)) << error;
        m_list = readList("QX_ModelList.json");
    }

    // category -> processor -> its models.
    std::map<std::string, std::map<std::string, Json::Value>> byCategory() const {
        // The maps sort by name, so the chooser's order of categories and processors is lost here,
        // and tests of that order walk m_list instead. The models of one processor stay in file
        // order. A processor name repeated within a category would keep only its last list.
        std::map<std::string, std::map<std::string, Json::Value>> all;
        for (const Json::Value& category : m_list["categories"]) {
            for (const Json::Value& processor : category["processors"]) {
                all[category["displayName"].asString()][processor["displayName"].asString()] =
                    processor["models"];
            }
        }
        return all;
    }

    // All three names are needed, because one model can stand in several places: QS2_Looper is
    // listed under both Mono and Stereo. Returns null if there is no match; otherwise the pointer
    // leads into m_list and is valid as long as that is unchanged.
    const Json::Value* find(const std::string& category, const std::string& processor,
                            const std::string& model) const {
        for (const Json::Value& c : m_list["categories"]) {
            for (const Json::Value& p : c["processors"]) {
                for (const Json::Value& m : p["models"]) {
                    if (c["displayName"] == category && p["displayName"] == processor &&
                        m["modelName"] == model) {
                        return &m;
                    }
                }
            }
        }
        return nullptr;
    }

    KxCatalogueData m_catalogue;
    Json::Value m_list;
};

TEST_F(KxCatalogueModelList, TheCategoriesAreTheChoosersInOrderWithNamesColoursAndProcessors) {
    const struct {
        const char* name;
        const char* shortName;
        const char* colour; // null: no colour
        std::vector<std::string> processors;
    } expected[] = {
        {"None", "None", nullptr, {"N/A"}},
        {"Distortion", "Dist", "#f5901e", {"Mono", "Stereo"}},
        {"Dynamics", "Dyn", "#DDCC00", {"Mono", "Stereo"}},
        {"EQ", "EQ", "#DDCC00", {"Mono", "Stereo"}},
        {"Modulation", "Mod", "#0094E9", {"Mono", "Stereo"}},
        {"Delay", "Delay", "#00CC00", {"Mono", "Stereo"}},
        {"Reverb", "Verb", "#FF5C00", {"Stereo"}},
        {"Pitch/Synth", "Pitch", "#AD46E2", {"Mono", "Stereo"}},
        {"Filter", "Filt", "#AD46E2", {"Mono", "Stereo"}},
        {"Wah", "Wah", "#A844DB", {"Mono", "Stereo"}},
        {"Amp+Cab", "A+C", "#DD1111", {"Guitar", "Bass"}},
        {"Amp", "Amp", "#DD1111", {"Guitar", "Bass"}},
        {"Preamp", "Pre", "#DD1111", {"Guitar", "Bass", "Mic"}},
        {"Cab", "Cab", "#DD1111", {"Single", "Dual"}},
        {"Impulse Response", "I.R.", "#f23091", {"Mono"}},
        {"Volume/Pan", "Vol", "#38A696", {"Mono", "Stereo"}},
        {"Send/Return", "Snd/Rtn", "#38A696", {"Mono", "Stereo"}},
        {"Looper", "Loop", "#989898", {"Mono", "Stereo"}},
    };
    const Json::Value& categories = m_list["categories"];
    // Fatal, because the loop takes its count from the file and uses it to index the expected
    // table; a longer list would read past the table's end.
    ASSERT_EQ(categories.size(), std::size(expected));
    for (Json::ArrayIndex i = 0; i < categories.size(); ++i) {
        const Json::Value& category = categories[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(category["displayName"].asString(), expected[i].name);
        EXPECT_EQ(category["shortName"].asString(), expected[i].shortName);
        // Presence is compared as well as value, so a colour on "None" fails just as a missing one
        // elsewhere does.
        EXPECT_EQ(category.isMember("displayColor"), expected[i].colour != nullptr);
        if (expected[i].colour != nullptr) {
            EXPECT_EQ(category["displayColor"].asString(), expected[i].colour);
        }
        std::vector<std::string> processors;
        for (const Json::Value& processor : category["processors"]) {
            processors.push_back(processor["displayName"].asString());
            // A processor that offers no model would be an empty choice.
            EXPECT_FALSE(processor["models"].empty()) << processors.back();
        }
        // Compares the whole vector, so the order of the processors counts as well as their names.
        EXPECT_EQ(processors, expected[i].processors);
    }
    // The file's own key order of a category and of a model.
    std::ifstream file(std::string(KX_DATA_DIR) + "QX_ModelList.json");
    // Read again as plain text, since the parsed value no longer knows the order of its keys.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The category's text starts at the nearest brace before its name and is read up to its first
    // "models". That takes in the key "processors", while the processors' own keys on the way are
    // indented deeper and do not match.
    const std::size_t distortion = text.find("\"Distortion\"");
    EXPECT_EQ(
        keysInFileOrder(text, text.rfind('{', distortion), text.find("\"models\"", distortion)),
        (std::vector<std::string>{"displayName", "shortName", "displayImage", "displayColor", "processors"}));
    const std::size_t grindle = text.find("\"modelName\": \"QS2_DistGrindle\"");
    // Works because a model is a flat object: the nearest braces on either side of its name are
    // its own.
    const std::size_t open = text.rfind('{', grindle), close = text.find('}', grindle);
    std::vector<std::string> modelKeys;
    // Takes the first quoted word of each line, then jumps to the next line, so a quoted value
    // after the colon is never taken for a key. This relies on one member per line. After the last
    // member the next quote lies beyond the closing brace, which ends the loop.
    for (std::size_t at = text.find('"', open); at < close; at = text.find('"', text.find('\n', at))) {
        modelKeys.push_back(text.substr(at + 1, text.find('"', at + 1) - at - 1));
    }
    EXPECT_EQ(modelKeys, (std::vector<std::string>{"modelName", "load", "displayName", "displayImage"}));
}

TEST_F(KxCatalogueModelList, TheTellingRowsSendsAndReturnsCabsAndSplits) {
    const struct {
        const char* category;
        const char* processor;
        const char* model;
        double load; // below 0: absent
        const char* displayName;
        const char* displayImage; // null: absent
    } rows[] = {
        {"None", "N/A", "None", -1, "None", nullptr},
        {"Impulse Response", "Mono", "QS2_ImpulseResponse1024", 7.0, "1024-sample IR", "FX_QX_IR_1024.png"},
        {"Impulse Response", "Mono", "QS2_ImpulseResponse2048", 13.0, "2048-sample IR", "FX_QX_IR_2048.png"},
        {"Send/Return", "Mono", "QS2_SendMono1", 1.4, "Send 1", "SENDRETURN_QX_Send1.png"},
        {"Send/Return", "Stereo", "QS2_ReturnStereo1_2", 1.86, "Return 1/2", "SENDRETURN_QX_Return1-2.png"},
        {"Looper", "Mono", "QS2_Looper", 5.28, "Looper", "LOOPER_QX_MonoLooper.png"},
        {"Looper", "Stereo", "QS2_Looper", 5.28, "Looper", "LOOPER_QX_StereoLooper.png"},
    };
    // The two looper rows share model, load and name and differ only in their picture, so the
    // processor must be part of the lookup.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        const Json::Value* model = find(row.category, row.processor, row.model);
        ASSERT_NE(model, nullptr);
        // The load of -1 in the "None" row asks that the member be absent, not that it hold a
        // negative number.
        EXPECT_EQ(model->isMember("load"), row.load >= 0);
        if (row.load >= 0) {
            EXPECT_TRUE((*model)["load"].isDouble());
            EXPECT_DOUBLE_EQ((*model)["load"].asDouble(), row.load);
        }
        EXPECT_EQ((*model)["displayName"].asString(), row.displayName);
        EXPECT_EQ(model->isMember("displayImage"), row.displayImage != nullptr);
        if (row.displayImage != nullptr) {
            EXPECT_EQ((*model)["displayImage"].asString(), row.displayImage);
        }
    }
    std::map<std::string, std::map<std::string, Json::Value>> all = byCategory();
    EXPECT_EQ(all["None"]["N/A"].size(), 1u);

    // Sends, returns and loops in the chooser's order, with the names its limits go by.
    const std::map<std::string, std::vector<std::string>> order = {
        {"Mono",
         {"Send 1", "Send 2", "Send 3", "Send 4", "Return 1", "Return 2", "Return 3", "Return 4", "FX Loop 1",
          "FX Loop 2", "FX Loop 3", "FX Loop 4"}},
        {"Stereo", {"Send 1/2", "Send 3/4", "Return 1/2", "Return 3/4", "FX Loop 1/2", "FX Loop 3/4"}}};
    for (const auto& [processor, names] : order) {
        std::vector<std::string> listed;
        // The subscripts add an empty entry for a missing processor, so its list comes out empty
        // and fails the comparison below rather than being skipped.
        for (const Json::Value& model : all["Send/Return"][processor]) {
            listed.push_back(model["displayName"].asString());
        }
        EXPECT_EQ(listed, names) << processor;
    }
    // Runs over both Single and Dual: a dual cab is listed with the same load as a single one. A
    // missing "Cab" category would leave nothing to loop over; the category test catches that.
    for (const auto& [processor, models] : all["Cab"]) {
        for (const Json::Value& model : models) {
            EXPECT_DOUBLE_EQ(model["load"].asDouble(), 7.2)
                << processor << " " << model["modelName"].asString();
        }
    }

    const Json::Value splits = readList("QX_SplitList.json");
    // Comparing the full list of member names also rules out any extra member beside "splits".
    ASSERT_EQ(splits.getMemberNames(), std::vector<std::string>{"splits"});
    const char* expectedSplits[][3] = {
        {"Split Y", "QS2_AppDSPFlowSplitY", "split_y.png"},
        {"Split A/B", "QS2_AppDSPFlowSplitAB", "split_abswitch.png"},
        {"Split Crossover", "QS2_AppDSPFlowSplitXOver", "split_crossover.png"}};
    // Fatal, as the loop below uses a fixed count of three.
    ASSERT_EQ(splits["splits"].size(), 3u);
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(splits["splits"][i]["displayName"].asString(), expectedSplits[i][0]);
        EXPECT_EQ(splits["splits"][i]["modelName"].asString(), expectedSplits[i][1]);
        EXPECT_EQ(splits["splits"][i]["image"].asString(), expectedSplits[i][2]);
        // The split list has no part in the check of offered models, so its models are looked up
        // in the catalogue here.
        EXPECT_NE(m_catalogue.definitions().modelDef(expectedSplits[i][1]), nullptr);
    }
    // The lists nothing reads.
    const struct {
        const char* file;
        const char* key;
        Json::ArrayIndex count;
    } unread[] = {{"QX_InputList.json", "inputs", 18},
                  {"QX_OutputList.json", "outputs", 12},
                  {"QX_MergeList.json", "splits", 1}};
    for (const auto& u : unread) {
        const Json::Value value = readList(u.file);
        EXPECT_EQ(value.getMemberNames(), std::vector<std::string>{u.key}) << u.file;
        // Fatal, so a wrong count in one file also ends the checks of the files after it.
        ASSERT_EQ(value[u.key].size(), u.count) << u.file;
        for (const Json::Value& entry : value[u.key]) {
            // jsoncpp returns member names sorted, so "image" comes before "name" whatever their
            // order in the file. The comparison also means that an entry has no other member.
            EXPECT_EQ(entry.getMemberNames(), (std::vector<std::string>{"image", "name"})) << u.file;
        }
    }
    // The merge list keeps its one entry under "splits", the same key as the split list.
    EXPECT_EQ(readList("QX_MergeList.json")["splits"][0]["name"].asString(), "Mixer");
    EXPECT_EQ(readList("QX_MergeList.json")["splits"][0]["image"].asString(), "merge_mixer.png");
}

// Every offered model is defined with the channel variant its processor loads, every model a
// block takes is offered, and "Amp+Cab" offers the amps again.
TEST_F(KxCatalogueModelList, OfferedModelsAndBlockModelsAreTheSame) {
    // Works in both directions: the first loop looks up each offered model in the definitions and
    // collects its name, the second goes through the definitions and looks for block models that
    // were not collected.
    KxEdLibModelDefs& defs = m_catalogue.definitions();
    std::set<std::string> offered;
    for (const auto& [category, processors] : byCategory()) {
        for (const auto& [processor, models] : processors) {
            for (const Json::Value& model : models) {
                const std::string id = model["modelName"].asString();
                // "None" is the chooser's empty choice and not a model, so it is passed over
                // before the lookup that would fail for it.
                if (category == "None") {
                    continue;
                }
                SCOPED_TRACE(category + "/" + processor + "/" + id);
                const KxEdLibModelDefs::ModelDef* def = defs.modelDef(id.c_str());
                // Fatal, because the checks below read through the pointer.
                ASSERT_NE(def, nullptr);
                offered.insert(id);
                const bool mono = def->value("mono").toBool(), stereo = def->value("stereo").toBool();
                // Sends and returns are exempt from both channel checks, so their flags may differ
                // from the processor they are listed under.
                if (processor == "Stereo" && category != "Send/Return") {
                    EXPECT_TRUE(stereo);
                }
                if (processor == "Mono" && category != "Send/Return") {
                    // Fails only for a model that is stereo and not mono. A model with neither
                    // flag passes as mono, and one with both passes under either processor.
                    EXPECT_TRUE(mono || !stereo);
                }
                EXPECT_TRUE(model["load"].isDouble());
                EXPECT_GT(model["load"].asDouble(), 0.0);
                // The name is stored twice, in the list and in the definition, and the two must
                // stay equal.
                EXPECT_EQ(model["displayName"].asString(), def->value("name").stringValue().c_str());
            }
        }
    }
    // The definitions are walked by index until the first null, which marks the end.
    for (int i = 0; defs.modelDefAt(i) != nullptr; ++i) {
        const KxEdLibModelDefs::ModelDef* def = defs.modelDefAt(i);
        // A category marks a model that a block can take. Definitions without one need not be
        // offered.
        if (!def->value("category").isNull()) {
            EXPECT_EQ(offered.count(def->value("symbolicID").stringValue().c_str()), 1u)
                << def->value("symbolicID").stringValue().c_str() << " is not offered";
        }
    }
    std::map<std::string, std::map<std::string, Json::Value>> all = byCategory();
    // A deep comparison: processors, model order, loads, names and pictures must all agree, so a
    // change to one of the two categories has to be made in the other.
    EXPECT_EQ(all["Amp+Cab"], all["Amp"]);
}

TEST_F(KxCatalogueModelList, PictureNamesFollowTheirKindAndEachHasItsFile) {
    // The start a model's picture name must have, by category; a category not listed here uses
    // "FX_QX_". Both amp prefixes are accepted under Guitar and Bass alike, so a mix-up between
    // the two is not noticed here.
    const std::map<std::string, std::vector<std::string>> prefixes = {
        {"Amp", {"AMP_QX_GTR_", "AMP_QX_BASS_"}},
        {"Amp+Cab", {"AMP_QX_GTR_", "AMP_QX_BASS_"}},
        {"Preamp", {"PRE_QX_"}},
        {"Cab", {"CAB_QX_"}},
        {"Volume/Pan", {"VOL_QX_"}},
        {"Send/Return", {"SENDRETURN_QX_"}},
        {"Looper", {"LOOPER_QX_"}}};
    const std::filesystem::path images = std::filesystem::path(KX_DATA_DIR) / "images";
    for (const Json::Value& category : m_list["categories"]) {
        const std::string name = category["displayName"].asString();
        std::string bare = name;
        // A slash cannot be part of a file name, so "Pitch/Synth" becomes "PitchSynth". Spaces
        // stay, as in "Impulse Response".
        bare.erase(std::remove(bare.begin(), bare.end(), '/'), bare.end());
        EXPECT_EQ(category["displayImage"].asString(), "FX_QX_Category_" + bare + ".png");
        EXPECT_TRUE(std::filesystem::is_regular_file(images / category["displayImage"].asString())) << name;
        for (const Json::Value& processor : category["processors"]) {
            EXPECT_TRUE(std::filesystem::is_regular_file(images / processor["displayImage"].asString()));
            for (const Json::Value& model : processor["models"]) {
                // Only the "None" entry may go without a picture; any other model without one
                // fails here.
                if (!model.isMember("displayImage")) {
                    EXPECT_EQ(name, "None");
                    continue;
                }
                const std::string picture = model["displayImage"].asString();
                const auto found = prefixes.find(name);
                const std::vector<std::string> wanted =
                    found != prefixes.end() ? found->second : std::vector<std::string>{"FX_QX_"};
                // One matching prefix is enough, and rfind with position 0 makes it a match at the
                // start of the name only.
                EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(),
                                        [&](const std::string& p) { return picture.rfind(p, 0) == 0; }))
                    << name << " " << picture;
                // Model pictures lie in the "models" folder below images, while those of
                // categories and processors lie in images itself.
                EXPECT_TRUE(std::filesystem::is_regular_file(images / "models" / picture)) << picture;
            }
        }
    }
    // Spelled out in full, so the two unusual names, one with its slash dropped and one with its
    // space kept, are checked without the rule that builds them above.
    EXPECT_TRUE(std::filesystem::is_regular_file(images / "FX_QX_Category_PitchSynth.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(images / "FX_QX_Category_Impulse Response.png"));
}

} // namespace
