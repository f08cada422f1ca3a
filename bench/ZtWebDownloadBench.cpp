// A 32 MiB archive through the web-service client from the local web service over loopback TLS,
// beside a plain curl transfer of the same URL into memory.
#include "sim/webservice/SimWebService.h"
#include "testsupport/KxTestFolder.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/app/ZtWeb.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kRid = 1001;

// Everything both downloads share: certificates, the archive and a running local service. Any
// failure to set it up aborts the process, as there would be nothing to measure. The folder is
// declared before the service and so is destroyed after it.
struct Service {
    Service() {
        const std::string pki = folder.host("pki");
        // The script is expected to leave ca.pem, server.pem and server.key in the pki folder,
        // which the steps below use.
        const std::string command = std::string(KX_PKI_SCRIPT) + " " + pki;
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
        std::filesystem::create_directories(folder.host("root/certs"));
        std::filesystem::copy_file(pki + "/ca.pem", folder.host("root/certs/ca.pem"));
        setenv("KX_MACHINE_ROOT", folder.host("root").c_str(), 1);
        caFile = pki + "/ca.pem";

        FwSlice slice;
        slice.type = 1;
        slice.bytes.resize(32u << 20);
        // A linear congruential generator with a fixed seed, so every run downloads the same
        // bytes. The top 8 bits are taken because the low bits of such a generator repeat after
        // short periods. The first state is 3554416254, which gives the byte 0xD3.
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : slice.bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        archive = FwArchiveBuilder::flashArchive(0x210001, 0, {slice});
        // Must match the key the benchmark passes to ZtWeb::acquire.
        service.setApiKey("7e2fefcb6edd85bec08fe96e1b8826e0");
        service.setArchive(kRid, archive);
        std::string error;
        if (!service.start(pki + "/server.pem", pki + "/server.key", 0, &error)) {
            std::abort();
        }
        // The port is read back from the service once it has started, so no fixed port is needed.
        host = "127.0.0.1:" + std::to_string(service.port());
        url = "https://" + host + "/getrelease?rid=" + std::to_string(kRid);
    }

    KxTestFolder folder;
    SimWebService service;
    std::vector<std::uint8_t> archive;
    std::string caFile;
    std::string host;
    std::string url;
};

// Built on the first call and then shared, so certificates and archive are made once. Both
// benchmarks call it before their timed loops.
Service& service() {
    static Service instance;
    return instance;
}

// The client is acquired once and used for every iteration. The break on failure leaves the loop
// but still reaches release, which keeps the two calls paired.
void BM_ZtWebDownload(benchmark::State& state) {
    Service& s = service();
    ZtWeb* web = ZtWeb::acquire("Tarsel Updater", "1.09", "7e2fefcb6edd85bec08fe96e1b8826e0", s.host.c_str(),
                                "kxcomcacert.pem");
    for (auto _ : state) {
        KxBuffer image;
        if (!web->getFWUpdateImageForRelease(kRid, image) || image.length() != s.archive.size()) {
            state.SkipWithError(web->lastErrorString().c_str());
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    ZtWeb::release();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.archive.size()));
}
BENCHMARK(BM_ZtWebDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl calls this repeatedly with pieces of the body. Returning anything but the full piece size
// would make curl end the transfer with an error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_CurlDownload(benchmark::State& state) {
    Service& s = service();
    for (auto _ : state) {
        std::string body;
        // A new handle per iteration has no open connection to reuse, so each measured transfer
        // includes connecting and the TLS handshake.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        // The size check also catches an HTTP error reply, which curl reports as CURLE_OK unless
        // told otherwise.
        if (code != CURLE_OK || body.size() != s.archive.size()) {
            state.SkipWithError("curl transfer failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.archive.size()));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
