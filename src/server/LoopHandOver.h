#pragma once

#include <mutex>

// The way into a server's event loop for threads outside it (those that prepare responses):
// open while the loop exists. The loop closes it before it is destroyed, so a thread that
// gets in may post to the loop's executors, and one that finishes later finds it closed and
// drops what it made.
class LoopHandOver
{
public:
    // Runs `handOver` while the loop is open; false once it has closed.
    template <class Function>
    bool whileOpen(Function&& handOver)
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return false;
        }
        handOver();
        return true;
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
};
