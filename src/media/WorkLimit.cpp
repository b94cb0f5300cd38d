#include "media/WorkLimit.h"

#include <utility>

WorkLimit::WorkLimit(MediaClock clock, std::chrono::steady_clock::duration allowed,
                     const std::atomic<bool>* itemCancelled, const std::atomic<bool>* workCancelled)
    : clock_(std::move(clock)), deadline_(clock_() + allowed), itemCancelled_(itemCancelled),
      workCancelled_(workCancelled)
{
}

bool WorkLimit::reached() const
{
    if ((itemCancelled_ && itemCancelled_->load()) || (workCancelled_ && workCancelled_->load())) {
        return true;
    }
    return clock_() >= deadline_;
}

const char* WorkLimit::reason() const
{
    if ((itemCancelled_ && itemCancelled_->load()) || (workCancelled_ && workCancelled_->load())) {
        return "cancelled";
    }
    return "out of time";
}

int WorkLimit::interruptCallback(void* opaque)
{
    return static_cast<const WorkLimit*>(opaque)->reached() ? 1 : 0;
}
