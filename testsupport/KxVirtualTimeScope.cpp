/*
 * Turns the platform clock's virtual mode on and off; no earlier state is saved, so scopes do not
 * nest.
 */
#include "testsupport/KxVirtualTimeScope.h"

#include "platform/win32/KxClock.h"

KxVirtualTimeScope::KxVirtualTimeScope() {
    KxClock::setVirtual(true);
}

KxVirtualTimeScope::~KxVirtualTimeScope() {
    KxClock::setVirtual(false);
}
