/*
 * Implements an ASIO driver as a COM object that turns host calls into messages for a device
 * behind the loaded interface library. init() must come first: it loads the library, picks the
 * first device of the configured family, opens a pipe and reads the format. Later queries share
 * exchange(), which packs words into a request and checks the reply's header. m_sampleRate and
 * m_bitDepth cache the device's format, with a rate of 0 meaning no usable rate is known.
 * releaseVaderadado() undoes init() in reverse order.
 */
#include "asio/AsioZeVadezideruDrv.h"

#include "asio/AsioVaderadado.h"
#include "asio/KxAsioNames.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinProcess.h"
#include "platform/win32/WinSync.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/KxStringExOps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// The tracing provider "AsioZeVadezideru".
constexpr GUID kTraceProvider = {
    0x5B1E7D23, 0x94C0, 0x4F2A, {0x8E, 0x61, 0x3D, 0x0A, 0xB7, 0x42, 0x19, 0xC5}};

void trace(const char* method, const std::string& text) {
    OutputDebugStringA((std::string("AsioZeVadezideruDrv::") + method + "() - " + text + "\n").c_str());
}

// Exact comparison works because these whole numbers have exact double representations.
bool isSupportedRate(double rate) {
    return rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0;
}

} // namespace

namespace kxasio {

// Picks the name a host sees for a channel. A host whose file name starts with the letters in
// kSonar gets the pair name: input channel 2 is "Input 3-4" there and "Input 3" elsewhere.
// `channel` must already be in range, and `name` must hold 32 bytes.
void channelName(const AsioDriverConfig& config, bool input, std::int32_t channel, const char* hostPath,
                 char* name) {
    std::memset(name, 0, 32);
    const char* file = hostPath != nullptr ? hostPath : "";
    // Moves `file` behind the last separator of either kind, so folder names on the way cannot
    // match. A null path has become an empty string by now.
    for (const char* p = file; *p != 0; ++p) {
        if (*p == '\\' || *p == '/') {
            file = p + 1;
        }
    }
    bool sonar = true;
    const char kSonar[] = "sonar";
    for (int i = 0; i < 5; ++i) {
        const char c = file[i] >= 'A' && file[i] <= 'Z' ? static_cast<char>(file[i] - 'A' + 'a') : file[i];
        sonar = sonar && c == kSonar[i];
    }
    const char* text = input ? (sonar ? config.inputPairNames[channel] : config.inputNames[channel])
                             : (sonar ? config.outputPairNames[channel] : config.outputNames[channel]);
    // At most 31 characters are copied into the cleared buffer, so the last byte stays zero even
    // when the name is cut.
    std::strncpy(name, text, 31);
}

} // namespace kxasio

// The configuration is kept by pointer and must outlive the driver; the static record from
// asioFloorUnitConfig() does.
AsioZeVadezideruDrv::AsioZeVadezideruDrv(const AsioDriverConfig* config, IUnknown* outer)
    : KxComUnknown(config->driverNameWide, outer), m_config(config) {}

AsioZeVadezideruDrv::~AsioZeVadezideruDrv() {
    releaseVaderadado();
    // Release() normally has unregistered the provider already and set the handle to 0, which
    // prevents a second unregistration.
    if (m_traceProvider != 0) {
        EventUnregister(m_traceProvider);
    }
}

KxComUnknown* AsioZeVadezideruDrv::create(IUnknown* outer, HRESULT* result) {
    // The nothrow form turns a failed allocation into E_OUTOFMEMORY instead of an exception
    // leaving a COM entry point.
    auto* driver = new (std::nothrow) AsioZeVadezideruDrv(&asioFloorUnitConfig(), outer);
    *result = driver != nullptr ? S_OK : E_OUTOFMEMORY;
    return driver;
}

HRESULT AsioZeVadezideruDrv::QueryInterface(REFIID riid, void** object) {
    // The three public IUnknown methods go to the owner, as COM aggregation requires, so an outer
    // object keeps one identity and one reference count for the whole.
    return owner()->QueryInterface(riid, object);
}

ULONG AsioZeVadezideruDrv::AddRef() {
    // Registers the trace provider when a second reference is taken; the handle check keeps it to
    // one registration.
    if (referenceCount() == 1 && m_traceProvider == 0) {
        EventRegister(&kTraceProvider, nullptr, nullptr, &m_traceProvider);
    }
    return owner()->AddRef();
}

ULONG AsioZeVadezideruDrv::Release() {
    // This has to happen before the owner's Release(), which may destroy the object and with it
    // m_traceProvider.
    if (referenceCount() == 1 && m_traceProvider != 0) {
        EventUnregister(m_traceProvider);
        m_traceProvider = 0;
    }
    return owner()->Release();
}

HRESULT AsioZeVadezideruDrv::NonDelegatingQueryInterface(REFIID riid, void** object) {
    // ASIO hosts ask for the driver interface with the class id itself as the interface id, so
    // that id is answered here and everything else by the base class.
    if (riid == m_config->classId) {
        return KxComGetInterface(static_cast<IASIO*>(this), object);
    }
    return KxComUnknown::NonDelegatingQueryInterface(riid, object);
}

// Sends one request and reports success only if the library accepted it and, with checkReply, the
// reply carries the expected size and code. At most 13 words fit behind the 12-byte header in the
// 64-byte request.
bool AsioZeVadezideruDrv::exchange(std::uint32_t code, std::initializer_list<std::uint32_t> words,
                                   std::uint8_t* reply, std::uint32_t replySize, bool checkReply) {
    if (!m_vaderadado || m_pipe == nullptr) {
        return false;
    }
    std::uint8_t request[64] = {};
    // Three words, as in getBufferSize(), give 12 + 4 * 3 = 24 bytes.
    const std::uint32_t size = 12 + 4 * static_cast<std::uint32_t>(words.size());
    vaderadadoStoreU32(request, size);
    vaderadadoStoreU32(request + 4, code);
    // Payload starts at byte 12; bytes 8 to 11 of the header stay zero.
    std::uint32_t at = 12;
    for (std::uint32_t word : words) {
        vaderadadoStoreU32(request + at, word);
        at += 4;
    }
    VaderadadoResult result = VADERADADO_ERR_FAIL;
    try {
        result = m_vaderadado->message(m_pipe, request, reply, replySize, nullptr);
    } catch (const AsioBindingError& error) {
        trace("exchange", error.what());
        return false;
    }
    if (vaderadadoFailed(result)) {
        trace("exchange", std::string(getVaderadadoMessageName(code)) + " failed");
        return false;
    }
    if (checkReply && reply != nullptr) {
        // A reply starts with its own size and the request's code, so a short or mismatched answer
        // is rejected before its payload is used.
        return vaderadadoLoadU32(reply) == replySize && vaderadadoLoadU32(reply + 4) == code;
    }
    return true;
}

// Refreshes the cached bit depth and rate from the device. On failure both keep their earlier
// values.
ASIOError AsioZeVadezideruDrv::readFormat() {
    std::uint8_t reply[20] = {};
    if (!exchange(IM_ASIO_GET_FORMAT, {}, reply, sizeof reply, true)) {
        return ASE_HWMalfunction;
    }
    m_bitDepth = vaderadadoLoadU32(reply + 12);
    const std::uint32_t rate = vaderadadoLoadU32(reply + 16);
    // A rate above the configured maximum is stored as 0, so 192000 against a maximum of 96000
    // counts as unknown although the method still returns ASE_OK.
    m_sampleRate = rate > m_config->maximumSampleRate ? 0.0 : static_cast<double>(rate);
    return ASE_OK;
}

ASIOBool AsioZeVadezideruDrv::init(void*) {
    try {
        if (!m_vaderadado) {
            m_vaderadado = AsioVaderadado::load();
            if (!m_vaderadado) {
                return ASIOFalse;
            }
        }
        if (m_pipe != nullptr) {
            return ASIOTrue;
        }
        if (vaderadadoFailed(m_vaderadado->init())) {
            trace("init", "VaderadadoInit failed");
            return ASIOFalse;
        }
        std::uint32_t version = 0;
        m_vaderadado->getVersion(&version);
        std::uint32_t count = 0;
        std::uint32_t size = 0;
        // A descriptor must be at least 16 bytes long because the search below reads the product
        // id from bytes 12 to 15.
        if (vaderadadoFailed(m_vaderadado->getDescriptorCount(&count, &size)) || count == 0 || size < 16) {
            trace("init", "no device");
            return ASIOFalse;
        }
        m_descriptorSize = size;
        m_descriptors.assign(static_cast<std::size_t>(count) * size, 0);
        if (vaderadadoFailed(m_vaderadado->getDescriptors(m_descriptors.data(), count * size))) {
            return ASIOFalse;
        }
        m_chosen = -1;
        // Stops at the first match, so the library's order decides between several devices of the
        // family. With 32-byte descriptors, the id of entry 2 is read at 2 * 32 + 12 = 76.
        for (std::uint32_t i = 0; i < count && m_chosen < 0; ++i) {
            const std::uint32_t productId = vaderadadoLoadU32(m_descriptors.data() + i * size + 12);
            if (kxasio::sameFamily(m_config->productId, productId)) {
                m_chosen = i;
                // Keeps the id the device really reported, which can differ from the configured
                // one within a family; the control panel is started with it.
                m_boundProductId = productId;
            }
        }
        if (m_chosen < 0) {
            trace("init", "no device of the family");
            return ASIOFalse;
        }
        const std::uint8_t* chosen = m_descriptors.data() + m_chosen * size;
        VaderadadoPipe pipe = nullptr;
        // Pipes are opened by the index stored in the descriptor at byte 4, not by the position in
        // the list.
        if (vaderadadoFailed(m_vaderadado->openPipe(vaderadadoLoadU32(chosen + 4), &pipe)) ||
            pipe == nullptr) {
            return ASIOFalse;
        }
        m_pipe = pipe;
        // `this` travels as the user pointer so the static callback can find its driver. The
        // registration must therefore end before the object does.
        if (vaderadadoFailed(m_vaderadado->registerCallback(m_pipe, &AsioZeVadezideruDrv::vaderadadoCallback,
                                                            this, IM_ASIO_CALLBACK, 0))) {
            return ASIOFalse;
        }
        // The size is asked for first because the capabilities block has no fixed length.
        std::uint32_t capsSize = 0;
        if (vaderadadoFailed(m_vaderadado->getDevCapsSize(m_pipe, &capsSize)) || capsSize == 0) {
            return ASIOFalse;
        }
        m_devCaps.assign(capsSize, 0);
        if (vaderadadoFailed(m_vaderadado->getDevCaps(m_pipe, m_devCaps.data(), capsSize))) {
            return ASIOFalse;
        }
        return readFormat() == ASE_OK ? ASIOTrue : ASIOFalse;
    } catch (const std::exception& error) {
        trace("init", error.what());
        return ASIOFalse;
    }
}

void AsioZeVadezideruDrv::releaseVaderadado() {
    if (!m_vaderadado) {
        return;
    }
    // The order matters: stop streaming, withdraw the callback, close the pipe, clean up the
    // library and only then unload it.
    stop();
    try {
        if (m_pipe != nullptr) {
            m_vaderadado->registerCallback(m_pipe, nullptr, this, IM_ASIO_CALLBACK, 0);
            m_vaderadado->closePipe(m_pipe);
            m_pipe = nullptr;
        }
        m_vaderadado->cleanup();
    } catch (const std::exception& error) {
        trace("releaseVaderadado", error.what());
    }
    m_descriptors.clear();
    m_devCaps.clear();
    // Frees the module, so no call into the library may follow.
    m_vaderadado.reset();
}

void AsioZeVadezideruDrv::getDriverName(char* name) {
    // Copies the whole 32-byte field with its terminator; the host's buffer must be that large.
    std::memcpy(name, m_config->driverName, 32);
}

std::int32_t AsioZeVadezideruDrv::getDriverVersion() {
    return 0x01000000;
}

void AsioZeVadezideruDrv::getErrorMessage(char*) {}

ASIOError AsioZeVadezideruDrv::getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) {
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    *numInputChannels = static_cast<std::int32_t>(m_config->inputCount);
    *numOutputChannels = static_cast<std::int32_t>(m_config->outputCount);
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) {
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    std::uint8_t reply[20] = {};
    if (!exchange(IM_ASIO_GET_LATENCIES, {}, reply, sizeof reply, true)) {
        *inputLatency = 0;
        *outputLatency = 0;
        return ASE_HWMalfunction;
    }
    *inputLatency = static_cast<std::int32_t>(vaderadadoLoadU32(reply + 12));
    *outputLatency = static_cast<std::int32_t>(vaderadadoLoadU32(reply + 16));
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                             std::int32_t* preferredSize, std::int32_t* granularity) {
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    if (m_pipe == nullptr) {
        return ASE_NotPresent;
    }
    std::uint8_t reply[24] = {};
    if (!exchange(IM_ASIO_GET_BUFFER_BOUNDS, {0, 0, 0}, reply, sizeof reply, true)) {
        return ASE_HWMalfunction;
    }
    *minSize = static_cast<std::int32_t>(vaderadadoLoadU32(reply + 12));
    *maxSize = static_cast<std::int32_t>(vaderadadoLoadU32(reply + 16));
    *preferredSize = static_cast<std::int32_t>(vaderadadoLoadU32(reply + 20));
    *granularity = -1;
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::canSampleRate(ASIOSampleRate sampleRate) {
    return sampleRate <= m_config->maximumSampleRate && isSupportedRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioZeVadezideruDrv::getSampleRate(ASIOSampleRate* sampleRate) {
    if (sampleRate == nullptr) {
        return ASE_InvalidParameter;
    }
    if (m_sampleRate == 0 && readFormat() != ASE_OK) {
        return ASE_HWMalfunction;
    }
    // Needed after a successful readFormat() too, because that stores 0 for a rate above the
    // maximum.
    if (m_sampleRate == 0) {
        return ASE_HWMalfunction;
    }
    *sampleRate = m_sampleRate;
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::setSampleRate(ASIOSampleRate sampleRate) {
    if (sampleRate > m_config->maximumSampleRate || !isSupportedRate(sampleRate)) {
        return ASE_NoClock;
    }
    // Without a known current format there is no dependable bit depth to send along with the new
    // rate.
    if (m_sampleRate == 0) {
        return ASE_HWMalfunction;
    }
    if (sampleRate == m_sampleRate) {
        return ASE_OK;
    }
    // The device takes depth and rate together, so the cached depth is sent unchanged. The cast
    // loses nothing, as the supported rates are whole numbers.
    if (!exchange(IM_ASIO_SET_FORMAT, {m_bitDepth, static_cast<std::uint32_t>(sampleRate)}, nullptr, 0,
                  false)) {
        return ASE_HWMalfunction;
    }
    // Reads the format back so the cache follows what the device reports rather than what was
    // asked for.
    readFormat();
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) {
    if (clocks == nullptr || numSources == nullptr) {
        return ASE_InvalidParameter;
    }
    // Fills just the first entry, whatever the size of the host's array. Clearing it first also
    // terminates the name copied below.
    std::memset(clocks, 0, sizeof *clocks);
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    std::strncpy(clocks->name, "Internal", sizeof clocks->name - 1);
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::setClockSource(std::int32_t reference) {
    // Index 0 is the one source that getClockSources() lists.
    if (reference != 0) {
        return ASE_NotPresent;
    }
    m_hostTime.timeInfo.flags |= kClockSourceChanged;
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr || info->channel < 0) {
        return ASE_InvalidParameter;
    }
    const std::uint32_t count = info->isInput ? m_config->inputCount : m_config->outputCount;
    // Negative channels were turned away above; otherwise this cast would make them huge numbers.
    if (static_cast<std::uint32_t>(info->channel) >= count) {
        return ASE_InvalidParameter;
    }
    if (m_sampleRate == 0 && readFormat() != ASE_OK) {
        return ASE_HWMalfunction;
    }
    // 32 bits means float samples here, not integers. A depth outside the three cases, such as 0,
    // is an error rather than a guess at the host's buffer layout.
    switch (m_bitDepth) {
    case 16:
        info->type = ASIOSTInt16LSB;
        break;
    case 24:
        info->type = ASIOSTInt24LSB;
        break;
    case 32:
        info->type = ASIOSTFloat32LSB;
        break;
    default:
        return ASE_HWMalfunction;
    }
    // The channel was checked against the count of its own direction, so it must index the flags
    // of that same direction.
    info->isActive = (info->isInput ? m_inputActive : m_outputActive)[info->channel] ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    char* host = kxdrv::hostProgramName();
    kxasio::channelName(*m_config, info->isInput != 0, info->channel, host, info->name);
    // The host name is an array owned by the caller, and channelName() has kept no pointer into
    // it.
    delete[] host;
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::controlPanel() {
    // Without a bound device there is no product id to show.
    if (m_chosen < 0) {
        return ASE_NotPresent;
    }
    // "%s%d", at most 255 characters.
    std::string command = m_config->controlPanelCommand + std::to_string(static_cast<int>(m_boundProductId));
    command.resize(std::min<std::size_t>(command.size(), 255));
    char line[256] = {};
    // The zero-filled buffer is one byte longer than the longest command, which leaves it
    // terminated. CreateProcessA takes a writable line, and with no application name it reads the
    // program from the first word.
    std::memcpy(line, command.data(), command.size());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        trace("controlPanel", "the panel did not start");
        return ASE_NotPresent;
    }
    // Blocks the calling thread until the panel process ends, so the host regains control only
    // after the user closes it.
    WaitForSingleObject(process.hProcess, INFINITE);
    // Both handles belong to the caller after a successful start and would leak if either were
    // left open.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return ASE_OK;
}

ASIOError AsioZeVadezideruDrv::future(std::int32_t selector, void*) {
    // ASIO expects ASE_SUCCESS, not ASE_OK, as the positive answer to a selector; the host then
    // knows it may use the callback with time info.
    return selector == kAsioCanTimeInfo ? ASE_SUCCESS : ASE_NotPresent;
}

ASIOError AsioZeVadezideruDrv::outputReady() {
    // Tells the host that this driver makes no use of the notification, so it can stop sending it.
    return ASE_NotPresent;
}
