/*
 * Queues reports between a driver and the receiver: the sink installed by the constructor adds
 * each answer to m_reports, read takes the oldest, and write logs a report and hands it to
 * outputReport.
 */
#include "sim/products/SimReceiverPort.h"

#include <cstring>

SimReceiverPort::SimReceiverPort(SimReceiver& receiver) : m_receiver(receiver) {
    m_receiver.setSink([this](const std::vector<std::uint8_t>& report) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(report);
    });
    m_receiver.setReenumerate([](bool) {});
}

// The sink holds this object's address, so it must not outlive it.
SimReceiverPort::~SimReceiverPort() {
    m_receiver.setSink(nullptr);
    m_receiver.setReenumerate(nullptr);
}

std::int32_t SimReceiverPort::read(void* buffer, std::int32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports.empty() || count <= 0 || count > 64) {
        return -1002;
    }
    // Bytes past count are dropped with the report.
    std::memcpy(buffer, m_reports.front().data() + 1, static_cast<std::size_t>(count));
    m_reports.pop_front();
    return count;
}

std::int32_t SimReceiverPort::write(const void* data, std::int32_t count) {
    if (count < 0 || count > 64) {
        return -4;
    }
    std::vector<std::uint8_t> report(65, 0xFF);
    report[0] = 0;
    std::memcpy(report.data() + 1, data, static_cast<std::size_t>(count));
    {
        // Released before outputReport, whose answer reaches the sink and takes this mutex again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.push_back(report);
    }
    return m_receiver.outputReport(report) ? 0 : -1003;
}

std::vector<std::vector<std::uint8_t>> SimReceiverPort::written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}
