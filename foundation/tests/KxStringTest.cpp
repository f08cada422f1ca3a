#include "foundation/KxString.h"

#include <gtest/gtest.h>

TEST(KxString, AssignsAndCounts) {
    KxString text("h\xC3\xA9llo");
    EXPECT_EQ(text.byteLength(), 6u);
    EXPECT_EQ(text.charCount(), 5u);
    EXPECT_STREQ(text.mid(1).c_str(), "\xC3\xA9llo");
    EXPECT_EQ(text.indexOf(u'l'), 2);
}
