#pragma once
// Software timers on a timer list whose clock (ms) advances with the router's multimedia timer.
// Callbacks run on the thread that advances the list, with the list's mutex held.

#include "devlib/bus/MsgRouter.h"

#include <cstdint>

struct BspTimerList;

struct BspTimer {
    MsgLink link;
    BspTimerList* list;
    std::uint64_t deadline;
    std::uint64_t period;
    // Bit 0 enabled, bit 1 armed, bit 2 periodic.
    std::uint32_t flags;
    void (*callback)(BspTimer* timer);
    void* user;
    std::uintptr_t value;
};

// The router's timer list (the 10 ms connection tick and the channels' tasks run on it).
BspTimerList* MsgRouter_TimerList(BspRouter* router);

// Enabled and idle.
void BspTimer_Init(BspTimer* timer, BspTimerList* list, void (*callback)(BspTimer* timer), void* user,
                   std::uintptr_t value);
// Arms the timer, always periodic, with a 64-bit period in ms given as two halves.
void BspTimer_Start(BspTimer* timer, std::uint32_t periodHigh, std::uint32_t periodLow);
// Stops firing; back to the idle list.
void BspTimer_Disarm(BspTimer* timer);
// Disabled and off both lists.
void BspTimer_Stop(BspTimer* timer);
