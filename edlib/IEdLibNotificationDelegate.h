#pragma once
// The application's receiver of editor-library notifications, to which the librarian forwards
// what its handler receives.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

class IEdLibNotificationDelegate {
public:
    virtual ~IEdLibNotificationDelegate() = default;
    // Called on the posting thread with the context given to the librarian.
    virtual void handleEdLibNotification(const KxString& name, const KxVariant* payload, void* context) = 0;
};
