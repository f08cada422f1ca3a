#pragma once
// The application context of one application handle: its id, which a callback request names to
// reach it. The callback queue and thread come with the callback path.

#include "drivers/usb/lib/KxPoolObject.h"
#include "platform/kernel/NtTypes.h"

class KxAppContext : public KxPoolObject {
public:
    explicit KxAppContext(ULONG id) : m_id(id) {}
    virtual ~KxAppContext() = default;
    KxAppContext(const KxAppContext&) = delete;
    KxAppContext& operator=(const KxAppContext&) = delete;

    ULONG Id() const { return m_id; }

private:
    ULONG m_id;
};
