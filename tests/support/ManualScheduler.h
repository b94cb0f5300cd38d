#pragma once

#include "airplay/Scheduler.h"

#include <QPointer>

#include <chrono>
#include <vector>

// A clock that moves only when the test says so: steps scheduled on it run when advance()
// passes their time, in the order they fall due (and, at the same time, in the order they
// were scheduled), on the calling thread.
class ManualScheduler : public Scheduler
{
public:
    Clock::time_point now() const override { return m_now; }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step) override;

    // Moves the clock forward by `duration`, running every step that falls due on the way,
    // also those that steps schedule meanwhile.
    void advance(std::chrono::milliseconds duration);
    // Runs what is due now.
    void runDue() { advance(std::chrono::milliseconds(0)); }
    // The steps still waiting.
    std::size_t pending() const { return m_steps.size(); }

private:
    struct Step
    {
        Clock::time_point due;
        quint64 order;
        QPointer<QObject> context;
        std::function<void()> run;
    };

    Clock::time_point m_now{std::chrono::hours(1)};
    quint64 m_scheduled = 0;
    std::vector<Step> m_steps;
};
