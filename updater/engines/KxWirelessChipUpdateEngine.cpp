/*
 * Checks image headers, programs the logic chip and merges the progress of two chips for the
 * wireless engines built on this class. updateCpld and takeMcuHeader each copy a header into the
 * engine, test its model byte through modelMatches and set m_flags for the driver call. The
 * drivers report through static callbacks that receive the engine as a plain pointer and lead to
 * phaseProgress, which reports the weighted sum.
 */
#include "updater/engines/KxWirelessChipUpdateEngine.h"

#include "foundation/KxThreadPool.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/internal/KxPhaseFraction.h"

#include <cstring>

KxWirelessChipUpdateEngine::KxWirelessChipUpdateEngine(std::uint32_t productId)
    : KxGenericUpdateEngine(productId) {}

KxWirelessChipUpdateEngine::~KxWirelessChipUpdateEngine() {
    waitForJob();
}

void KxWirelessChipUpdateEngine::waitForJob() {
    // Clearing the id after the join makes a repeated call harmless, as when a derived destructor
    // and then this class's both wait.
    if (m_jobId != 0) {
        KxThreadPool::instance()->join(m_jobId, -1);
        m_jobId = 0;
    }
}

void KxWirelessChipUpdateEngine::startPhases(float logicWeight, float mcuWeight) {
    m_logicWeight = logicWeight;
    m_mcuWeight = mcuWeight;
    m_logicFraction = 0;
    m_mcuFraction = 0;
}

float KxWirelessChipUpdateEngine::reported() const {
    // With weights of 0.5 each, a finished logic phase and a half finished microcontroller phase
    // give 0.5 * 1 + 0.5 * 0.5 = 0.75.
    return m_logicWeight * m_logicFraction + m_mcuWeight * m_mcuFraction;
}

void KxWirelessChipUpdateEngine::phaseProgress(bool logicPhase, std::uint8_t step, std::uint8_t count,
                                               std::uint32_t done, std::uint32_t total) {
    // Only the running phase's fraction is passed on; the other keeps its value, so a finished
    // phase still counts in the sum.
    KxPhaseFraction(step, count, done, total, logicPhase ? m_logicFraction : m_mcuFraction);
    reportProgress(reported());
}

void KxWirelessChipUpdateEngine::logicProgress(void* engine, std::uint8_t step, std::uint8_t count,
                                               std::uint32_t done, std::uint32_t total) {
    static_cast<KxWirelessChipUpdateEngine*>(engine)->phaseProgress(true, step, count, done, total);
}

void KxWirelessChipUpdateEngine::mcuProgress(void* engine, std::uint8_t step, std::uint8_t count,
                                             std::uint32_t done, std::uint32_t total) {
    static_cast<KxWirelessChipUpdateEngine*>(engine)->phaseProgress(false, step, count, done, total);
}

KxErr KxWirelessChipUpdateEngine::updateCpld(const std::uint8_t* image, std::uint32_t length) {
    // An image shorter than its header has no payload to program.
    if (image == nullptr || length < kLogicHeader) {
        return kDriverFailed;
    }
    std::memcpy(m_logicHeader, image, kLogicHeader);
    // Tested before the driver is called, so an image for another product never reaches the chip.
    if (!modelMatches(true, m_logicHeader[1])) {
        return kWrongModel;
    }
    m_flags = logicFlags();
    return m_logic->MACHXO2_I2C_Update(logicProgress, this, m_flags, m_record, m_logicHeader,
                                       image + kLogicHeader, length - kLogicHeader)
               ? KxERRSUCCESS
               : kDriverFailed;
}

KxErr KxWirelessChipUpdateEngine::takeMcuHeader(const std::uint8_t* image, std::uint32_t length) {
    if (image == nullptr || length < kMcuHeader) {
        return kDriverFailed;
    }
    std::memcpy(m_mcuHeader, image, kMcuHeader);
    if (!modelMatches(false, m_mcuHeader[1])) {
        return kWrongModel;
    }
    m_flags = kMcuFlags;
    return KxERRSUCCESS;
}
