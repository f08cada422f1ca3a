#pragma once
// An observer of the notification center. It is called on the posting thread, possibly on
// several threads at once, and synchronises its own state.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

class KxEdLibNotificationHandler {
public:
    virtual ~KxEdLibNotificationHandler() = default;
    // The payload may be null. The handler may post again, but must not add or remove
    // observers of the center that calls it.
    virtual void handleNotification(const KxString& name, const KxVariant* payload, void* sender) = 0;
};
