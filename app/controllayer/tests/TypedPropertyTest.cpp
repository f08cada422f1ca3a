/*
 * Checks the behaviour of each property type on its own, without a controller or an undo stack:
 * clamping and normalisation of reals, conversion between values and texts, and which signals a
 * write emits and in what order. Most tests that watch signals attach a spy or lambda, write, then
 * repeat the write to show that an equal value stays silent. Real properties come from the shared
 * maker, with a factory held by the fixture. Stepping and bitsets are tested just in the variant
 * built without KX_CONTROLLAYER_UPDATER.
 */
#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllayer/VolumeNormalizationAlgorithm.h"
#include "app/controllayer/tests/RealPropertyMaker.h"

#include <QSignalSpy>

#include "app/controllayer/tests/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The bands meet at 0.001 rather than 0, so that 0.0 falls into the first and is shown without a
// plus sign. From the second band on, the sign is literal text in the format, since %.1f prints
// none for positive numbers.
const QList<DisplayRange> kDecibelBands{{-1000.0, 0.001, 1.0, QStringLiteral("%.1f dB")},
                                        {0.001, 1000.0, 1.0, QStringLiteral("+%.1f dB")}};

class TypedPropertyTest : public ::testing::Test {
protected:
    // The property gets no parent, so the returned pointer is its sole owner. Declared inside a
    // test body, it is gone before the fixture's factory is.
    std::unique_ptr<QRealProperty> real(double value, double minimum, double maximum, const QString& format,
                                        int algorithm = NormalizationAlgorithmFactory::Linear,
                                        double step = 0.0) {
        return std::unique_ptr<QRealProperty>(
            makeRealProperty(&m_factory, value, minimum, maximum, format, algorithm, nullptr, nullptr, step));
    }

    NormalizationAlgorithmFactory m_factory;
};

TEST_F(TypedPropertyTest, LinearRealClampsToItsRange) {
    struct Case {
        double set;
        double normalized;
        double value;
    };
    // The normalised value is (value - minimum) / (maximum - minimum) after clamping: 2.5 in 0 to
    // 10 gives 0.25, while 12 is first cut to 10 and gives 1.
    const Case cases[] = {{12.0, 1.0, 10.0}, {-3.0, 0.0, 0.0}, {2.5, 0.25, 2.5}, {10.0, 1.0, 10.0}};
    for (const Case& c : cases) {
        auto property = real(5.0, 0.0, 10.0, QStringLiteral("%.1f"));
        property->setValue(c.set);
        EXPECT_DOUBLE_EQ(property->normalizedValue(), c.normalized) << c.set;
        EXPECT_DOUBLE_EQ(property->value(), c.value) << c.set;
    }
    // The normalised setter clamps as well, to 0 and 1.
    auto property = real(5.0, 0.0, 10.0, QStringLiteral("%.1f"));
    property->setNormalizedValue(1.5);
    EXPECT_DOUBLE_EQ(property->normalizedValue(), 1.0);
    property->setNormalizedValue(-0.5);
    EXPECT_DOUBLE_EQ(property->normalizedValue(), 0.0);
}

TEST_F(TypedPropertyTest, VolumeMapsDecibelsByAmplitude) {
    VolumeNormalizationAlgorithm volume;
    // Decibels become amplitudes by 10^(dB/20) before the linear mapping. Here -60 dB is 0.001, 0
    // dB is 1 and 12 dB is about 3.981, so 0 dB lies at 0.999 / 3.980 = 0.2510 of the way.
    EXPECT_NEAR(volume.normalize(0.0, -60.0, 12.0), (1.0 - 1e-3) / (std::pow(10.0, 0.6) - 1e-3), 1e-15);
    EXPECT_NEAR(volume.normalize(0.0, -60.0, 12.0), 0.2510, 1e-4);
    EXPECT_NEAR(volume.denormalize(1.0, -60.0, 12.0), 12.0, 1e-12);
    EXPECT_NEAR(volume.denormalize(0.0, -60.0, 12.0), -60.0, 1e-12);
    // Halfway in amplitude is 0.001 + 0.5 * 3.980 = 1.991, and 20 * log10(1.991) is about 5.98 dB,
    // far from the -24 dB a linear mapping would give.
    EXPECT_NEAR(volume.denormalize(0.5, -60.0, 12.0), 5.98, 0.005);

    auto property = real(0.0, -60.0, 12.0, QStringLiteral("%.1f"), NormalizationAlgorithmFactory::Volume);
    EXPECT_NEAR(property->normalizedValue(), 0.2510, 1e-4);
    EXPECT_NEAR(property->value(), 0.0, 1e-12);
    // A number naming no algorithm maps linearly.
    auto unknown = real(5.0, 0.0, 10.0, QStringLiteral("%.1f"), 7);
    EXPECT_DOUBLE_EQ(unknown->normalizedValue(), 0.5);
    // A property made without arguments, as QML makes it, must work without a factory; 0.25 maps
    // to itself.
    QRealProperty fromQml;
    fromQml.setValue(0.25);
    EXPECT_DOUBLE_EQ(fromQml.normalizedValue(), 0.25);
}

TEST_F(TypedPropertyTest, RealsCompareFuzzily) {
    struct Case {
        double first;
        double second;
        bool emits;
    };
    // Near a non-zero value a tiny difference counts as equal, and so does 1e-13 against 0, which
    // a purely relative comparison would call different. The tolerance is narrow: 1e-11 against 0
    // is already a change.
    const Case cases[] = {
        {0.5, 0.5 + 1e-14, false}, {1e-13, 0.0, false}, {0.5, 0.5 + 1e-9, true}, {0.0, 1e-11, true}};
    for (const Case& c : cases) {
        auto property = real(0.0, 0.0, 1.0, QStringLiteral("%.1f"));
        property->setNormalizedValue(c.first);
        // The spy is attached after the first write, so it counts the second alone.
        QSignalSpy spy(property.get(), &QRealProperty::normalizedValueChanged);
        property->setNormalizedValue(c.second);
        EXPECT_EQ(spy.count(), c.emits ? 1 : 0) << c.first << " then " << c.second;
    }
}

TEST_F(TypedPropertyTest, DisplayValueTakesTheFirstBandHoldingTheValue) {
    struct Case {
        double value;
        const char* text;
    };
    // -0.02 rounds to a negative zero, which printf would show as "-0.0"; the display text must
    // drop that minus sign.
    const Case cases[] = {{-0.02, "0.0 dB"}, {0.5, "+0.5 dB"}, {-6.0, "-6.0 dB"}, {0.0, "0.0 dB"}};
    for (const Case& c : cases) {
        std::unique_ptr<QRealProperty> property(
            makeRealProperty(&m_factory, c.value, -60.0, 12.0, kDecibelBands));
        EXPECT_EQ(property->displayValue(), QString::fromUtf8(c.text)) << c.value;
    }
    // No band holds 5.0, so there is no text at all, not an unformatted number.
    std::unique_ptr<QRealProperty> outside(makeRealProperty(
        &m_factory, 5.0, 0.0, 10.0, QList<DisplayRange>{{0.0, 1.0, 1.0, QStringLiteral("%.1f")}}));
    EXPECT_EQ(outside->displayValue(), QString());

    // The format alone would print -0.04. The expected 0.00 pins that a value this near zero is
    // displayed as zero, while string() keeps the minus sign of its rounded -0.0.
    auto negative = real(-0.04, -1.0, 1.0, QStringLiteral("%.2f"));
    EXPECT_EQ(negative->string(), QStringLiteral("-0.0"));
    EXPECT_EQ(negative->displayValue(), QStringLiteral("0.00"));

    // A percent sign that starts no conversion must survive as plain text, both at the end of the
    // format and before another character.
    EXPECT_EQ(real(50.0, 0.0, 100.0, QStringLiteral("%.0f %"))->displayValue(), QStringLiteral("50 %"));
    EXPECT_EQ(real(50.0, 0.0, 100.0, QStringLiteral("[%.0f%]"))->displayValue(), QStringLiteral("[50%]"));
    // The third number of a band multiplies the value before formatting: 1500 * 0.001 gives 1.5
    // kHz. A format without a conversion, such as "Off", is shown as it stands. The last band ends
    // slightly above the maximum of 20100 so that it covers it.
    std::unique_ptr<QRealProperty> kilohertz(
        makeRealProperty(&m_factory, 1500.0, 1000.0, 20100.0,
                         QList<DisplayRange>{{1000.0, 20000.0, 0.001, QStringLiteral("%.1f kHz")},
                                             {20000.0, 20100.1, 1.0, QStringLiteral("Off")}}));
    EXPECT_EQ(kilohertz->displayValue(), QStringLiteral("1.5 kHz"));
    kilohertz->setValue(20050.0);
    EXPECT_EQ(kilohertz->displayValue(), QStringLiteral("Off"));
}

// string() gives one decimal whatever the display format says: 2.24 becomes "2.2" although the
// format asks for two.
TEST_F(TypedPropertyTest, RealStringIsOneDecimalAndParsesNumbers) {
    auto property = real(2.24, 0.0, 10.0, QStringLiteral("%.2f"));
    EXPECT_EQ(property->string(), QStringLiteral("2.2"));
    property->setString(QStringLiteral("7.5"));
    EXPECT_DOUBLE_EQ(property->value(), 7.5);
    QSignalSpy spy(property.get(), &QObjProperty::changed);
    // Text that is no number is ignored: no signal, and the old value stays.
    property->setString(QStringLiteral("loud"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_DOUBLE_EQ(property->value(), 7.5);
}

#ifndef KX_CONTROLLAYER_UPDATER
TEST_F(TypedPropertyTest, StepIsNormalised) {
    struct Case {
        double step;
        double normalized;
    };
    // A step is given in units of the value and stored as a share of the range: 0.5 in 0 to 10
    // becomes 0.05. A step of zero, or one as good as zero like 1e-13, falls back to 0.01 instead
    // of leaving the property unable to move.
    const Case cases[] = {{0.0, 0.01}, {0.5, 0.05}, {1e-13, 0.01}, {2.0, 0.2}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(real(0.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, c.step)->step(), c.normalized)
            << c.step;
        // Starts from another step, so that setStep has to do the conversion itself and can't pass
        // on the constructor's result.
        auto property = real(0.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, 1.0);
        property->setStep(c.step);
        EXPECT_DOUBLE_EQ(property->step(), c.normalized) << c.step;
    }
    auto property = real(4.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, 0.5);
    QSignalSpy stepSpy(property.get(), &QRealProperty::stepChanged);
    // The argument is in value units while step() returns the share, so the comparison has to be
    // made after conversion: 0.5 is the 0.05 already stored.
    property->setStep(0.5);
    EXPECT_EQ(stepSpy.count(), 0);
    // The argument counts steps: 4.0 + 2 * 0.5 = 5.0. Without an argument one step is taken, and
    // going past the end stops at the maximum.
    property->increase(2);
    EXPECT_NEAR(property->value(), 5.0, 1e-12);
    property->decrease();
    EXPECT_NEAR(property->value(), 4.5, 1e-12);
    property->increase(100);
    EXPECT_DOUBLE_EQ(property->value(), 10.0);
}

TEST_F(TypedPropertyTest, IntIncreaseStopsAtTheRangeEnds) {
    QIntProperty property(QStringLiteral("Preset"), 126, 0, 127);
    property.increase(5);
    EXPECT_EQ(property.value(), 127);
    property.decrease(200);
    EXPECT_EQ(property.value(), 0);
    // The range covers the whole of int32, so INT32_MAX - 1 + 10 can't be held in 32 bits. The
    // increase has to stop at the maximum and not wrap round to a negative value.
    QIntProperty wide(QStringLiteral("Wide"), INT32_MAX - 1, INT32_MIN, INT32_MAX);
    wide.increase(10);
    EXPECT_EQ(wide.value(), INT32_MAX);
}
#endif

TEST_F(TypedPropertyTest, IntStringUsesDisplayStringsOnlyWhereTheyCoverTheValue) {
    QIntProperty onOff(QStringLiteral("Switch"), 1, 0, 1, QStringLiteral("Switch"),
                       {QStringLiteral("Off"), QStringLiteral("On")});
    EXPECT_EQ(onOff.string(), QStringLiteral("On"));
    onOff.setValue(0);
    EXPECT_EQ(onOff.string(), QStringLiteral("Off"));
#ifndef KX_CONTROLLAYER_UPDATER
    onOff.setString(QStringLiteral("1"));
    EXPECT_EQ(onOff.value(), 1);
    // Display texts are not translated back: "Off" is no number, so the value stays 1 rather than
    // becoming 0.
    onOff.setString(QStringLiteral("Off"));
    EXPECT_EQ(onOff.value(), 1);
#endif

    struct Case {
        int value;
        int minimum;
        int maximum;
        QStringList strings;
        const char* text;
    };
    // The text is picked by value - minimum: -1 in a range from -2 has index 1 and gives "b",
    // while 2 has index 4, past the list, and falls back to the number. In the last case 0 -
    // INT32_MIN exceeds int32; an index that wrapped must not reach the list.
    const Case cases[] = {
        {0, 0, 3, {QStringLiteral("None")}, "None"},
        {2, 0, 3, {QStringLiteral("None")}, "2"},
        {-1, -2, 2, {QStringLiteral("a"), QStringLiteral("b")}, "b"},
        {2, -2, 2, {QStringLiteral("a"), QStringLiteral("b")}, "2"},
        {7, 0, 9, {}, "7"},
        {0, INT32_MIN, INT32_MAX, {QStringLiteral("low")}, "0"},
    };
    for (const Case& c : cases) {
        QIntProperty property(QStringLiteral("Output"), c.value, c.minimum, c.maximum, QString(), c.strings);
        EXPECT_EQ(property.string(), QString::fromUtf8(c.text)) << c.value;
    }
}

// The state picks the text, Off first and On second. Unlike an int property there is no number to
// fall back on, so a missing text gives an empty string.
TEST_F(TypedPropertyTest, TwoStateStringIsEmptyWithoutItsText) {
    TwoStateProperty labelled(QStringLiteral("Bypass"), QStringLiteral("Bypass"),
                              {QStringLiteral("Off"), QStringLiteral("On")}, true);
    EXPECT_EQ(labelled.string(), QStringLiteral("On"));
    TwoStateProperty plain(QStringLiteral("Bypass"), true);
    EXPECT_EQ(plain.displayName(), QStringLiteral("Bypass"));
    EXPECT_EQ(plain.string(), QString());
    // One text covers the off state alone; the property is on, so its text is missing.
    TwoStateProperty shortList(QStringLiteral("Bypass"), QString(), {QStringLiteral("Off")}, true);
    EXPECT_EQ(shortList.string(), QString());
    TwoStateProperty fromQml;
    EXPECT_TRUE(fromQml.state());
    EXPECT_EQ(fromQml.string(), QString());
}

TEST_F(TypedPropertyTest, MinimumAboveTheValueMovesTheValueFirst) {
    QIntProperty property(QStringLiteral("Level"), 2, 0, 10);
    QStringList order;
    QObject::connect(&property, &QIntProperty::valueChanged, [&] { order << QStringLiteral("value"); });
    QObject::connect(&property, &QIntProperty::minimumChanged, [&] { order << QStringLiteral("minimum"); });
    QObject::connect(&property, &QIntProperty::maximumChanged, [&] { order << QStringLiteral("maximum"); });
    // The value is raised from 2 to 5 before the minimum signals, so a listener to minimumChanged
    // never sees a value below the new minimum. Lowering the maximum below follows the same order.
    property.setMinimum(5);
    EXPECT_EQ(property.value(), 5);
    property.setValue(9);
    property.setMaximum(7);
    EXPECT_EQ(property.value(), 7);
    EXPECT_EQ(order, (QStringList{QStringLiteral("value"), QStringLiteral("minimum"), QStringLiteral("value"),
                                  QStringLiteral("value"), QStringLiteral("maximum")}));
    // Both limits already have these values, so the list keeps its five entries: two from
    // setMinimum, one from setValue and two from setMaximum.
    property.setMinimum(5);
    property.setMaximum(7);
    EXPECT_EQ(order.size(), 5);
}

TEST_F(TypedPropertyTest, DisplayStringsSignalTheirText) {
    QIntProperty property(QStringLiteral("Switch"), 1, 0, 1);
    QSignalSpy strings(&property, &QIntProperty::displayStringsChanged);
    QSignalSpy text(&property, &QIntProperty::stringChanged);
    QSignalSpy changed(&property, &QObjProperty::changed);
    // New texts alter what string() returns, here from "1" to "On", but not the value, so changed
    // stays silent. The second, equal list emits nothing.
    property.setDisplayStrings({QStringLiteral("Off"), QStringLiteral("On")});
    property.setDisplayStrings({QStringLiteral("Off"), QStringLiteral("On")});
    EXPECT_EQ(strings.count(), 1);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(property.string(), QStringLiteral("On"));

    TwoStateProperty twoState(QStringLiteral("Bypass"), false);
    QSignalSpy twoStateText(&twoState, &TwoStateProperty::stringChanged);
    // A two-state property differs: setting its texts doesn't signal stringChanged, but a change
    // of state does.
    twoState.setDisplayStrings({QStringLiteral("Off"), QStringLiteral("On")});
    EXPECT_EQ(twoStateText.count(), 0);
    twoState.setState(true);
    EXPECT_EQ(twoStateText.count(), 1);
}

TEST_F(TypedPropertyTest, AlwaysNotifyStringSignalsAnEqualText) {
    for (bool alwaysNotify : {true, false}) {
        // With alwaysNotify a second write of "Saved" signals again, which suits a status that may
        // repeat; without it the equal text is dropped.
        QStringProperty property(QStringLiteral("Status"), QString(), false,
                                 QStringProperty::DefaultMaximumLength, alwaysNotify);
        QSignalSpy text(&property, &QStringProperty::stringChanged);
        QSignalSpy changed(&property, &QObjProperty::changed);
        property.setString(QStringLiteral("Saved"));
        property.setString(QStringLiteral("Saved"));
        EXPECT_EQ(text.count(), alwaysNotify ? 2 : 1);
        EXPECT_EQ(changed.count(), alwaysNotify ? 2 : 1);
    }
}

#ifndef KX_CONTROLLAYER_UPDATER
TEST_F(TypedPropertyTest, BitsetSignalsWhatChanged) {
    BitsetProperty property(QStringLiteral("SelectedPresets"), {});
    QStringList order;
    QObject::connect(&property, &BitsetProperty::bitsetChanged, [&] { order << QStringLiteral("bitset"); });
    QObject::connect(&property, &BitsetProperty::selectedIndexesChanged,
                     [&] { order << QStringLiteral("indexes"); });
    QObject::connect(&property, &BitsetProperty::trueBitsCountChanged,
                     [&] { order << QStringLiteral("count"); });
    QObject::connect(&property, &BitsetProperty::firstTrueIndexChanged,
                     [&] { order << QStringLiteral("first"); });
    QSignalSpy changed(&property, &QObjProperty::changed);

    // From an empty bitset all four derived facts change, and each signal is emitted once, in this
    // fixed order.
    property.setBitset({false, true, true});
    EXPECT_EQ(property.selectedIndexes(), (QList<int>{1, 2}));
    EXPECT_EQ(property.trueBitsCount(), 2);
    EXPECT_EQ(property.firstTrueIndex(), 1);
    EXPECT_EQ(order, (QStringList{QStringLiteral("bitset"), QStringLiteral("indexes"),
                                  QStringLiteral("count"), QStringLiteral("first")}));

    order.clear();
    // Two bits are set before and after, so the count signal is left out, while the first index
    // moves from 1 to 0.
    property.setBitset({true, true, false});
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("bitset"), QStringLiteral("indexes"), QStringLiteral("first")}));
    EXPECT_EQ(property.firstTrueIndex(), 0);

    order.clear();
    property.setBitset({true, true, false});
    EXPECT_TRUE(order.isEmpty());

    // Clearing keeps the length and sets the bits to false; -1 stands for no set bit. The changed
    // signal comes to three: two differing writes and this one, with none for the repeated write.
    property.clear();
    EXPECT_EQ(property.bitset(), (QList<bool>{false, false, false}));
    EXPECT_EQ(property.trueBitsCount(), 0);
    EXPECT_EQ(property.firstTrueIndex(), -1);
    EXPECT_EQ(changed.count(), 3);

    // The derived values are ready after construction, before any write.
    BitsetProperty initial(QStringLiteral("Initial"), {false, false, true});
    EXPECT_EQ(initial.firstTrueIndex(), 2);
    EXPECT_EQ(initial.selectedIndexes(), QList<int>{2});
}
#endif

TEST_F(TypedPropertyTest, StringListOfTheSameSizeKeepsItsCount) {
    QStringListProperty property(QStringLiteral("SetlistNames"), {QStringLiteral("A"), QStringLiteral("B")});
    QSignalSpy list(&property, &QStringListProperty::stringListChanged);
    QSignalSpy count(&property, &QStringListProperty::countChanged);
    // The contents differ but the size doesn't, so countChanged stays silent.
    property.setStringList({QStringLiteral("C"), QStringLiteral("D")});
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(count.count(), 0);
    property.setStringAt(1, QStringLiteral("E"));
    EXPECT_EQ(property.stringAt(1), QStringLiteral("E"));
    // Indexes outside the list, above or below, are ignored: nothing is appended and no signal is
    // emitted. The three list signals checked at the end come from the two setStringList calls and
    // the one valid setStringAt.
    property.setStringAt(2, QStringLiteral("F"));
    property.setStringAt(-1, QStringLiteral("F"));
    EXPECT_EQ(property.stringAt(2), QString());
    property.setStringList({QStringLiteral("C")});
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(property.count(), 1);
}

} // namespace
