#pragma once
// The ASIO driver object of the floor-unit family: an in-process COM object that binds to a
// device through the interface library, lays the host's buffers out in the ASIO area the kernel
// driver maps into the process, and runs the host's buffer switch from a multimedia timer that
// moves the input rings into the host's halves and the host's output halves into the output
// rings.

#include "asio/AsioDriverConfig.h"
#include "platform/asio/Asio.h"
#include "platform/asio/KxComServer.h"
#include "platform/win32/WinEventTrace.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AsioVaderadado;

class AsioZeVadezideruDrv : public IASIO, public KxComUnknown {
public:
    AsioZeVadezideruDrv(const AsioDriverConfig* config, IUnknown* outer);
    ~AsioZeVadezideruDrv() override;

    // The factory template's create function.
    static KxComUnknown* create(IUnknown* outer, HRESULT* result);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) override;
    ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) override;
    ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                            std::int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) override;
    ASIOError setClockSource(std::int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(std::int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // The multimedia timer's procedure and the interface library's IM_ASIO_CALLBACK handler.
    static void timerProcedure(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
    static void vaderadadoCallback(void* user, const std::uint8_t* message);

    // Seen from tests: the product id bound, the timer's period, packets per quantum.
    std::uint32_t boundProductId() const { return m_boundProductId; }
    std::uint32_t timerPeriod() const { return m_timerPeriod; }
    std::uint32_t packetsPerQuantum() const { return m_packetsPerQuantum; }
    std::uint32_t timerId() const { return m_timerId; }

private:
    // A request {size, code, 0, words...}; with a reply buffer, acceptance also checks the reply's
    // code and size.
    bool exchange(std::uint32_t code, std::initializer_list<std::uint32_t> words, std::uint8_t* reply,
                  std::uint32_t replySize, bool checkReply);
    ASIOError readFormat();
    void releaseVaderadado();

    void pump();
    void bufferSwitch(std::uint32_t index, bool first);
    void notice(std::uint32_t value);

    std::uint8_t* header() const { return m_header; }
    std::uint32_t headerWord(std::uint32_t at) const;
    void setHeaderWord(std::uint32_t at, std::uint32_t value);
    bool kernelActive() const;

    bool m_inputActive[20] = {};
    bool m_outputActive[20] = {};
    std::uint32_t m_packetsPerQuantum = 1;
    // Read by the notices on the interface library's callback thread while the host's thread
    // disposes; the rate and depth are read again there. No lock: single words.
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr};
    ASIOTime m_hostTime{};
    bool m_timeInfo = false;
    std::atomic<bool> m_running{false};
    double m_samplePosition = 0;
    std::uint32_t m_systemTimeHigh = 0;
    std::uint32_t m_systemTimeLow = 0;
    std::atomic<std::uint32_t> m_bitDepth{0};
    std::atomic<double> m_sampleRate{0};
    std::uint32_t m_areaSize = 0;
    std::uint64_t m_areaAddress = 0;
    ASIOBufferInfo m_hiddenInput{};
    std::uint8_t* m_header = nullptr;
    std::uint8_t* m_hostRecords = nullptr;
    const AsioDriverConfig* m_config;

    std::unique_ptr<AsioVaderadado> m_vaderadado;
    std::vector<std::uint8_t> m_descriptors;
    std::uint32_t m_descriptorSize = 0;
    std::int64_t m_chosen = -1;
    std::uint32_t m_boundProductId = 0;
    std::vector<std::uint8_t> m_devCaps;
    void* m_pipe = nullptr;

    std::uint32_t m_timerPeriod = 1;
    std::uint32_t m_timerId = 0;
    std::uint32_t m_debugFlags = 0;
    std::uint8_t* m_secondInputRecord = nullptr;
    REGHANDLE m_traceProvider = 0;
};

// One tick of the input pump over an ASIO area: takes the kernel's pending periods and moves all
// new input, in chunks of at most one half, from the input rings into the host's double buffers
// at each record's fill offset; every half completed by the last channel counts a switch and
// calls onSwitch with the half's index.
class AsioInputPump {
public:
    AsioInputPump(std::uint8_t* area, std::function<void(std::uint32_t index)> onSwitch)
        : m_area(area), m_onSwitch(std::move(onSwitch)) {}
    void run();

private:
    std::uint32_t word(std::uint32_t at) const;
    void setWord(std::uint32_t at, std::uint32_t value);
    void copyToHost(std::uint8_t* record, const std::uint8_t* source, std::uint32_t len, bool last);

    std::uint8_t* m_area;
    std::function<void(std::uint32_t)> m_onSwitch;
};

namespace kxasio {

// The idle time of the table (halved); 1 without a header. PPQ outside 1..6 is clamped, and a
// size outside the powers of two from 64 to 4096 takes the column of the next one in that range.
std::uint32_t idleTime(std::uint32_t packetsPerQuantum, std::uint32_t bufferFrames);
// The table's entry before halving.
std::uint32_t idleTableEntry(std::uint32_t packetsPerQuantum, std::uint32_t bufferFrames);

// The channel's name for a host program: its pair name when the program's file name (after the
// last backslash or slash) begins with "sonar" in any case, else its own name; at most 31
// characters.
void channelName(const AsioDriverConfig& config, bool input, std::int32_t channel, const char* hostPath,
                 char* name);

} // namespace kxasio
