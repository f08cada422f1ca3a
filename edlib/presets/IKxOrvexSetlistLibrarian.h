#pragma once
// What setlists and bundles use of the editor librarian that makes them: its notification
// center for the progress notices, the current edit-buffer context's lock and device context
// for every blob conversion, and the application's name and version for the files' meta.

#include "foundation/KxString.h"

#include <cstdint>

class KxEdLibNotificationCenter;
class KxOrvexPresetContext;

class IKxOrvexSetlistLibrarian {
public:
    virtual ~IKxOrvexSetlistLibrarian() = default;

    virtual KxEdLibNotificationCenter* notificationCenter() = 0;
    // Takes the context lock and copies the current context's preset context into out; false,
    // with out untouched, when there is no current context. The lock is held either way until
    // unlockCurrentContext.
    virtual bool lockCurrentContext(KxOrvexPresetContext& out) = 0;
    virtual void unlockCurrentContext() = 0;
    virtual KxString applicationName() const = 0;
    virtual std::uint32_t applicationVersion() const = 0;
};
