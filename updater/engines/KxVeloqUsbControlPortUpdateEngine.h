#pragma once
// The amps' update engine: on a pool thread it reads the flash archive (exactly one image), loads
// the image archive of its first slice and runs the update procedure over the control endpoint
// of the port it was given, reporting through its listener. It never reports cancelled.

#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/KxUUEUpdateEngine.h"

#include <cstdint>

class KxControlEndpointPort;

class KxVeloqUsbControlPortUpdateEngine : public KxGenericUpdateEngine, public KxUUE::IProgress {
public:
    static constexpr std::uint32_t kMaxChunkBytes = 512;

    explicit KxVeloqUsbControlPortUpdateEngine(std::uint32_t productId);

    // port is a KxControlEndpointPort; -4 without port, archive or size, -1 when no thread
    // starts, 0 when the job runs. The archive stays the caller's until the end state.
    KxErr startUpdate(void* port, const void* archive, std::uint32_t size) override;
    KxErr handleUpdateProcess() override;

    void progress(std::uint64_t done, std::uint64_t total, bool indeterminate) override;
    void message(const char* text) override;
    void setPhase(int index, int count) override;
    bool isCancelled() override { return false; }

protected:
    bool portsReady() const override { return m_port != nullptr; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;

private:
    KxControlEndpointPort* m_port = nullptr;
    int m_phaseCount = 1;
    int m_phaseIndex = 0;
};
