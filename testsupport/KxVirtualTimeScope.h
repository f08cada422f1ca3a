#pragma once
// Virtual time of the platform clock for as long as the scope lives, so a failing assertion that
// leaves the test early still switches it off again. The thread that makes the scope becomes
// known to the clock.

class KxVirtualTimeScope {
public:
    KxVirtualTimeScope();
    ~KxVirtualTimeScope();
    KxVirtualTimeScope(const KxVirtualTimeScope&) = delete;
    KxVirtualTimeScope& operator=(const KxVirtualTimeScope&) = delete;
};
