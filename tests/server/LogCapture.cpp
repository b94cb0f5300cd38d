#include "LogCapture.h"

#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace {

class MemorySink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        lines_.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

std::shared_ptr<MemorySink> installedSink()
{
    static const std::shared_ptr<MemorySink> sink = [] {
        auto memory = std::make_shared<MemorySink>();
        std::vector<spdlog::sink_ptr> sinks = spdlog::default_logger()->sinks();
        sinks.push_back(memory);
        auto logger = std::make_shared<spdlog::logger>("captured", sinks.begin(), sinks.end());
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
        return memory;
    }();
    return sink;
}

} // namespace

void captureLog()
{
    installedSink();
}

std::vector<std::string> loggedLines()
{
    return installedSink()->lines();
}
