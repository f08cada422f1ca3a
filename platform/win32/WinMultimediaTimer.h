#pragma once
// The periodic multimedia timer. Each timer runs its callback on a thread of its own, made by
// CreateThread and so known to the platform clock (KxClock), at deadlines one period apart on
// that clock: the n-th call is due n periods after timeSetEvent, however late earlier calls ran.

#include "platform/win32/WinTypes.h"

using MMRESULT = UINT;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOCANDO = 97;

constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

// Milliseconds of the platform clock, wrapping at 2^32.
DWORD timeGetTime();

// Periods from 1 ms to 1000000 ms.
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);

// Counted per period; an end without its begin gives TIMERR_NOCANDO. Scheduling is not changed.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Starts a timer with the given period in milliseconds (the resolution is not used) and returns
// its id, or 0 when the arguments are out of range or its thread cannot start. Only
// TIME_PERIODIC, with or without TIME_KILL_SYNCHRONOUS, is offered.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT event);

// Always synchronous: returns once no callback of the timer runs and none will. Called from the
// timer's own callback, it stops further calls and returns at once. MMSYSERR_INVALPARAM for an
// id that is not running.
MMRESULT timeKillEvent(UINT timerId);
