// The driver's fixed trace names, with the text for a value outside each table.

#include "drivers/usb/KxTraceNames.h"

#include <gtest/gtest.h>

namespace {

TEST(KxTraceNames, EachTableNamesItsValuesAndOneOutside) {
    EXPECT_STREQ("AUDIO_CLIENT_ASIO", KxClientKindName(0));
    EXPECT_STREQ("AUDIO_CLIENT_FAUX", KxClientKindName(2));
    EXPECT_STREQ("Unknown client", KxClientKindName(3));
    EXPECT_STREQ("StreamIdle", KxStreamStateName(0));
    EXPECT_STREQ("StreamFailure", KxStreamStateName(3));
    EXPECT_STREQ("Unknown state", KxStreamStateName(4));
    EXPECT_STREQ("Unknown state", KxStreamStateName(-1));
    EXPECT_STREQ("AVSM_SET_FORMAT", KxStreamMessageName(0x90000000));
    EXPECT_STREQ("AVSM_GET_PID", KxStreamMessageName(0x90000005));
    EXPECT_STREQ("Unknown message", KxStreamMessageName(0x90000006));
    EXPECT_STREQ("Unknown message", KxStreamMessageName(0x8FFFFFFF));
}

} // namespace
