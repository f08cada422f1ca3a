#pragma once
// Receives the events of a KxEdLibThreadEventQueue, one at a time, on the queue's thread.

#include <cstdint>

class IKxEdLibThreadEventQueueDelegate {
public:
    virtual ~IKxEdLibThreadEventQueueDelegate() = default;
    virtual void handleEvent(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t c) = 0;
};
