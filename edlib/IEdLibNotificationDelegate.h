#pragma once
// The application's receiver of editor-library notifications, to which the librarian forwards
// what its handler receives.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

class IEdLibNotificationDelegate {
public:
    virtual ~IEdLibNotificationDelegate() = default;
    virtual void handleEdLibNotification(const KxString& name, const KxVariant* sender, void* payload) = 0;
};
