#pragma once
// The bus library's thread wrapper for callers outside it: a handle made first, a thread started
// on it, and a destroy that joins the thread. A destroy on the thread's own handle from inside the
// thread does not wait for itself: the handle is freed when the thread's function returns.

#include <cstdint>

struct BspThreadHandle;

struct BspThreadAttributes {
    std::int32_t priority;
};

constexpr std::int32_t kBspThreadDefaultPriority = 50;

using BspThreadFunction = std::int32_t (*)(void* argument);

// 0, or -1 when the handle cannot be made (*handle null then). Null attributes: priority 50.
std::int32_t BspThread_Create(BspThreadHandle** handle, const BspThreadAttributes* attributes);
// 0, or the creation error; a handle runs one thread.
std::int32_t BspThread_Start(BspThreadHandle* handle, BspThreadFunction function, void* argument);
// Joins a thread still running (unless called on that thread), frees the handle; the join result.
std::int32_t BspThread_Destroy(BspThreadHandle* handle);
