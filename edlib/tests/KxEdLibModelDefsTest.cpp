/*
 * Loads model definition files into one collection and checks lookup, device filtering and the
 * fitting of parameter values to their definitions. The fixture loads two files in a fixed order,
 * and that order decides which of two definitions with the same id is kept. The device filter
 * changes which models are visible, and lookups by id, defaults and validation all follow it. Its
 * effect on the order of the models builds up over successive calls, so the steps of that test
 * cannot be rearranged.
 */
#include "edlib/KxEdLibModelDefs.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// KX_TEST_DATA has to be a string literal, as it is joined with "/models/" at compile time.
// Failures are reported with EXPECT since the function returns a value; the buffer may then be
// empty, and the caller's own check on loading has to stop the test.
KxBuffer modelFile(const char* name) {
    KxFile file(KxString(KX_TEST_DATA "/models/") + name);
    KxBuffer buffer;
    EXPECT_EQ(file.open(true, false, false), KxERRSUCCESS) << name;
    EXPECT_GE(file.readAll(buffer), 0) << name;
    file.close();
    return buffer;
}

// Walks the indexes until modelDefAt returns null, which marks the end of the visible models. The
// result therefore reflects the current device filter as well as the order.
std::vector<std::string> visibleIds(const KxEdLibModelDefs& defs) {
    std::vector<std::string> ids;
    for (int i = 0; defs.modelDefAt(i) != nullptr; ++i) {
        ids.push_back(defs.modelDefAt(i)->value("symbolicID").stringValue().c_str());
    }
    return ids;
}

using Ids = std::vector<std::string>;

class ModelDefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The core file comes first, so its definitions win over those in the extra file. A failed
        // ASSERT here keeps the test body from running on a half-filled collection.
        ASSERT_TRUE(m_defs.loadFromBuffer(modelFile("core.models")));
        ASSERT_TRUE(m_defs.loadFromBuffer(modelFile("extra.models")));
    }
    KxEdLibModelDefs m_defs;
};

TEST_F(ModelDefsTest, FirstDefinitionOfAnIdWins) {
    EXPECT_EQ(visibleIds(m_defs), (Ids{"ampClean", "delayTape", "reverbHall", "cabOpen", "inputMain",
                                       "outputMain", "fxZero", "ampCrunch"}));
    const KxEdLibModelDefs::ModelDef* amp = m_defs.modelDef("ampClean");
    ASSERT_NE(amp, nullptr);
    // Neither the second entry in its own file nor the one in the next file changed it.
    EXPECT_EQ(std::string(amp->value("category").stringValue().c_str()), "amp");
    EXPECT_EQ(m_defs.paramDef("ampClean", "presence"), nullptr);
    // The duplicate parameter id inside the model is dropped too.
    ASSERT_EQ(amp->params().count(), 8);
    // The values of the first "gain" entry: integer type and an upper bound of 10, which the
    // coercion cases rely on.
    EXPECT_EQ(amp->paramDef("gain")->value("valueType").toInt32(), 0);
    EXPECT_EQ(amp->paramDef("gain")->value("max").toInt32(), 10);
    EXPECT_EQ(std::string(amp->params().at(1)->value("symbolicID").stringValue().c_str()), "tone");

    // Keys beyond the interpreted ones stay readable; reading a missing key inserts nothing.
    EXPECT_TRUE(amp->value("mono").toBool());
    // The count is taken before the missing keys are read and compared afterwards, because a
    // lookup that inserted an empty entry would change it.
    const int members = amp->count();
    EXPECT_TRUE(amp->value("stereo").isNull());
    EXPECT_TRUE(amp->paramDef("gain")->value("unit").isNull());
    EXPECT_EQ(amp->count(), members);
    EXPECT_EQ(m_defs.modelDef("ampclean"), nullptr); // ids keep their case
}

TEST_F(ModelDefsTest, DeviceFilterMovesModelsThatComeBackToTheEnd) {
    EXPECT_EQ(m_defs.device(), -1);
    // setDevice returns the number of models left visible. Here reverbHall, inputMain and fxZero
    // drop out of the eight, and the rest keep their order.
    EXPECT_EQ(m_defs.setDevice(4096), 5);
    EXPECT_EQ(visibleIds(m_defs), (Ids{"ampClean", "delayTape", "cabOpen", "outputMain", "ampCrunch"}));

    EXPECT_EQ(m_defs.setDevice(8192), 5);
    EXPECT_EQ(m_defs.device(), 8192);
    // ampCrunch drops out and reverbHall comes back, but at the end and not in its old third
    // place.
    EXPECT_EQ(visibleIds(m_defs), (Ids{"ampClean", "delayTape", "cabOpen", "outputMain", "reverbHall"}));
    KxVariant value;
    // A hidden model is treated like an unknown one by each of these calls, although its
    // definition is still held and returns with a later filter.
    EXPECT_EQ(m_defs.modelDef("ampCrunch"), nullptr);
    EXPECT_EQ(m_defs.paramDef("ampCrunch", "drive"), nullptr);
    EXPECT_FALSE(m_defs.getParamDefault("ampCrunch", "drive", value));
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE(m_defs.validateParamValue("ampCrunch", "drive", KxVariant(7), value));
    EXPECT_TRUE(value.isNull());

    // A device list entry of 0 never matches.
    EXPECT_EQ(m_defs.setDevice(0), 3);
    EXPECT_EQ(visibleIds(m_defs), (Ids{"ampClean", "cabOpen", "outputMain"}));
    EXPECT_EQ(m_defs.modelDef("fxZero"), nullptr);
    EXPECT_EQ(m_defs.modelDef("inputMain"), nullptr); // a device dictionary matches no device

    // A device of -1 lifts the filter, so models without a matching device come back as well.
    EXPECT_EQ(m_defs.setDevice(-1), 8);
    // The returning models are appended in the order in which they were hidden: inputMain and
    // fxZero at 4096, ampCrunch at 8192, then delayTape and reverbHall at 0. The three that stayed
    // visible throughout remain in front.
    EXPECT_EQ(visibleIds(m_defs), (Ids{"ampClean", "cabOpen", "outputMain", "inputMain", "fxZero",
                                       "ampCrunch", "delayTape", "reverbHall"}));
    ASSERT_NE(m_defs.modelDef("ampCrunch"), nullptr);
    EXPECT_TRUE(m_defs.getParamDefault("ampCrunch", "drive", value));
    EXPECT_EQ(value.toInt32(), 50);
}

TEST_F(ModelDefsTest, DefaultsAndLookups) {
    // Starts out non-null, as a successful call has to replace the old value and a failed one has
    // to clear it.
    KxVariant value(1);
    EXPECT_TRUE(m_defs.getParamDefault("ampClean", "tone", value));
    EXPECT_EQ(value.type(), KxVariant::TypeFloat);
    EXPECT_FLOAT_EQ(value.toFloat(), 0.25f);
    EXPECT_FALSE(m_defs.getParamDefault("delayTape", "sync", value)); // no "default"
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE(m_defs.getParamDefault("ampClean", "missing", value));
    EXPECT_FALSE(m_defs.getParamDefault("missing", "gain", value));
    EXPECT_EQ(m_defs.modelDefAt(-1), nullptr);
    // Eight models are visible, so 7 is the last valid index.
    EXPECT_EQ(m_defs.modelDefAt(8), nullptr);
}

TEST(ModelDefs, RefusedFilesAddNothing) {
    KxEdLibModelDefs defs;
    ASSERT_TRUE(defs.loadFromBuffer(modelFile("extra.models")));
    // The expected list is taken from a collection that already holds models, which shows that a
    // refused file neither adds to it nor removes from it.
    const Ids before = visibleIds(defs);
    for (const char* name : {"malformed.models", "empty.models", "object.models"}) {
        EXPECT_FALSE(defs.loadFromBuffer(modelFile(name))) << name;
        EXPECT_EQ(visibleIds(defs), before) << name;
    }
    EXPECT_EQ(defs.modelDef("ampBroken"), nullptr);
    // An empty buffer is refused, unlike a valid array that happens to contain no models.
    EXPECT_FALSE(defs.loadFromBuffer(KxBuffer()));
    // An array of non-objects is a file without models.
    EXPECT_TRUE(defs.loadFromBuffer(modelFile("scalars.models")));
    EXPECT_EQ(visibleIds(defs), before);
}

// One parameter value before and after fitting. The result and the output are separate: an input
// that cannot be used gives false together with the default, while an unknown value type gives
// true with a null output.
struct Coercion {
    const char* param;
    KxVariant input;
    KxVariant output; // null: stays null
    bool result;
};

TEST_F(ModelDefsTest, CoercionByTypeAndRange) {
    // NaN compares false with both bounds, so clamping cannot bring it into range. The cases
    // expect the default and false for it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Large floats and large integers differ for an integer parameter: 3e10 is clamped to 10, but
    // an unsigned 3000000000, which does not fit 32 signed bits, gives the default 4 and false.
    // Rounding comes before clamping, so -2.5 becomes -3 and then 0.
    const Coercion cases[] = {
        // Integer 0..10, default 4: half away from zero, then clamped.
        {"gain", KxVariant(2.5f), KxVariant(3), true},
        {"gain", KxVariant(-2.5f), KxVariant(0), true},
        {"gain", KxVariant(3.49f), KxVariant(3), true},
        {"gain", KxVariant(9.5f), KxVariant(10), true},
        {"gain", KxVariant(3e10f), KxVariant(10), true},
        {"gain", KxVariant(-3e10f), KxVariant(0), true},
        {"gain", KxVariant(nan), KxVariant(4), false},
        {"gain", KxVariant(11), KxVariant(10), true},
        {"gain", KxVariant(10), KxVariant(10), true},
        {"gain", KxVariant(0), KxVariant(0), true},
        {"gain", KxVariant(-4), KxVariant(0), true},
        {"gain", KxVariant(std::uint8_t(7)), KxVariant(7), true},
        {"gain", KxVariant(std::int64_t(5)), KxVariant(5), true},
        {"gain", KxVariant(true), KxVariant(1), true},
        {"gain", KxVariant(std::uint32_t(3000000000u)), KxVariant(4), false},
        {"gain", KxVariant(std::int64_t(-3000000000LL)), KxVariant(4), false},
        {"gain", KxVariant("5"), KxVariant(4), false},
        {"gain", KxVariant(), KxVariant(4), false},
        // No "valueType" reads as integer; no "min"/"max" reads as 0.
        {"mode", KxVariant(0), KxVariant(1), true},
        {"mode", KxVariant(7), KxVariant(3), true},
        {"level", KxVariant(5), KxVariant(0), true},
        {"level", KxVariant(-5), KxVariant(0), true},
        // Float -1.5..1.5, default 0.25.
        {"tone", KxVariant(0.5f), KxVariant(0.5f), true},
        {"tone", KxVariant(2.0f), KxVariant(1.5f), true},
        {"tone", KxVariant(-1.5f), KxVariant(-1.5f), true},
        {"tone", KxVariant(1), KxVariant(1.0f), true},
        {"tone", KxVariant(-3), KxVariant(-1.5f), true},
        {"tone", KxVariant(std::uint32_t(3000000000u)), KxVariant(1.5f), true},
        {"tone", KxVariant(true), KxVariant(0.25f), false},
        {"tone", KxVariant("0.5"), KxVariant(0.25f), false},
        {"tone", KxVariant(nan), KxVariant(0.25f), false},
        // Bounds written as JSON integers read as 0.0 (and so does such a default).
        {"trim", KxVariant(3.0f), KxVariant(0.0f), true},
        {"trim", KxVariant(-2.0f), KxVariant(0.0f), true},
        // Bool, default true.
        {"bright", KxVariant(false), KxVariant(false), true},
        {"bright", KxVariant(0), KxVariant(false), true},
        {"bright", KxVariant(std::uint16_t(5)), KxVariant(true), true},
        {"bright", KxVariant(0.0f), KxVariant(true), false},
        {"bright", KxVariant("false"), KxVariant(true), false},
        // String: anything else as its text.
        {"label", KxVariant("crunch"), KxVariant("crunch"), true},
        {"label", KxVariant(42), KxVariant("42"), true},
        {"label", KxVariant(true), KxVariant("true"), true},
        {"label", KxVariant(1.5f), KxVariant("1.500000"), true},
        // An unknown value type leaves the result null.
        {"routing", KxVariant(3), KxVariant(), true},
        // No such parameter.
        {"missing", KxVariant(3), KxVariant(), false},
    };
    const KxEdLibModelDefs::ModelDef* amp = m_defs.modelDef("ampClean");
    ASSERT_NE(amp, nullptr);
    for (const Coercion& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + c.input.toString().c_str());
        // The 99 must not survive in any case, including those that end with a null output.
        KxVariant out(99);
        EXPECT_EQ(KxEdLibCoerceParamValue(amp, c.param, c.input, out), c.result);
        // The type is compared on its own, so that an integer left in a float parameter is
        // reported even if the values count as equal.
        EXPECT_EQ(out.type(), c.output.type());
        EXPECT_EQ(out.compare(c.output), 0) << out.toString().c_str();
        // The same input goes through the lookup by model id and has to give the same result and
        // value as the direct call.
        KxVariant viaDefs;
        EXPECT_EQ(m_defs.validateParamValue("ampClean", c.param, c.input, viaDefs), c.result);
        EXPECT_EQ(viaDefs.compare(out), 0);
    }
    KxVariant out(1);
    // A null model is accepted and handled like a missing parameter: the result is false and the
    // old value is cleared.
    EXPECT_FALSE(KxEdLibCoerceParamValue(nullptr, "gain", KxVariant(1), out));
    EXPECT_TRUE(out.isNull());
}

} // namespace
