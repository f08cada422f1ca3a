#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include <gtest/gtest.h>

namespace {

TEST(KxOrvexSymbolTable, LookupsOutsideTheTableGiveNothing) {
    const KxOrvexTestSymbolTable table({{"QS2_Fuzzlet", {"Gain", "", "Level"}}, {"", {}}});
    const OrvexSymbolTable& symbols = table;
    EXPECT_EQ(symbols.modelIndex("QS2_Fuzzlet"), 0);
    EXPECT_EQ(symbols.modelIndex("QS2_Nothing"), -1);
    EXPECT_EQ(symbols.modelIndex(""), -1);
    EXPECT_STREQ(symbols.modelSymbol(1), "");
    EXPECT_EQ(symbols.modelSymbol(2), nullptr);
    EXPECT_EQ(symbols.modelSymbol(-1), nullptr);
    EXPECT_EQ(symbols.paramIndex(0, "Level"), 2);
    EXPECT_EQ(symbols.paramIndex(0, "Tone"), -1);
    EXPECT_EQ(symbols.paramIndex(5, "Gain"), -1);
    EXPECT_STREQ(symbols.paramSymbol(0, 1), "");
    EXPECT_EQ(symbols.paramSymbol(0, 3), nullptr);
    EXPECT_EQ(symbols.paramSymbol(0, -1), nullptr);
    EXPECT_EQ(symbols.paramSymbol(-1, 0), nullptr);
}

} // namespace
