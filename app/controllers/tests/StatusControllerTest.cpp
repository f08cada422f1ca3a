// The status line: a message for every result code the library reports, a plain number for any
// other, and a repeated message signalled again.

#include "app/controllers/StatusController.h"
#include "app/controllayer/QStringProperty.h"

#include <gtest/gtest.h>

namespace {

// A known code gives the library's message and any other, 0 and positive numbers included, gives
// "Error code N.", as with 42. The controller needs no parent or editor for this, so all of them
// are null.
TEST(StatusController, ACodeShowsItsMessageWithAPeriodAndTheBridgesTextIsNotUsed) {
    StatusController status("Status", nullptr, nullptr, nullptr, nullptr, nullptr);
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {-8207, "Service is not online."},
        {-1, "General failure."},
        {-8004, "Failed to connect because the firmware version is not compatible."},
        {-8205, "Invalid assset (model) ID specified."},
        {-8610, "Invalid or bad block or block/param location specified in preset data."},
        {-417, "Invalid file path provided."},
        {-9115, "Error code -9115."},
        {0, "Error code 0."},
        {42, "Error code 42."},
    };
    for (const auto& c : cases) {
        // The same foreign text goes with every code and appears in no expected message, so a
        // controller that showed it would fail each case.
        status.onError(c.code, QStringLiteral("Can not rename setlist."));
        EXPECT_EQ(status.text()->string(), QString::fromUtf8(c.text)) << c.code;
    }
    EXPECT_EQ(status.text()->objectName(), QStringLiteral("Text"));
    // Signals are sent even for an unchanged string, which the repeated error in the next test
    // relies on.
    EXPECT_TRUE(status.text()->alwaysNotify());
    EXPECT_EQ(status.text()->maximumLength(), 32767);
}

TEST(StatusController, TheSameErrorTwiceIsSignalledTwice) {
    StatusController status("Status", nullptr, nullptr, nullptr, nullptr, nullptr);
    int shown = 0;
    QObject::connect(status.text(), &QStringProperty::changed, [&] { ++shown; });
    status.onError(-8212, QString());
    status.onError(-8212, QString());
    // The second call leaves the text as it was, so a count of 2 can only come from signalling
    // without a change.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(status.text()->string(), QStringLiteral("Timeout waiting for a response from device."));
}

} // namespace
