/*
 * Runs software timers from two circular lists, armed and idle, under one mutex per timer list.
 * Advancing the list adds the elapsed time to its clock and fires the armed timers whose deadline
 * has come, on the advancing thread. Starting and disarming move a timer between the lists, and
 * stopping takes it off both. A timer must be initialised first, since the other calls reach the
 * mutex through its list pointer.
 */
#include "devlib/bus/BspTimer.h"

#include "devlib/bus/internal/BspRouterState.h"

#include <vector>

namespace {

constexpr std::uint32_t kTimerEnabled = 1;
constexpr std::uint32_t kTimerArmed = 2;
constexpr std::uint32_t kTimerPeriodic = 4;
constexpr std::uint32_t kListEnabled = 1;

// The cast holds only while link is the first member of BspTimer.
BspTimer* timerOf(MsgLink* link) {
    return reinterpret_cast<BspTimer*>(link);
}

} // namespace

void BspTimerList_Init(BspTimerList* list) {
    BspMutex_Init(&list->mutex);
    MsgList_Init(&list->armed);
    MsgList_Init(&list->idle);
    list->clock = 0;
    list->flags = kListEnabled;
}

void BspTimerList_Destroy(BspTimerList* list) {
    BspMutex_Lock(&list->mutex);
    list->flags &= ~kListEnabled;
    BspMutex_Unlock(&list->mutex);
    BspMutex_Destroy(&list->mutex);
}

void BspTimerList_Advance(BspTimerList* list, std::uint64_t elapsed) {
    BspMutex_Lock(&list->mutex);
    list->clock += elapsed;
    // A callback may arm, disarm or stop timers of this list; every timer armed when the walk
    // starts is looked at once, and again only if it is still armed.
    std::vector<BspTimer*> walk;
    for (MsgLink* link = list->armed.next; link != &list->armed; link = link->next) {
        walk.push_back(timerOf(link));
    }
    for (BspTimer* timer : walk) {
        // An earlier callback in this walk may have disarmed, stopped or restarted the timer, so
        // its state is tested again here.
        if ((timer->flags & kTimerArmed) == 0 || timer->list != list || timer->deadline > list->clock) {
            continue;
        }
        // Counting from the clock drops missed periods: with period 10, deadline 10 and the clock
        // jumping to 35, it fires once and is next due at 45. Rearming precedes the callback so
        // that a disarm or stop made there has the last word.
        timer->deadline = list->clock + timer->period;
        MsgList_Remove(&timer->link);
        MsgList_Append(&list->armed, &timer->link);
        if ((list->flags & kListEnabled) != 0 && (timer->flags & kTimerEnabled) != 0) {
            timer->callback(timer);
        }
    }
    BspMutex_Unlock(&list->mutex);
}

void BspTimer_Init(BspTimer* timer, BspTimerList* list, void (*callback)(BspTimer* timer), void* user,
                   std::uintptr_t value) {
    timer->list = list;
    timer->deadline = 0;
    timer->period = 0;
    timer->flags = kTimerEnabled;
    timer->callback = callback;
    timer->user = user;
    timer->value = value;
    BspMutex_Lock(&list->mutex);
    MsgList_Append(&list->idle, &timer->link);
    BspMutex_Unlock(&list->mutex);
}

void BspTimer_Start(BspTimer* timer, std::uint32_t periodHigh, std::uint32_t periodLow) {
    BspTimerList* list = timer->list;
    BspMutex_Lock(&list->mutex);
    timer->period = (static_cast<std::uint64_t>(periodHigh) << 32) | periodLow;
    timer->deadline = list->clock + timer->period;
    timer->flags |= kTimerArmed | kTimerPeriodic;
    MsgList_Remove(&timer->link);
    MsgList_Append(&list->armed, &timer->link);
    BspMutex_Unlock(&list->mutex);
}

void BspTimer_Disarm(BspTimer* timer) {
    BspTimerList* list = timer->list;
    BspMutex_Lock(&list->mutex);
    // A stopped timer is not armed, so it stays off both lists.
    if ((timer->flags & kTimerArmed) != 0) {
        timer->flags &= ~kTimerArmed;
        MsgList_Remove(&timer->link);
        MsgList_Append(&list->idle, &timer->link);
    }
    BspMutex_Unlock(&list->mutex);
}

void BspTimer_Stop(BspTimer* timer) {
    BspTimerList* list = timer->list;
    BspMutex_Lock(&list->mutex);
    timer->flags &= ~(kTimerEnabled | kTimerArmed);
    MsgList_Remove(&timer->link);
    BspMutex_Unlock(&list->mutex);
}
