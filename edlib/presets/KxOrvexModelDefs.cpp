#include "edlib/presets/KxOrvexModelDefs.h"

#include <atomic>

namespace {

// Installed once by the librarian, possibly on another thread than the readers.
std::atomic<KxEdLibModelDefs*> g_definitions{nullptr};

} // namespace

KxEdLibModelDefs* KxOrvexModelDefinitions() {
    return g_definitions.load(std::memory_order_acquire);
}

void KxOrvexSetModelDefinitions(KxEdLibModelDefs* definitions) {
    g_definitions.store(definitions, std::memory_order_release);
}
