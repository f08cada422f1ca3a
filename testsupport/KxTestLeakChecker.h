#pragma once
// Whether the build runs the leak checker (AddressSanitizer's), for tests whose only check is
// that nothing leaks or is freed twice: without it they assert nothing and skip.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKxTestLeakChecker = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKxTestLeakChecker = true;
#else
constexpr bool kKxTestLeakChecker = false;
#endif
#else
constexpr bool kKxTestLeakChecker = false;
#endif
