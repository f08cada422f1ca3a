// The one query that checks every footswitch or controller of a key at once, against the check of
// one value at a time, over every model of the catalogue in both of its forms on the simulated
// unit: with nothing assigned, with keys assigned, and with footswitches and the controller list
// full. Both must answer alike, value by value, and leave the same last result; neither sends.

#include "librarian/tests/LibrarianTestRig.h"

#include "librarian/context/OrvexEditBufferContext.h"

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t kLimit = -2;

// Every controller id and footswitch number the editors offer and beyond, with values that turn
// into another number (262 and 269 wrap or overflow) or into none.
KxArray<KxVariant> controllerValues() {
    KxArray<KxVariant> values;
    for (std::int32_t id = 0; id <= 21; ++id) {
        values.append(KxVariant(id));
    }
    for (const KxVariant& odd : {KxVariant(std::uint32_t(262)), KxVariant(std::int32_t(-1)), KxVariant("7"),
                                 KxVariant(), KxVariant(true), KxVariant(6.0f)}) {
        values.append(odd);
    }
    return values;
}

KxArray<KxVariant> footswitchValues() {
    KxArray<KxVariant> values;
    for (std::int32_t number = 0; number <= 15; ++number) {
        values.append(KxVariant(number));
    }
    for (const KxVariant& odd :
         {KxVariant(std::uint32_t(269)), KxVariant(std::int32_t(-1)), KxVariant("3"), KxVariant()}) {
        values.append(odd);
    }
    return values;
}

std::string text(const KxVariant& value) {
    return value.stringValue().c_str();
}

class AssignmentCheckTest : public LibrarianFixture {
protected:
    void SetUp() override {
        LibrarianFixture::SetUp();
        ASSERT_EQ(connectDevice(activate()), 0);
        settleThreads();
        m_context = m_librarian->currentContext();
        ASSERT_TRUE(m_context);
    }
    void TearDown() override {
        m_context.reset();
        LibrarianFixture::TearDown();
    }

    struct Key {
        std::int32_t dsp;
        std::string group;
        std::string path;
    };

    // Every key of the edit buffer now: a controller key per parameter of each group (and of the
    // global groups), a footswitch key per group, and paths the one query leaves to the other.
    std::vector<Key> keys() {
        std::vector<Key> out;
        for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
            KxArray<KxVariant> groups;
            EXPECT_EQ(m_librarian->getBlockList(dsp, groups), 0);
            for (int g = 0; g < groups.count(); ++g) {
                const std::string group = text(groups.at(g));
                const std::string prefix = "dsp" + std::to_string(dsp) + "." + group;
                out.push_back({-1, "footswitch", prefix + ".@fs_index"});
                out.push_back({-1, "footswitch", prefix + ".@fs_momentary"});
                out.push_back({-1, "controller", prefix});
                KxArray<KxVariant> params;
                EXPECT_EQ(m_librarian->getEditBufferParams(dsp, groups.at(g), params), 0);
                for (int p = 0; p < params.count(); ++p) {
                    out.push_back({-1, "controller", prefix + "." + text(params.at(p)) + ".@controller"});
                }
                out.push_back({-1, "controller", prefix + ".Nothing.@controller"});
                out.push_back({dsp, group, "@enabled"});
            }
        }
        for (const char* group : {"global", "global_device"}) {
            KxArray<KxVariant> params;
            EXPECT_EQ(m_librarian->getEditBufferParams(-1, group, params), 0);
            for (int p = 0; p < params.count(); ++p) {
                out.push_back(
                    {-1, "controller", std::string(group) + "." + text(params.at(p)) + ".@controller"});
            }
        }
        const Key odd[] = {{-1, "controller", ""},
                           {-1, "controller", "@type"},
                           {-1, "controller", "dsp9.block0.Gain.@controller"},
                           {-1, "controller", "dspX.block0.Gain.@controller"},
                           {-1, "controller", "dsp0.block0.Gain.@min"},
                           {-1, "controller", "dsp0.block0.Gain.@controller.extra"},
                           {-1, "footswitch", ""},
                           {-1, "footswitch", "dsp0.block0"},
                           {-1, "footswitch", "dsp0.inputA.@fs_index"},
                           {-1, "footswitch", "dsp0.block0.@fs_index.extra"},
                           {-1, "footswitch", "global.@fs_index"},
                           {-1, "global", "@tempo"},
                           {-1, "automation", "@assignments.0"},
                           {-1, "nothing", "dsp0.block0.@fs_index"},
                           {-1, "footswitch", "@model"},
                           {0, "block0", "@model"}};
        out.insert(out.end(), std::begin(odd), std::end(odd));
        return out;
    }

    // Each key asked both ways with the values of its group; returns how many answers were
    // refusals by a limit, so that a caller can see the state it built was met.
    int expectBothAgree(const char* state) {
        SCOPED_TRACE(state);
        const KxArray<KxVariant> controllers = controllerValues();
        const KxArray<KxVariant> footswitches = footswitchValues();
        const std::size_t requests = requestCount();
        int limits = 0;
        for (const Key& key : keys()) {
            SCOPED_TRACE(key.group + " " + key.path);
            const KxArray<KxVariant>& values = key.group == "footswitch" ? footswitches : controllers;
            const KxVariant group(key.group.c_str());
            const KxVariant path(key.path.c_str());
            KxArray<std::int32_t> codes;
            codes.append(12345);
            EXPECT_EQ(m_librarian->canSetEditBufferParamValues(key.dsp, group, path, values, 0, codes), 0);
            const std::int32_t lastOfOne = m_context->lastResult();
            if (codes.count() != values.count()) {
                ADD_FAILURE() << codes.count() << " answers to " << values.count() << " values";
                continue;
            }
            for (int i = 0; i < values.count(); ++i) {
                const std::int32_t single =
                    m_librarian->canSetEditBufferParam(key.dsp, group, path, values.at(i), 0);
                EXPECT_EQ(codes.at(i), single) << "value " << i;
                limits += single == kLimit ? 1 : 0;
            }
            EXPECT_EQ(lastOfOne, m_context->lastResult());
        }
        EXPECT_EQ(requestCount(), requests);
        return limits;
    }

    // Blocks of the models from first on, on every cell of both DSPs, in the form asked for;
    // the groups placed and the models placed.
    std::vector<std::pair<int, std::string>> place(const std::vector<std::string>& models, std::size_t& next,
                                                   std::int32_t flags, std::set<std::string>& placed) {
        std::vector<std::pair<int, std::string>> groups;
        for (int dsp = 0; dsp < 2; ++dsp) {
            for (std::uint32_t cell = 0; cell < 16 && next < models.size(); ++next) {
                KxVariant inOut(models[next].c_str());
                const std::uint32_t word = (cell / 8) << 16 | (cell % 8);
                if (m_librarian->addBlock(dsp, inOut, KxVariant(word), flags) >= 0 && !text(inOut).empty()) {
                    groups.emplace_back(dsp, text(inOut));
                    placed.insert(models[next]);
                    ++cell;
                }
            }
        }
        settleThreads();
        return groups;
    }

    // Blocks onto footswitches and parameters onto controllers, most of them onto the first two
    // footswitches and the first pedal, until the unit's limits refuse more.
    void assignMost(const std::vector<std::pair<int, std::string>>& groups) {
        const std::uint32_t controllers[] = {6, 7, 1, 6, 7, 18, 2, 8, 6, 1};
        std::size_t n = 0;
        for (std::size_t b = 0; b < groups.size(); ++b) {
            const std::string prefix = "dsp" + std::to_string(groups[b].first) + "." + groups[b].second;
            m_librarian->setEditBufferParam(-1, "footswitch", (prefix + ".@fs_index").c_str(),
                                            std::uint32_t(1 + b % 3));
            KxArray<KxVariant> params;
            m_librarian->getEditBufferParams(groups[b].first, groups[b].second.c_str(), params);
            for (int p = 0; p < params.count(); ++p) {
                const std::string path = prefix + "." + text(params.at(p)) + ".@controller";
                m_librarian->setEditBufferParam(-1, "controller", path.c_str(),
                                                controllers[n++ % std::size(controllers)]);
            }
        }
        settleThreads();
    }

    std::shared_ptr<OrvexEditBufferContext> m_context;
};

TEST_F(AssignmentCheckTest, OneQueryForAllValuesAnswersAsEachCheckOverTheCatalogue) {
    KxArray<KxVariant> symbols;
    ASSERT_EQ(m_librarian->getModelSymbols(symbols), 0);
    std::vector<std::string> models;
    for (int i = 0; i < symbols.count(); ++i) {
        models.push_back(text(symbols.at(i)));
    }
    ASSERT_GT(models.size(), 40u);
    // The models with a second (stereo) form besides their first.
    std::vector<std::string> twoForms;
    for (const std::string& model : models) {
        KxVariant definition;
        if (m_librarian->getModelDefinition(model.c_str(), definition) == 0 &&
            std::as_const(definition).valueForKey("mono").toBool() &&
            std::as_const(definition).valueForKey("stereo").toBool()) {
            twoForms.push_back(model);
        }
    }
    ASSERT_FALSE(twoForms.empty());
    EXPECT_EQ(expectBothAgree("an empty edit buffer"), 0);
    std::set<std::string> placed;
    int limits = 0;
    // Each form of every model: the first, and the second where a model has one.
    for (std::int32_t flags : {0, 1}) {
        const std::vector<std::string>& list = flags == 0 ? models : twoForms;
        for (std::size_t next = 0; next < list.size();) {
            const auto groups = place(list, next, flags, placed);
            if (groups.empty()) {
                break;
            }
            expectBothAgree("blocks placed");
            assignMost(groups);
            limits += expectBothAgree("blocks and parameters assigned");
            for (const auto& [dsp, group] : groups) {
                ASSERT_GE(m_librarian->removeBlock(dsp, group.c_str()), 0) << group;
            }
            settleThreads();
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    // The states built met the limits the one query must answer alike.
    EXPECT_GT(limits, 0);
    // A model the DSPs' load left out of a full flow goes in alone.
    for (const std::string& model : models) {
        if (placed.count(model) != 0) {
            continue;
        }
        for (std::int32_t flags : {0, 1}) {
            std::size_t next = 0;
            const auto groups = place({model}, next, flags, placed);
            expectBothAgree(model.c_str());
            assignMost(groups);
            expectBothAgree(model.c_str());
            for (const auto& [dsp, group] : groups) {
                ASSERT_GE(m_librarian->removeBlock(dsp, group.c_str()), 0) << group;
            }
            settleThreads();
        }
    }
    // Only what no block can hold is left out: the flow's own models, cabs and the global set.
    for (const std::string& model : models) {
        EXPECT_TRUE(placed.count(model) != 0 || model.rfind("QS2_AppDSPFlow", 0) == 0 ||
                    model.rfind("QS2_Cab", 0) == 0 || model == "@global_params")
            << model;
    }
}

} // namespace
