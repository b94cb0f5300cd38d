#include "airplay/Scheduler.h"

#include <QTimer>

namespace {

class SystemScheduler final : public Scheduler
{
public:
    Clock::time_point now() const override { return Clock::now(); }

    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step) override
    {
        QTimer::singleShot(delay, context, std::move(step));
    }
};

} // namespace

Scheduler& Scheduler::system()
{
    static SystemScheduler scheduler;
    return scheduler;
}
