// Whether a debug output line would go anywhere: a caller on a busy path leaves a line that
// nobody would see unformatted, so the answer must be true whenever a hook or the sink would
// take the line.

#include "platform/win32/WinDebug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class DebugOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const char* filter = std::getenv("KX_LOG");
        if (filter != nullptr) {
            m_savedFilter = std::make_unique<std::string>(filter);
        }
        m_savedHook = WinSetDebugOutputHook({});
    }
    void TearDown() override {
        if (m_savedFilter) {
            setenv("KX_LOG", m_savedFilter->c_str(), 1);
        } else {
            unsetenv("KX_LOG");
        }
        WinSetDebugOutputHook(m_savedHook);
    }

private:
    std::unique_ptr<std::string> m_savedFilter;
    WinDebugOutputHook m_savedHook;
};

TEST_F(DebugOutput, ALineIsWantedUnlessNoHookTakesItAndTheSinkIsQuiet) {
    struct Row {
        const char* filter; // null: KX_LOG unset
        bool hooked;
        bool wanted;
    };
    const Row rows[] = {
        {"quiet", false, false}, {"quiet", true, true},       {nullptr, false, true},
        {"", false, true},       {"Vaderadado", false, true}, {"quieter", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.filter != nullptr ? row.filter : "(unset)") +
                     (row.hooked ? " hooked" : ""));
        if (row.filter != nullptr) {
            setenv("KX_LOG", row.filter, 1);
        } else {
            unsetenv("KX_LOG");
        }
        std::vector<std::string> caught;
        if (row.hooked) {
            WinSetDebugOutputHook([&caught](const std::string& text) { caught.push_back(text); });
        }
        EXPECT_EQ(row.wanted, WinDebugOutputWanted());
        if (row.hooked) {
            // The hook sees every line, whatever KX_LOG says.
            OutputDebugStringA("DebugOutput::row() - a line");
            EXPECT_EQ(std::vector<std::string>{"DebugOutput::row() - a line"}, caught);
            WinSetDebugOutputHook({});
        }
        EXPECT_EQ(row.filter == nullptr || std::string(row.filter) != "quiet", WinDebugOutputWanted());
    }
}

} // namespace
