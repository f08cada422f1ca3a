#pragma once
// One physical device the center has found: its own copy of the descriptor it was found by, its
// information strings, MIDI id, firmware word and state, and its message-channel parameters. It
// answers the center's information queries and model predicates and posts its state changes
// through the center. Each device family derives from it and implements connecting, opening and
// the ports.

#include "devlib/devices/IKxDeviceLib.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxErr.h"
#include "foundation/KxLock.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxDeviceCenterBase;

class KxDevice {
public:
    // States of the state word besides the family's own.
    static constexpr std::int32_t kStateIdle = 0;
    static constexpr std::int32_t kStateConnected = 2;
    static constexpr std::int32_t kStateFailed = 4;
    static constexpr std::int32_t kStateUpdateRequired = 5;
    static constexpr std::int32_t kStateVerifying = 100;
    static constexpr std::int32_t kStateVerifyingListed = 101;

    explicit KxDevice(KxDeviceCenterBase* center);
    KxDevice(const KxDevice&) = delete;
    KxDevice& operator=(const KxDevice&) = delete;

    // Stores the callback and copies the descriptor; KxERR_DEVICE_NO_DESCRIPTOR without a payload.
    virtual KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback);
    virtual ~KxDevice();
    virtual KxErr connectWithObj(const KxDeviceDescriptor* descriptor) = 0;
    virtual KxErr disconnect() = 0;
    virtual KxErr safeToDisconnect();
    virtual void surpriseRemoval();
    virtual KxErr surpriseArrival();
    virtual KxErr open() = 0;
    virtual KxErr close() = 0;
    // Kind 3 by device path, kind 4 by node, vendor and product; never across kinds.
    virtual bool matchesObj(const KxDeviceDescriptor* descriptor);
    virtual const KxDeviceDescriptor* getDescriptor();
    virtual KxErr replaceDescriptor(const KxDeviceDescriptor* descriptor);
    virtual IDevicePort* getPort(KxPortMode mode) = 0;
    virtual KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor);
    virtual bool isEnvironmentValid();
    virtual KxErr verifyEnvironment();
#ifdef KX_DEVLIB_UPDATER
    // 1 when the update started (its end comes as notifications), negative when it could not.
    virtual KxErr startUpdate(const KxBuffer& image, COMPHANDLE component);
#else
    virtual KxErr startUpdate(std::int32_t first, std::int32_t second);
#endif
    // Posts "DeviceState" only when the state really changes.
    virtual void setDeviceState(std::int32_t state);
    virtual KxErr markUpdateRequired();
    virtual bool needsInfoRefresh();
    virtual void getDeviceInfo(KxVariant& dictionary);
    virtual void getDeviceCompositeInfo(KxVariant& array);
    // The driver of the device's node and of each child node with a vendor id.
    virtual void getDeviceDriverInfo(KxVariant& array);
    virtual bool auxiliaryFlag();
    virtual bool supportsComponentUpdates();
    virtual bool needsRescanAfterRemoval();
    virtual KxErr prepareForUpdating() = 0;
    virtual KxErr prepareForDeviceInfo() = 0;
    virtual void setupMessageChannelParameters();

    // Copies the payload of kind 3 (532 bytes) or kind 4 (the record); another kind is accepted
    // and stores nothing.
    KxErr setDescriptor(const KxDeviceDescriptor* descriptor);

    bool isTalvane() const;
    bool isTalvaneModelA() const;
    bool isTalvaneModelB() const;
    bool isVeloq() const;
    bool isVeloqModelA() const;
    bool isVeloqModelB() const;
    bool isVeloqModelC() const;
    bool isVeloqModelD() const;
    bool isVeloqFxModel() const;
    bool isRivoQs2() const;
    bool isRivoQs2SubModelA() const;
    bool isRivoQs2SubModelB() const;
    bool isRivoQs2SubModelC() const;

    std::int32_t state() const;
    std::int32_t previousState() const;
    bool isOpened() const;
    KxString deviceName() const;
    KxString deviceModel() const;
    KxString firmwareVersionString() const;
    std::uint32_t midiId() const;
    std::uint32_t bulkMtu() const {
        return m_bulkMtu;
    }
    std::uint32_t heartbeatTimeout() const {
        return m_heartbeatTimeout;
    }
    std::uint32_t heartbeatInterval() const {
        return m_heartbeatInterval;
    }

    // The sub-model codes stored as the floor unit's name, one per product id.
    static const char* subModelCode(std::uint16_t productId);

protected:
    void freeDescriptor();
    // Traces the identity and firmware in the updater's build; nothing in the editor's.
    void logDeviceInfo() const;

    KxDeviceCenterBase* m_center;
    EnvironmentCallback m_environmentCallback = nullptr;
    std::uint32_t m_midiId = 0xFFFFFFFF;
    std::uint32_t m_firmwareVersion = 0;
    // Guards the state word and the strings changed with it; never held while posting.
    mutable KxLock m_lock;
    std::uint8_t m_environmentValid = 1;
    std::uint8_t m_opened = 0;
    std::uint8_t m_refreshInfoOnReturn = 0;
    KxString m_deviceName;
    KxString m_deviceOfficialName;
    KxString m_manufacturer;
    KxString m_deviceModel;
    KxString m_deviceSerialNo;
    KxString m_deviceFirmwareVersionString;
    KxDeviceDescriptor m_descriptor;
    std::int32_t m_state = kStateIdle;
    std::int32_t m_previousState = kStateIdle;
    std::uint32_t m_bulkMtu = 256;
    std::uint32_t m_heartbeatTimeout = 4000;
    std::uint32_t m_heartbeatInterval = 1000;
};
