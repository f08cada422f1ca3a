#pragma once
// Tick counts, the performance counter and the system time, all read from the platform clock
// (KxClock), so they follow virtual time in tests.

#include "platform/win32/WinTypes.h"

// Milliseconds since the clock started; the 32-bit count wraps as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// 100-ns ticks: the frequency is 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

void GetSystemTimeAsFileTime(FILETIME* fileTime);
void GetSystemTime(SYSTEMTIME* time);
// In the machine's time zone.
void GetLocalTime(SYSTEMTIME* time);
