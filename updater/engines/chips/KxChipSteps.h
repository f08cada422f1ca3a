#pragma once
// The finished steps of a chip driver's update: each step's name to standard error as it starts,
// "u  n of m" and the progress callback as it ends, and the progress within a step.

#include "updater/engines/chips/KxI2cTransport.h"

#include <cstdio>

class KxChipSteps {
public:
    KxChipSteps(int count, KxChipProgress progress, void* context)
        : m_count(count), m_progress(progress), m_context(context) {}
    int current() const { return m_step; }
    int count() const { return m_count; }
    void begin(const char* name) {
        std::fprintf(stderr, "--------------- %s, step %d of %d\n", name, m_step, m_count);
    }
    void finished() {
        std::printf("u  %d of %d\n", m_step, m_count);
        std::fflush(stdout);
        if (m_progress != nullptr) {
            m_progress(m_context, static_cast<std::uint8_t>(m_step), static_cast<std::uint8_t>(m_count), 0,
                       0);
        }
        ++m_step;
    }
    void rows(std::uint32_t done, std::uint32_t total) {
        if (m_progress != nullptr) {
            m_progress(m_context, static_cast<std::uint8_t>(m_step - 1), static_cast<std::uint8_t>(m_count),
                       done, total);
        }
    }

private:
    int m_step = 1;
    int m_count;
    KxChipProgress m_progress;
    void* m_context;
};
