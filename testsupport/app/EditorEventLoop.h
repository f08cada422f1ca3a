#pragma once
// Waiting on the GUI thread: Qt events are processed until a condition holds or the platform
// clock (virtual in tests) has moved on by the bound. Never a sleep: the thread waits for the
// next event in slices of the event loop and checks between them.

#include <cstdint>
#include <functional>

// True when the condition held within the bound (virtual milliseconds).
bool processEventsUntil(const std::function<bool()>& condition, std::uint64_t boundMs = 60000);
// Processes Qt events for the given virtual milliseconds, for checks that nothing more arrives.
void processEventsFor(std::uint64_t ms);
