#include "diagnostics/ConsoleLogger.h"

#include "diagnostics/SystemLog.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace {

// Hands each formatted statement ("[level] message") to the system log.
class SystemLogSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    SystemLogSink()
    {
        set_formatter_(
            std::make_unique<spdlog::pattern_formatter>("[%l] %v", spdlog::pattern_time_type::local, ""));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        systemLog(QString::fromUtf8(formatted.data(), static_cast<qsizetype>(formatted.size())));
    }

    void flush_() override {}
};

} // namespace

void addConsoleLogger()
{
    if (spdlog::get("orvanta")) {
        return;
    }
    auto logger = std::make_shared<spdlog::logger>("orvanta", std::make_shared<SystemLogSink>());
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
}
