/*
 * Test base that runs each case in virtual time, with a simulated unit that is plugged on demand
 * rather than in SetUp. Debug output goes through a hook into a shared list, which linesWith
 * searches.
 */
#pragma once
// A simulated MIDI unit listed in the system's MIDI devices, virtual time and the debugger output
// caught, for the port's and the engine's tests.

#include "platform/mme/MmeMidiSystem.h"
#include "platform/win32/WinDebug.h"
#include "sim/products/SimMidiUnit.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MidiUnitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_time = std::make_unique<KxVirtualTimeScope>();
        WinSetDebugOutputHook([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_linesMutex);
            m_lines.push_back(text);
        });
    }
    void TearDown() override {
        unplug();
        // The hook captures this, so it has to go before the fixture does.
        WinSetDebugOutputHook(nullptr);
        m_time.reset();
    }
    void plug(SimMidiUnit::Line line = SimMidiUnit::Line::FootController) {
        m_unit = std::make_shared<SimMidiUnit>(line);
        std::u16string name;
        // Widens byte by byte, which suits ASCII port names.
        for (char c : m_unit->portName()) {
            name.push_back(static_cast<char16_t>(c));
        }
        m_key = MmeMidiSystem::addDevice(name, m_unit);
        m_unit->plugged(m_key);
    }
    void unplug() {
        // A key of 0 means nothing is plugged, so TearDown can follow a test that unplugged the
        // unit itself.
        if (m_key != 0) {
            MmeMidiSystem::removeDevice(m_key);
            m_unit->plugged(0);
            m_key = 0;
        }
    }
    int linesWith(const std::string& text) {
        // Lines may be added from another thread while a test counts.
        std::lock_guard<std::mutex> lock(m_linesMutex);
        int count = 0;
        for (const std::string& line : m_lines) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<KxVirtualTimeScope> m_time;
    std::shared_ptr<SimMidiUnit> m_unit;
    std::uint64_t m_key = 0;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};
