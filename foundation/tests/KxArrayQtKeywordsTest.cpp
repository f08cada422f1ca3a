// The array in a file that sees Qt's keywords first: Qt defines "slots" away, which once turned
// the array's storage allocation into one of no bytes (caught by AddressSanitizer).

#define slots
#define signals public

#include "foundation/KxArray.h"

#include <gtest/gtest.h>

namespace {

// A type of this file alone, so this file's own instantiation is the one that runs.
struct Word {
    std::uint32_t value;
};

TEST(KxArrayUnderQtKeywords, AFreshArrayHoldsWhatIsAppendedPastItsFirstRoom) {
    KxArray<Word> array;
    for (std::uint32_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(array.append(Word{i * 7}));
    }
    ASSERT_EQ(array.count(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(array.at(i).value, std::uint32_t(i) * 7);
    }
}

} // namespace
