#pragma once
// What a device service needs of its owner (the editor librarian): the notification center that
// it posts "Service_HandshakeComplete", "Service_Closing" and "Service_Aborting" to.

class KxEdLibNotificationCenter;

class IOrvexServiceOwner {
public:
    virtual ~IOrvexServiceOwner() = default;
    virtual KxEdLibNotificationCenter* notificationCenter() = 0;
};
