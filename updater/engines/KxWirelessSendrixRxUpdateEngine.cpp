/*
 * Programs the two chips of the receiver from one archive, the logic chip first and the
 * microcontroller second. setup supplies the drivers and must come before startUpdate, because
 * portsReady requires them. handleUpdateProcess resets the progress and enters the shared archive
 * run, whose transfer step is transferImage; that step stops at the first chip that fails.
 */
#include "updater/engines/KxWirelessSendrixRxUpdateEngine.h"

#include "platform/win32/WinSync.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/PSOC5.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstdio>

KxWirelessSendrixRxUpdateEngine::KxWirelessSendrixRxUpdateEngine(std::uint32_t productId)
    : KxWirelessChipUpdateEngine(productId) {}

KxWirelessSendrixRxUpdateEngine::~KxWirelessSendrixRxUpdateEngine() {
    // Waits while this class's members and overrides still exist; once this destructor has ended,
    // virtual calls from the job would reach the base class.
    waitForJob();
}

void KxWirelessSendrixRxUpdateEngine::setup(std::uint8_t configAddress, std::uint8_t softProcessorAddress,
                                            PsocAppInfo* record, PSOC5* psoc, MACHXO2_I2C* logic,
                                            CyBtldr* bootloader) {
    // The pointers are only stored and never freed here, so the objects must outlive a running
    // job.
    m_configAddress = configAddress;
    m_softProcessorAddress = softProcessorAddress;
    m_record = record;
    m_psoc = psoc;
    m_logic = logic;
    m_bootloader = bootloader;
}

KxErr KxWirelessSendrixRxUpdateEngine::startUpdate(void* port, const void* archive, std::uint32_t size) {
    m_port = port;
    return startJob(port != nullptr, archive, size);
}

bool KxWirelessSendrixRxUpdateEngine::portsReady() const {
    return m_port != nullptr && m_psoc != nullptr && m_logic != nullptr && m_record != nullptr;
}

KxErr KxWirelessSendrixRxUpdateEngine::handleUpdateProcess() {
    // This also sets both fractions to zero, so a second run on the same engine starts its
    // progress afresh.
    startPhases(0.5f, 0.5f);
    KxUpdateLog("update-- KxWirelessSendrixRxUpdateEngine::UpdateProc() - top\n");
    return runArchiveUpdate();
}

bool KxWirelessSendrixRxUpdateEngine::modelMatches(bool logicImage, std::uint8_t model) const {
    switch (m_productId) {
    case 0x00190100:
        return model == 0x04;
    case 0x00190101:
        return model == 0x05;
    case 0x00190102:
        return !logicImage && model == 0x83;
    default:
        // An unknown product matches no model, so its images are refused with kWrongModel before a
        // driver is called.
        return false;
    }
}

KxErr KxWirelessSendrixRxUpdateEngine::updateMcu(const std::uint8_t* image, std::uint32_t length) {
    // Must come first: it fills m_mcuHeader and m_flags, which the driver call below passes on.
    if (const KxErr header = takeMcuHeader(image, length); header != KxERRSUCCESS) {
        return header;
    }
    return m_psoc->PSOC5_Update(mcuProgress, this, m_flags, m_record, m_mcuHeader, image + kMcuHeader,
                                length - kMcuHeader)
               ? KxERRSUCCESS
               : kDriverFailed;
}

KxErr KxWirelessSendrixRxUpdateEngine::transferImage(const std::uint8_t* image, std::uint32_t /*imageSize*/,
                                                     const KxArray<DataInfo>& descriptors) {
    // The archive order is the reverse of the programming order: slice 0 is sent last.
    const DataInfo& mcu = descriptors.at(0);
    const DataInfo& logic = descriptors.at(1);
    std::printf("cpld image size %d\n", int(logic.length));
    std::fflush(stdout);
    // A wrong model (-9200) and a driver failure (-9202) are both negative, so either ends as
    // KxERRFAIL here, with the microcontroller not yet touched.
    if (updateCpld(image + logic.offset, logic.length) < 0) {
        KxUpdateLog("update-- updateCpld() failed\n");
        return KxERRFAIL;
    }
    Sleep(500);
    std::printf("mcu image size %d\n", int(mcu.length));
    std::fflush(stdout);
    if (updateMcu(image + mcu.offset, mcu.length) < 0) {
        KxUpdateLog("update-- updateMcu() failed\n");
        return KxERRFAIL;
    }
    return KxERRSUCCESS;
}
