/*
 * Keeps a per-thread interrupt level and handles bug checks. Raising and lowering only store a
 * thread-local value; the calls with a level rule compare it themselves. A violation goes to
 * KxBugCheck, which hands it to the installed recorder or, with none, logs and aborts. Since
 * KxBugCheck returns when there is a recorder, its callers must still leave their failure path
 * themselves.
 */
#include "platform/kernel/KeIrql.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/win32/WinDebug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Read at every raise, lower and spin lock: initial-exec, so a read is one load and not a call
// into the dynamic loader (the library is loaded with the program).
thread_local KIRQL t_irql __attribute__((tls_model("initial-exec"))) = PASSIVE_LEVEL;
// Only its address counts: it differs between live threads, so it can stand for the owner of a
// mutex.
thread_local char t_threadToken __attribute__((tls_model("initial-exec")));
thread_local void* t_currentDevice __attribute__((tls_model("initial-exec"))) = nullptr;

std::mutex g_recorderMutex;
KxBugCheckRecorder g_recorder;

} // namespace

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    *oldIrql = t_irql;
    // oldIrql is already filled here, so lowering with it later restores the unchanged level.
    if (newIrql < t_irql) {
        KxBugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeRaiseIrql to a lower level");
        return;
    }
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    t_irql = newIrql;
}

KxBugCheckRecorder KxSetBugCheckRecorder(KxBugCheckRecorder recorder) {
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    KxBugCheckRecorder previous = std::move(g_recorder);
    g_recorder = std::move(recorder);
    return previous;
}

void KxBugCheck(ULONG code, const std::string& what) {
    KxBugCheckRecorder recorder;
    {
        // Copied out and called unlocked: the recorder may itself call KxSetBugCheckRecorder, and
        // the mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_recorderMutex);
        recorder = g_recorder;
    }
    if (recorder) {
        recorder(code, what);
        return;
    }
    char line[512];
    std::snprintf(line, sizeof(line), "KxKernel::bugCheck() - 0x%X %s", code, what.c_str());
    OutputDebugStringA(line);
    std::fprintf(stderr, "%s\n", line);
    std::abort();
}

bool kxRequirePassive(const char* what) {
    if (t_irql == PASSIVE_LEVEL) {
        return true;
    }
    KxBugCheck(IRQL_NOT_LESS_OR_EQUAL, std::string(what) + " at DISPATCH_LEVEL");
    return false;
}

void* kxCurrentThread() {
    return &t_threadToken;
}

void* kxCurrentDevice() {
    return t_currentDevice;
}

void kxSetCurrentDevice(void* device) {
    t_currentDevice = device;
}
