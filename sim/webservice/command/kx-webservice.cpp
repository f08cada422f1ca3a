// The local update web service as a program: serves a catalogue file over HTTPS on 127.0.0.1
// until it is interrupted, and writes the port it listens on to a file.
//
//   kx-webservice --catalogue <file> --cert <pem> --key <pem> [--port <n>] [--port-file <file>]

#include "sim/webservice/SimWebService.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The one thing the signal handler and the wait loop share. The handler only stores to it, because
// printing or stopping the service is not allowed inside a signal handler.
std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop = true;
}

int usage() {
    std::fprintf(stderr, "usage: kx-webservice --catalogue <file> --cert <pem> --key <pem> [--port <n>] "
                         "[--port-file <file>]\n");
    // Exit status 2 means a bad command line, apart from 1 for a failed start or port file and 3
    // for protocol errors.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string catalogue;
    std::string cert;
    std::string key;
    std::string portFile;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so an option in last place, or a lone word, ends in the
        // usage text.
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (option == "--catalogue") {
            catalogue = value;
        } else if (option == "--cert") {
            cert = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--port-file") {
            portFile = value;
        } else if (option == "--port") {
            port = std::atoi(value.c_str());
        } else {
            return usage();
        }
    }
    if (catalogue.empty() || cert.empty() || key.empty() || port < 0 || port > 65535) {
        return usage();
    }
    SimWebService service;
    std::string error;
    // The start is tried only once the catalogue has loaded, so error holds the text of whichever
    // step failed first.
    if (!service.loadCatalogue(catalogue, &error) || !service.start(cert, key, port, &error)) {
        std::fprintf(stderr, "kx-webservice: %s\n", error.c_str());
        return 1;
    }
    if (!portFile.empty()) {
        // Written under a temporary name and renamed, so that a script waiting for the port file
        // never reads it half written. The stream is closed before it is tested, because a failed
        // write may show only at the flush.
        std::ofstream file(portFile + ".tmp");
        file << service.port() << "\n";
        file.close();
        if (!file || std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) {
            std::fprintf(stderr, "kx-webservice: cannot write %s\n", portFile.c_str());
            return 1;
        }
    }
    std::printf("kx-webservice: listening on https://127.0.0.1:%d\n", service.port());
    // Output to a pipe is held in a buffer, and the loop below would keep the line there until the
    // end.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    service.stop();
    const int errors = service.protocolErrors();
    for (const std::string& text : service.protocolErrorTexts()) {
        std::fprintf(stderr, "kx-webservice: protocol error: %s\n", text.c_str());
    }
    return errors == 0 ? 0 : 3;
}
