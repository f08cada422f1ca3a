#pragma once
// A small ASIO host for tests, the benchmark and a person at a terminal. It finds the drivers
// registered under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, creates one through the COM loader, runs
// init, the queries, createBuffers and start, counts the buffer switches, writes outputs and
// keeps the inputs it is handed, answers asioMessage (time info by option) and records the
// driver's reset and latency requests, then stops, disposes and releases.
//
// The interface's callbacks carry no context, so one host at a time is open in a process.

#include "platform/asio/Asio.h"
#include "platform/asio/KxComLoader.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KxAsioDriverEntry {
    std::string name;
    CLSID clsid{};
    std::string description;
};

// The registered drivers in registry order; an entry without a readable class id is left out.
std::vector<KxAsioDriverEntry> KxAsioListDrivers();

class KxAsioHost {
public:
    struct Options {
        std::int32_t inputs = 8;
        std::int32_t outputs = 8;
        // 0 takes the driver's preferred size.
        std::int32_t bufferFrames = 0;
        // The answer to kAsioSupportsTimeInfo.
        bool timeInfo = true;
        // Keeps a copy of every input half the host is handed.
        bool keepInputs = true;
        // Fills output channel `channel`'s half for switch k (k = 0 for the first switch after start).
        std::function<void(std::uint64_t k, std::int32_t channel, void* half, std::int32_t frames,
                           ASIOSampleType type)>
            writeOutput;
        // Called on the driver's thread at each switch, after the host's own work.
        std::function<void(std::uint64_t k)> onSwitch;
    };

    struct Switch {
        std::int32_t index = 0;
        double samplePosition = 0;
        std::uint64_t systemTimeNs = 0;
    };

    KxAsioHost();
    ~KxAsioHost();
    KxAsioHost(const KxAsioHost&) = delete;
    KxAsioHost& operator=(const KxAsioHost&) = delete;

    // Creates the driver of that registry name (or the first one for an empty name) and runs
    // init. False with the step in lastError().
    bool open(const std::string& driverName = "");
    IASIO* driver() const { return m_driver; }
    const std::string& lastError() const { return m_error; }

    ASIOError createBuffers(const Options& options);
    ASIOError start();
    // Waits on the platform clock until `count` switches have run after start's own; false
    // after `timeoutMs` without them.
    bool waitForSwitches(std::uint64_t count, DWORD timeoutMs);
    ASIOError stop();
    ASIOError disposeBuffers();
    // Releases the driver; true when its module was unloaded.
    bool close();

    std::int32_t bufferFrames() const { return m_frames; }
    ASIOSampleType sampleType() const { return m_type; }
    std::uint32_t bytesPerSample() const;
    // Sample `frame` of a half in the sample type's own width (2, 3 or 4 little-endian bytes);
    // the value is in that width's range, and loading sign-extends it.
    static std::uint32_t bytesPerSample(ASIOSampleType type);
    static void storeSample(void* half, std::int32_t frame, ASIOSampleType type, std::int32_t value);
    static std::int32_t loadSample(const void* half, std::int32_t frame, ASIOSampleType type);
    const std::vector<ASIOBufferInfo>& buffers() const { return m_buffers; }

    // What the driver did, copied under the host's lock.
    std::vector<Switch> switches() const;
    // Input `channel`'s halves, one after the other from the first switch (start's own included).
    std::vector<std::uint8_t> inputStream(std::int32_t channel) const;
    std::uint32_t resetRequests() const { return m_resets.load(); }
    std::uint32_t latencyChanges() const { return m_latencyChanges.load(); }
    std::vector<double> rateChanges() const;

private:
    static void bufferSwitch(std::int32_t index, ASIOBool direct);
    static void sampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);
    static ASIOTime* bufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool direct);
    void onSwitch(std::int32_t index, const ASIOTime* time);

    KxComObject m_object;
    IASIO* m_driver = nullptr;
    std::string m_error;
    Options m_options;
    ASIOCallbacks m_callbacks{};
    std::vector<ASIOBufferInfo> m_buffers;
    std::int32_t m_frames = 0;
    ASIOSampleType m_type = ASIOSTInt24LSB;
    HANDLE m_switched = nullptr;

    mutable std::mutex m_lock;
    std::vector<Switch> m_switches;
    std::vector<std::vector<std::uint8_t>> m_inputs;
    std::vector<double> m_rates;
    std::uint64_t m_waitFor = 0;
    std::atomic<std::uint32_t> m_resets{0};
    std::atomic<std::uint32_t> m_latencyChanges{0};
};
