/*
 * Runs a KxUUE image update through the control endpoint of a port, as the transfer step of the
 * generic engine's job. transferImage parses the image archive held in the first slice and passes
 * it to KxUUE::update, with the engine itself as the progress receiver. Failures arrive there as
 * returned codes or as exceptions of several types, and its handlers turn them into negative KxErr
 * values. setPhase must come before the progress calls of its phase, since they scale their share
 * by the stored index and count.
 */
#include "updater/engines/KxVeloqUsbControlPortUpdateEngine.h"

#include "updater/engines/KxControlEndpointPort.h"
#include "updater/engines/KxControlRequestIoStream.h"
#include "updater/engines/KxUUEException.h"
#include "updater/engines/KxUUEImageArchive.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <exception>
#include <memory>
#include <new>

KxVeloqUsbControlPortUpdateEngine::KxVeloqUsbControlPortUpdateEngine(std::uint32_t productId)
    : KxGenericUpdateEngine(productId) {}

KxErr KxVeloqUsbControlPortUpdateEngine::startUpdate(void* port, const void* archive, std::uint32_t size) {
    // Stored before startJob, because the job runs on another thread and may need the port before
    // startJob returns. The cast is unchecked, so the caller must pass a KxControlEndpointPort.
    m_port = static_cast<KxControlEndpointPort*>(port);
    return startJob(m_port != nullptr, archive, size);
}

KxErr KxVeloqUsbControlPortUpdateEngine::handleUpdateProcess() {
    KxUpdateLog("update-- KxVeloqUsbControlPortUpdateEngine::UpdateProc() - top\n");
    return runArchiveUpdate();
}

KxErr KxVeloqUsbControlPortUpdateEngine::transferImage(const std::uint8_t* image, std::uint32_t /*imageSize*/,
                                                       const KxArray<DataInfo>& descriptors) {
    KxErr result = KxERRSUCCESS;
    try {
        // The nothrow form yields null when memory runs out, so that case leaves with -2 and does
        // not pass through the handlers below.
        std::unique_ptr<KxControlRequestIoStream> stream(new (std::nothrow) KxControlRequestIoStream);
        if (stream == nullptr) {
            return -2;
        }
        result = stream->open(m_port->controlEndpointInterface());
        // A failed open keeps its own code, while a null interface after a successful open becomes
        // KxERRFAIL.
        if (result < 0 || m_port->controlEndpointInterface() == nullptr) {
            throw result < 0 ? result : KxERRFAIL;
        }
        // The skeleton has checked that the slice lies inside the inflated data.
        const DataInfo& first = descriptors.at(0);
        KxUUE::ImageArchive archive;
        KxUUE::InStreamGlue in(image + first.offset, first.length);
        archive.read(in);
        // The braces zero every option, so the ones not set below stay off.
        KxUUE::UpdateOptions options{};
        options.allowDowngrade = 1;
        options.maxChunkBytes = kMaxChunkBytes;
        // A failure can be returned as well as thrown; the returned one is thrown below so that
        // both end in the same handlers.
        const KxUUE::UUEResult outcome = KxUUE::update(archive, stream->ioStream(), options, this);
        if (KxUUE::isFailure(outcome.result)) {
            throw KxUUE::UUEResultEx(outcome);
        }
        return KxERRSUCCESS;
    } catch (KxErr error) {
        result = error;
        KxUpdateLog("update-- Update FAILED, KxErr %d\n", result);
    } catch (const KxUUE::DeviceException& e) {
        // Handlers are tried in order, so a type derived from KxUUE::Exception must stand before
        // it to keep its own code.
        result = static_cast<KxErr>(e.deviceResult());
        KxUpdateLog("update-- Update FAILED, KxUUE::DeviceException %d\n", result);
    } catch (const KxUUE::UpdateException& e) {
        result = static_cast<KxErr>(e.code());
        KxUpdateLog("update-- Update FAILED, KxUUE::UpdateException %d\n", result);
    } catch (const KxUUE::Exception& e) {
        result = KxERRFAIL;
        KxUpdateLog("update-- Update FAILED, KxUUE::Exception %s\n", e.what());
    } catch (const KxUUE::UUEResultEx& e) {
        result = static_cast<KxErr>(e.outcome().result);
        KxUpdateLog("update-- Update FAILED, KxUUE::UUEResultEx %d\n", result);
    } catch (const std::exception&) {
        result = KxERRFAIL;
        KxUpdateLog("update-- Update FAILED, std::exception %d\n", result);
    }
    // A device result that is not negative as a number is still a failure here.
    return result < 0 ? result : KxERRFAIL;
}

void KxVeloqUsbControlPortUpdateEngine::progress(std::uint64_t done, std::uint64_t total,
                                                 bool indeterminate) {
    if (indeterminate) {
        return;
    }
    // A total of 0 counts as no progress within the phase, which avoids a division by zero. With
    // index 1 of 4 phases and 50 of 100 done, the report is (1 + 0.5) / 4 = 0.375.
    const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    reportProgress(static_cast<float>((m_phaseIndex + part) / m_phaseCount));
}

void KxVeloqUsbControlPortUpdateEngine::message(const char* text) {
    KxUpdateLog("%s\n", text);
}

void KxVeloqUsbControlPortUpdateEngine::setPhase(int index, int count) {
    m_phaseIndex = index;
    // progress() divides by this count, so it must never be below 1.
    m_phaseCount = count > 0 ? count : 1;
}
