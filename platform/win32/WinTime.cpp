/*
 * Turns two readings of the platform clock into the Windows time formats: a nanosecond count,
 * scaled down to milliseconds for the ticks and to 100-ns units for the counter, and a file time,
 * split into halves or broken into calendar fields. The calendar calls read the clock once, so
 * their seconds and milliseconds belong to the same instant.
 */
#include "platform/win32/WinTime.h"

#include "platform/win32/KxClock.h"

#include <ctime>

namespace {

// 1970-01-01 00:00 UTC as a file time. It is a whole number of seconds, so subtracting it leaves
// the fraction of a second unchanged.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

void toSystemTime(const std::tm& parts, std::uint64_t fileTime, SYSTEMTIME* time) {
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    time->wSecond = static_cast<WORD>(parts.tm_sec);
    // 10000 units make a millisecond: 12345678 gives 1234, of which 234 is kept.
    time->wMilliseconds = static_cast<WORD>((fileTime / 10000) % 1000);
}

std::time_t unixSeconds(std::uint64_t fileTime) {
    return static_cast<std::time_t>((static_cast<std::int64_t>(fileTime) - kFileTimeOf1970) / 10000000);
}

} // namespace

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG GetTickCount64() {
    return KxClock::now() / 1000000;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = static_cast<LONGLONG>(KxClock::now() / 100);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 10000000;
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    std::uint64_t now = KxClock::systemTime();
    fileTime->dwLowDateTime = static_cast<DWORD>(now);
    fileTime->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

void GetSystemTime(SYSTEMTIME* time) {
    std::uint64_t now = KxClock::systemTime();
    std::time_t seconds = unixSeconds(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    toSystemTime(parts, now, time);
}

void GetLocalTime(SYSTEMTIME* time) {
    std::uint64_t now = KxClock::systemTime();
    std::time_t seconds = unixSeconds(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    toSystemTime(parts, now, time);
}
