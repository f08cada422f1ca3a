#pragma once
// The base of the products the updater reaches through the system's MIDI devices of their name:
// identified by the MIDI identity request and the product's status reply, updated by the MIDI
// file dump. The two product lines differ only in their profile: identity, the reply's product
// code, the dump's packet size and file name, and the class name their log lines carry.

#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/devices/KxDevice.h"
#include "foundation/KxString.h"
#include "updater/engines/UpdateEngineListener.h"

#include <atomic>
#include <cstdint>
#include <string>

class KxBuffer;
class KxMidiFileDumpUpdateEngine;
class KxSystemMidiMsgPort;

struct KxMidiDeviceProfile {
    const char* className;
    std::uint16_t usbProductId;
    const char* model;
    // The three-character sub-model code stored as the device's name.
    const char* name;
    const char* officialName;
    std::uint32_t midiId;
    const char* portName;
    std::uint8_t statusProductCode;
    int packetDataSize;
    const char* fileName;
    // The foot controller sets its id while reading its information, the surface in initialize.
    bool midiIdFromDeviceInfo;
    // Only the foot controller logs its status reads.
    bool logsStatusReads;
};

class KxMidiDevice : public KxDevice, public UpdateEngineListener, public IDevicePortObserver {
public:
    static constexpr int kPortSearches = 25;
    static constexpr int kStatusPolls = 50;

    KxMidiDevice(KxDeviceCenterBase* center, const KxMidiDeviceProfile& profile);
    ~KxMidiDevice() override;

    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    KxErr connectWithObj(const KxDeviceDescriptor* descriptor) override;
    KxErr disconnect() override;
    void surpriseRemoval() override;
    KxErr open() override;
    KxErr close() override;
    IDevicePort* getPort(KxPortMode mode) override;
    KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor) override;
    KxErr startUpdate(const KxBuffer& image, COMPHANDLE component) override;
    KxErr prepareForUpdating() override;
    KxErr prepareForDeviceInfo() override;
    void setupMessageChannelParameters() override {}

    virtual KxErr reinitialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback);
    virtual KxErr finishUpdate();
    virtual KxErr getStatus();

    void firmwareUpdateStateChange(UpdateEngineState state) override;
    void firmwareUpdateProgress(float fraction) override;
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;

    bool updateInProgress() const { return m_updateInProgress.load(); }
    KxString bootloaderVersionString() const;
    std::uint32_t bootloaderVersion() const { return m_bootloaderVersion; }

    // The replies getStatus looks for, in the bytes a read copied (at most the buffer's).
    static bool isIdentityReply(const std::uint8_t* message, std::int32_t length);
    // The four texts of a status reply for that product code: first image name and version,
    // second image name and version; false when it is none or a text does not end inside it.
    static bool parseStatusReply(const std::uint8_t* message, std::int32_t length, std::uint8_t productCode,
                                 std::string texts[4]);

protected:
    KxErr connectWithObjHelper(KxPortMode mode);
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setState(std::int32_t state, int tracker);
    void takeStatus(const std::string texts[4]);
    void deleteEngine();

    const KxMidiDeviceProfile& m_profile;
    KxString m_midiInputName;
    KxString m_midiOutputName;
    KxString m_bootloaderVersionString;
    std::uint32_t m_bootloaderVersion = 0;
    KxSystemMidiMsgPort* m_port = nullptr;
    KxBuffer* m_image = nullptr;
    KxMidiFileDumpUpdateEngine* m_engine = nullptr;
    float m_lastProgress = 0;
    std::atomic<bool> m_updateInProgress{false};
    // From the engine's start to its end state: the engine uses the port, which a disconnect
    // then leaves to finishUpdate.
    std::atomic<bool> m_engineRunning{false};
    std::atomic<bool> m_destroying{false};
};
