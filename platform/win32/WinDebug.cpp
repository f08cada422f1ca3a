/*
 * Sends each debug line either to an installed hook or, filtered by KX_LOG, to stderr. The hook is
 * guarded by a mutex, with an atomic flag beside it so that callers can ask cheaply whether output
 * is wanted.
 */
#include "platform/win32/WinDebug.h"

#include "platform/win32/WinPath.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct DebugSink {
    std::mutex mutex;
    WinDebugOutputHook hook;
    std::atomic<bool> hooked{false};
};

DebugSink& sink() {
    // Never deleted, so lines written by static destructors at exit still find it.
    static DebugSink* instance = new DebugSink;
    return *instance;
}

void emit(const std::string& text) {
    DebugSink& s = sink();
    WinDebugOutputHook hook;
    {
        // The hook is copied under the mutex and called outside it, so it may itself write debug
        // output or replace the hook without a deadlock.
        std::lock_guard<std::mutex> lock(s.mutex);
        hook = s.hook;
    }
    if (hook) {
        hook(text);
        return;
    }
    const char* filter = std::getenv("KX_LOG");
    if (filter && *filter) {
        if (std::strcmp(filter, "quiet") == 0 || text.find(filter) == std::string::npos) {
            return;
        }
    }
    std::fputs(text.c_str(), stderr);
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', stderr);
    }
}

} // namespace

void OutputDebugStringA(LPCSTR text) {
    emit(text ? text : "");
}

void OutputDebugStringW(LPCWSTR text) {
    emit(WinUtf16ToUtf8(std::u16string_view(text ? text : u"", WinTextLength(text))));
}

WinDebugOutputHook WinSetDebugOutputHook(WinDebugOutputHook hook) {
    DebugSink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::swap(s.hook, hook);
    // Updated under the mutex together with the hook; WinDebugOutputWanted reads it without
    // locking.
    s.hooked = static_cast<bool>(s.hook);
    return hook;
}

bool WinDebugOutputWanted() {
    if (sink().hooked.load(std::memory_order_relaxed)) {
        return true;
    }
    const char* filter = std::getenv("KX_LOG");
    return filter == nullptr || std::strcmp(filter, "quiet") != 0;
}
