#pragma once
// The largest single allocation made while a watch is active, seen through the sanitizer's
// allocation hooks; without sanitizers nothing is watched and available() is false.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

class AllocationWatch {
public:
    AllocationWatch() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(&AllocationWatch::onMalloc, &AllocationWatch::onFree);
            return true;
        }();
        (void)installed;
#endif
        largest().store(0);
        active().store(true);
    }
    ~AllocationWatch() {
        active().store(false);
    }

    static bool available() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }
    std::size_t largestAllocation() const {
        return largest().load();
    }

private:
    static std::atomic<std::size_t>& largest() {
        static std::atomic<std::size_t> value{0};
        return value;
    }
    static std::atomic<bool>& active() {
        static std::atomic<bool> value{false};
        return value;
    }
    static void onMalloc(const volatile void*, std::size_t size) {
        if (active().load()) {
            std::size_t seen = largest().load();
            while (size > seen && !largest().compare_exchange_weak(seen, size)) {
            }
        }
    }
    static void onFree(const volatile void*) {}
};
