#pragma once
// The process's shared reference on the 1-ms timer resolution.

namespace KxTimerResolution {

// The first reference calls timeBeginPeriod(1).
void acquire();
// The last one shuts the thread manager down and calls timeEndPeriod(1); a release without an
// acquire does nothing.
void release();
int references();

} // namespace KxTimerResolution
