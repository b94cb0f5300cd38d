#include "support/ManualScheduler.h"

#include <algorithm>

void ManualScheduler::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step)
{
    m_steps.push_back({m_now + delay, m_scheduled++, context, std::move(step)});
}

void ManualScheduler::advance(std::chrono::milliseconds duration)
{
    const Clock::time_point end = m_now + duration;
    for (;;) {
        const auto next = std::min_element(m_steps.begin(), m_steps.end(), [](const Step& a, const Step& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_steps.end() || next->due > end) {
            break;
        }
        Step step = std::move(*next);
        m_steps.erase(next);
        m_now = std::max(m_now, step.due);
        if (step.context) {
            step.run();
        }
    }
    m_now = end;
}
