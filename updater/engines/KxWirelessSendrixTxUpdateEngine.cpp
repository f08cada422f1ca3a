/*
 * Updates a wireless transmitter over two ports: the logic image goes out with the serial port
 * open, the microcontroller image through the bridge with the control port open. Each open method
 * first closes both ports, so the two are not held open together. The recovery flag given to setup
 * decides which chip goes first and whether a fixed pause or a check for quiet separates them. The
 * N4 engine reuses the ports, clock and logic step but sends a single logic image.
 */
#include "updater/engines/KxWirelessSendrixTxUpdateEngine.h"

#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "updater/engines/KxCySerialMsgPort.h"
#include "updater/engines/KxRefreshCounter.h"
#include "updater/engines/chips/CYPRESS_BRIDGE.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstdio>

KxWirelessSendrixTxUpdateEngine::KxWirelessSendrixTxUpdateEngine(std::uint32_t productId)
    : KxWirelessChipUpdateEngine(productId) {}

KxWirelessSendrixTxUpdateEngine::~KxWirelessSendrixTxUpdateEngine() {
    waitForJob();
}

void KxWirelessSendrixTxUpdateEngine::setup(KxRefreshCounter* device, std::uint8_t configAddress,
                                            std::uint8_t softProcessorAddress, PsocAppInfo* record,
                                            MACHXO2_I2C* logic, CYPRESS_BRIDGE* bridge, bool recoveryOrder) {
    // All pointers are borrowed and must stay valid until the job has ended. portsReady requires
    // the device, record, logic and bridge set here, so setup has to precede startUpdate.
    m_device = device;
    m_configAddress = configAddress;
    m_softProcessorAddress = softProcessorAddress;
    m_record = record;
    m_logic = logic;
    m_bridge = bridge;
    m_recoveryOrder = recoveryOrder;
}

KxErr KxWirelessSendrixTxUpdateEngine::startUpdate(KxCySerialMsgPort* serial, IDevicePort* control,
                                                   const void* archive, std::uint32_t size) {
    // Both ports are stored before the job starts, since its thread opens and closes them.
    m_serial = serial;
    m_control = control;
    return startJob(serial != nullptr && control != nullptr, archive, size);
}

bool KxWirelessSendrixTxUpdateEngine::portsReady() const {
    return m_serial != nullptr && m_control != nullptr && m_logic != nullptr && m_bridge != nullptr &&
           m_record != nullptr && m_device != nullptr;
}

void KxWirelessSendrixTxUpdateEngine::startClock() {
    m_started = GetTickCount();
}

KxErr KxWirelessSendrixTxUpdateEngine::handleUpdateProcess() {
    startPhases(0.5f, 0.5f);
    startClock();
    KxUpdateLog("update-- KxWirelessSendrixTxUpdateEngine::UpdateProc() - top\n");
    return runArchiveUpdate();
}

void KxWirelessSendrixTxUpdateEngine::endTransfer() {
    // Whole seconds only: 125,900 ms gives 125, logged as 2 minutes, 5 seconds.
    const std::uint32_t seconds = (GetTickCount() - m_started) / 1000;
    KxUpdateLog("update-- duration: %d minutes, %d seconds\n", int(seconds / 60), int(seconds % 60));
}

bool KxWirelessSendrixTxUpdateEngine::modelMatches(bool /*logicImage*/, std::uint8_t model) const {
    // Both images carry the same model byte for this product, so the image kind does not matter.
    return m_productId == 0x00190102 && model == 0x83;
}

bool KxWirelessSendrixTxUpdateEngine::safeCallback(void* engine) {
    // The bridge driver takes a plain function and a context pointer, so this static method turns
    // the pointer back into the engine.
    return static_cast<KxWirelessSendrixTxUpdateEngine*>(engine)->safeToProceed();
}

bool KxWirelessSendrixTxUpdateEngine::safeToProceed() {
    if (m_device == nullptr) {
        // Without a counter there is no way to observe the device, so the answer is the cautious
        // one.
        return false;
    }
    m_device->resetRefreshCount();
    KxUpdateLog("KxWirelessSendrixTxUpdateEngine::handleCypressBridgeSafeToProceed() : delaying\n");
    // Starts at 0 to go with the reset above, so a first window without refreshes already counts
    // as quiet.
    int count = 0;
    for (int window = 0; window < kSafeWindows; ++window) {
        Sleep(kSafeWindowMs);
        const int newCount = m_device->refreshCount();
        // The device counts as quiet once a whole window passes without a new refresh. Readings of
        // 3, 5 and 5 fail in the first two windows and succeed in the third, as long as
        // kSafeWindows allows that many.
        if (newCount == count) {
            KxUpdateLog(
                "KxWirelessSendrixTxUpdateEngine::handleCypressBridgeSafeToProceed() : safe to proceed\n");
            return true;
        }
        KxUpdateLog(
            "KxWirelessSendrixTxUpdateEngine::handleCypressBridgeSafeToProceed() doesn't appear safe, "
            "count %d, newCount %d\n",
            count, newCount);
        count = newCount;
    }
    // Each window saw new refreshes, so the wait ends after kSafeWindows * kSafeWindowMs of
    // sleeping and the caller must not go on.
    return false;
}

bool KxWirelessSendrixTxUpdateEngine::openSerialPort() {
    // Releases both ports before the serial one is tried, whichever of them an earlier step had
    // opened.
    m_serial->close();
    m_control->close();
    for (int iteration = 0; iteration < kSerialOpenAttempts; ++iteration) {
        KxUpdateLog("%s::handleUpdateProcess() : waiting for pCySerialPort to recognize device and open, "
                    "iteration %d\n",
                    className(), iteration);
        // The port may need time to appear, so a failed open is not final: it is repeated after a
        // pause, up to kSerialOpenAttempts times.
        if (m_serial->open() >= 0) {
            return true;
        }
        Sleep(kSerialOpenPauseMs);
    }
    return false;
}

bool KxWirelessSendrixTxUpdateEngine::openControlPort() {
    m_serial->close();
    m_control->close();
    // One attempt only, unlike the serial port; a failure here fails the whole microcontroller
    // step.
    return m_control->open() >= 0;
}

KxErr KxWirelessSendrixTxUpdateEngine::updateMcu(const std::uint8_t* image, std::uint32_t length) {
    if (const KxErr header = takeMcuHeader(image, length); header != KxERRSUCCESS) {
        return header;
    }
    // The bridge gets two callbacks, each followed by its own context pointer: one to ask whether
    // it may proceed, one for progress. The payload starts after the 32 header bytes, so its
    // length is reduced by the same amount.
    return m_bridge->update(safeCallback, this, mcuProgress, this, m_flags, m_mcuHeader, image + kMcuHeader,
                            length - kMcuHeader)
               ? KxERRSUCCESS
               : kDriverFailed;
}

KxErr KxWirelessSendrixTxUpdateEngine::transferImage(const std::uint8_t* image, std::uint32_t /*imageSize*/,
                                                     const KxArray<DataInfo>& descriptors) {
    const DataInfo& mcu = descriptors.at(0);
    const DataInfo& logic = descriptors.at(1);
    auto cpld = [&] {
        // The port is opened as part of the step, and updateCpld is not called when that fails.
        // Both lambdas capture by reference, which is fine only because they run before this
        // method returns.
        if (!openSerialPort() || updateCpld(image + logic.offset, logic.length) < 0) {
            KxUpdateLog("update-- updateCpld() failed\n");
            return false;
        }
        return true;
    };
    auto bridge = [&] {
        std::printf("mcu image size %d\n", int(mcu.length));
        std::fflush(stdout);
        if (!openControlPort() || updateMcu(image + mcu.offset, mcu.length) < 0) {
            KxUpdateLog("update-- updateMcu() failed\n");
            return false;
        }
        return true;
    };
    // The normal order programs the logic chip, pauses, then programs the microcontroller. The
    // recovery order is the reverse, and any failed step returns at once without starting the
    // next.
    if (!m_recoveryOrder) {
        KxUpdateLog("update-- ############## Normal order\n");
        std::printf("logic image size %d\n", int(logic.length));
        std::fflush(stdout);
        if (!cpld()) {
            return KxERRFAIL;
        }
        KxUpdateLog(
            "KxWirelessSendrixTxUpdateEngine::handleUpdateProcess(Normal order) : mcu done, delaying\n");
        Sleep(kPhasePauseMs);
        if (!bridge()) {
            return KxERRFAIL;
        }
    } else {
        KxUpdateLog("update-- ############## Bricked order\n");
        if (!bridge()) {
            return KxERRFAIL;
        }
        KxUpdateLog(
            "KxWirelessSendrixTxUpdateEngine::handleUpdateProcess(Bricked order) : mcu done, checking "
            "safe to proceed\n");
        // Stands in place of the fixed pause of the normal order: the logic chip is not touched
        // until the refresh counter has stood still for a window.
        if (!safeToProceed()) {
            KxUpdateLog("KxWirelessSendrixTxUpdateEngine::handleUpdateProcess(Bricked order) : not safe to "
                        "proceed\n");
            return KxERRFAIL;
        }
        std::printf("logic image size %d\n", int(logic.length));
        std::fflush(stdout);
        if (!cpld()) {
            return KxERRFAIL;
        }
    }
    // Reached only when both chips succeeded; the failure paths return without this pause.
    Sleep(kEndPauseMs);
    return KxERRSUCCESS;
}

KxWirelessSendrixN4UpdateEngine::KxWirelessSendrixN4UpdateEngine(std::uint32_t productId)
    : KxWirelessSendrixTxUpdateEngine(productId) {}

KxWirelessSendrixN4UpdateEngine::~KxWirelessSendrixN4UpdateEngine() {
    // Here, not only in the base: a job still starting would otherwise run the base's steps.
    waitForJob();
}

void KxWirelessSendrixN4UpdateEngine::setup(KxRefreshCounter* device, std::uint8_t configAddress,
                                            std::uint8_t softProcessorAddress, PsocAppInfo* record,
                                            MACHXO2_I2C* logic, CYPRESS_BRIDGE* bridge) {
    KxWirelessSendrixTxUpdateEngine::setup(device, configAddress, softProcessorAddress, record, logic, bridge,
                                           false);
}

KxErr KxWirelessSendrixN4UpdateEngine::handleUpdateProcess() {
    // Only a logic image is sent, so its fraction is the whole progress: half done reports 1.0 *
    // 0.5 + 0 = 0.5.
    startPhases(1.0f, 0);
    startClock();
    KxUpdateLog("update-- KxWirelessSendrixN4UpdateEngine::UpdateProc() - top\n");
    return runArchiveUpdate();
}

bool KxWirelessSendrixN4UpdateEngine::modelMatches(bool logicImage, std::uint8_t model) const {
    switch (m_productId) {
    case 0x00190103:
        // Requiring logicImage refuses a microcontroller image whatever its model byte is.
        return logicImage && model == 0x84;
    case 0x00190104:
        return logicImage && model == 0x06;
    default:
        return false;
    }
}

KxErr KxWirelessSendrixN4UpdateEngine::transferImage(const std::uint8_t* image, std::uint32_t /*imageSize*/,
                                                     const KxArray<DataInfo>& descriptors) {
    // Here the logic image is slice 0, whereas the base engine expects it in slice 1.
    const DataInfo& logic = descriptors.at(0);
    KxUpdateLog("update-- ############## Normal order\n");
    std::printf("logic image size %d\n", int(logic.length));
    std::fflush(stdout);
    // Same port and programming steps as the base engine's logic phase, with no bridge step after
    // them.
    if (!openSerialPort() || updateCpld(image + logic.offset, logic.length) < 0) {
        KxUpdateLog("update-- updateCpld() failed\n");
        return KxERRFAIL;
    }
    KxUpdateLog("KxWirelessSendrixN4UpdateEngine::handleUpdateProcess() : cpld done, delaying\n");
    Sleep(kEndPauseMs);
    return KxERRSUCCESS;
}
