/*
 * Sets the binary contract between an audio host and a driver. The host calls the driver through
 * IASIO, and the driver calls back through the ASIOCallbacks table passed to createBuffers. The
 * usual order is init, the queries, createBuffers and start, then stop and disposeBuffers. While
 * running, the two sides take turns on the two halves in ASIOBufferInfo::buffers, and each switch
 * names its half by index. Changing a value, a field or the method order breaks binaries already
 * built against this layout.
 */
#pragma once
// The ASIO driver interface as hosts and drivers share it: the types, codes, selectors and
// records of the published interface, and IASIO in its slot order. A Windows `long` is 32 bits
// here (int32_t), and the records keep the interface's 4-byte packing, so ASIOBufferInfo is 24
// bytes and ASIOTime 148 on a 64-bit build, as hosts lay them out.

#include "platform/asio/Com.h"

#include <cstdint>

using ASIOError = std::int32_t;
using ASIOBool = std::int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = std::int32_t;

enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

enum : ASIOError {
    ASE_OK = 0,
    // A success code that is not zero, used for future(); a plain comparison with ASE_OK would
    // take it for a failure.
    ASE_SUCCESS = 0x3F4847A0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    // Each little-endian code is its big-endian partner plus 16: ASIOSTInt24MSB is 1 and
    // ASIOSTInt24LSB is 17, ASIOSTInt32MSB24 is 11 and ASIOSTInt32LSB24 is 27.
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
};

// The host's asioMessage selectors.
enum : std::int32_t {
    kAsioSelectorSupported = 1,
    // The values count up from 1, so kAsioOverload is 15; inserting a name in the middle would
    // renumber the later ones.
    kAsioEngineVersion,
    kAsioResetRequest,
    kAsioBufferSizeChange,
    kAsioResyncRequest,
    kAsioLatenciesChanged,
    kAsioSupportsTimeInfo,
    kAsioSupportsTimeCode,
    kAsioMMCCommand,
    kAsioSupportsInputMonitor,
    kAsioSupportsInputGain,
    kAsioSupportsInputMeter,
    kAsioSupportsOutputGain,
    kAsioSupportsOutputMeter,
    kAsioOverload,
    kAsioNumMessageSelectors,
};

// The driver's future() selectors.
enum : std::int32_t {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead,
    kAsioSetInputMonitor,
    kAsioTransport,
    kAsioSetInputGain,
    kAsioGetInputMeter,
    kAsioSetOutputGain,
    kAsioGetOutputMeter,
    kAsioCanInputMonitor,
    kAsioCanTimeInfo,
    kAsioCanTimeCode,
    kAsioCanTransport,
    kAsioCanInputGain,
    kAsioCanInputMeter,
    kAsioCanOutputGain,
    kAsioCanOutputMeter,
    // The format selectors have explicit values outside the run above, which ends at 16.
    kAsioSetIoFormat = 0x23111961,
    kAsioGetIoFormat = 0x23111983,
    kAsioCanDoIoFormat = 0x23112004,
};

// AsioTimeInfo flags.
enum : std::uint32_t {
    // Each flag is one bit, so they combine by OR: position, time and rate valid together make 1 +
    // 2 + 4 = 7.
    kSystemTimeValid = 1,
    kSamplePositionValid = 2,
    kSampleRateValid = 4,
    kSpeedValid = 8,
    kSampleRateChanged = 16,
    kClockSourceChanged = 32,
};

#pragma pack(push, 4)

struct ASIOSamples {
    // The 64-bit count is hi * 2^32 + lo, so hi = 1 and lo = 5 means 4294967301. Two 32-bit halves
    // keep the record at 4-byte alignment.
    std::uint32_t hi;
    std::uint32_t lo;
};

struct ASIOTimeStamp {
    std::uint32_t hi;
    std::uint32_t lo;
};

struct ASIOClockSource {
    std::int32_t index;
    std::int32_t associatedChannel;
    std::int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    std::int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    std::int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    std::int32_t channelNum;
    // The driver fills both pointers in createBuffers; the doubleBufferIndex of a switch, 0 or 1,
    // selects between them.
    void* buffers[2];
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    std::uint32_t flags;
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    std::uint32_t flags;
    char future[64];
};

struct ASIOTime {
    std::int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
    void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*), "the host's buffer record");
static_assert(sizeof(ASIOTime) == 148, "the host's time record");
static_assert(sizeof(ASIOChannelInfo) == 52, "the channel record");
static_assert(sizeof(ASIOClockSource) == 48, "the clock record");

// The driver object: IUnknown's three slots, then the twenty-one of the interface.
class IASIO : public IUnknown {
public:
    // Returns an ASIOBool, so success is 1 here, while the ASIOError methods report success as 0.
    virtual ASIOBool init(void* sysHandle) = 0;
    // No length is passed, so the caller's buffer must already be large enough for the driver's
    // text.
    virtual void getDriverName(char* name) = 0;
    virtual std::int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                    std::int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    // numSources works both ways: the host passes the capacity of the array and the driver writes
    // back how many records it filled.
    virtual ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) = 0;
    virtual ASIOError setClockSource(std::int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    // The host sets channel and isInput before the call; they select the channel whose other
    // fields the driver fills.
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    // The host sets isInput and channelNum in each record, and the driver answers with the two
    // half pointers.
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels,
                                    std::int32_t bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(std::int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    // Protected and not virtual: a host cannot delete through the interface and must use Release,
    // and no destructor slot enters the vtable.
    ~IASIO() = default;
};
