/*
 * Compares the formatter with Qt's sprintf where the two must agree, and with fixed texts where it
 * copies a sequence instead of converting it. A format in the first table reads at most one
 * double, so it can be given straight to QString::asprintf with the value.
 */
#include "app/controllayer/internal/DisplayFormat.h"

#include "app/controllayer/tests/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Every format the control definitions give their real properties, and more of what Qt's
// sprintf accepts for one floating conversion.
const char* const kValidFormats[] = {
    "%.1f",   "%.0f %", "[%.0f%]",    "%.1f dB",     "+%.1f dB", "%.0f Hz", "%.1f kHz", "%.1f\"",  "%.0f L",
    "%.0f R", "A %.0f", "B %.0f",     "%.1f ms",     "%.0f ms",  "%.3f s",  "%.3f Hz",  "%.2f Hz", "%.1f Hz",
    "Off",    "C",      "Even Split", "Don't Force", "100%%",    "%f",      "%+08.2f",  "%-9.1f|", "% .3f",
    "%#.0f",  "%e",     "%.3E",       "%g",          "%G",       "%10.4g",  "%.f",      "%lf",     "%",
};

TEST(DisplayFormatTest, AgreesWithQtsSprintfOnValidFormats) {
    // The fixed seed repeats the same values from run to run, so a failure can be reproduced.
    std::mt19937 generator(20240611);
    std::uniform_real_distribution<double> wide(-25000.0, 25000.0);
    std::uniform_real_distribution<double> narrow(-2.0, 2.0);
    for (const char* format : kValidFormats) {
        for (int i = 0; i < 200; ++i) {
            // Odd rounds draw large values, even ones draw values near zero.
            const double value = i % 2 ? wide(generator) : narrow(generator);
            EXPECT_EQ(formatDisplayValue(QString::fromUtf8(format), value), QString::asprintf(format, value))
                << format << " with " << value;
        }
        // These are edge cases: halves for rounding with "%.0f", negative zero, -0.05, which
        // rounds to zero but has a sign, and sizes at which "%g" turns to an exponent.
        for (double value : {0.0, -0.0, 0.5, 1.5, 2.5, -0.05, 1e-9, 1e9}) {
            EXPECT_EQ(formatDisplayValue(QString::fromUtf8(format), value), QString::asprintf(format, value))
                << format << " with " << value;
        }
    }
}

TEST(DisplayFormatTest, CopiesEveryOtherSequenceAsText) {
    struct Case {
        const char* format;
        const char* text;
    };
    // All cases format 3.0. "%x%.1f" shows that a rejected sequence does not use up the value,
    // while in "%.1f %.1f" the first conversion does. "%1000f" and "%.500f" go over the field
    // limit of 99.
    const Case cases[] = {
        {"%s dB", "%s dB"},
        {"%d Hz", "%d Hz"},
        {"%.1f %.1f", "3.0 %.1f"},
        {"%5.2s|%.1f", "%5.2s|3.0"},
        {"%*f", "%*f"},
        {"%.*f", "%.*f"},
        {"%n", "%n"},
        {"%x%.1f", "%x3.0"},
        {"level %5", "level %5"},
        {"%.", "%."},
        {"%1000f", "%1000f"},
        {"%.500f", "%.500f"},
        {"%a", "%a"},
        {"\xc3\xa9 %.1f \xe2\x80\xb0", "\xc3\xa9 3.0 \xe2\x80\xb0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDisplayValue(QString::fromUtf8(c.format), 3.0), QString::fromUtf8(c.text))
            << c.format;
    }
}

} // namespace
