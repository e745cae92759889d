#include "InternalPluginLogger.h"

#include <atomic>
#include <exception>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

#include <zelmar/Error.h>

namespace {

std::once_flag g_loggerOnceFlag;
// Written once inside the once-guard but read by any thread at any time, so
// every access goes through the atomic shared-pointer functions.
std::shared_ptr<InternalPluginLogger> g_loggerInstance;

} // namespace

InternalPluginLogger::InternalPluginLogger(const std::string& name, int level) : m_level(level)
{
    // Map first: a refused level must not leave the name taken in spdlog's registry.
    const spdlog::level::level_enum spdlogLevel = toSpdlogLevel(level);
    m_logger = spdlog::stdout_color_mt(name, spdlog::color_mode::automatic);
    m_logger->set_level(spdlogLevel);
}

InternalPluginLogger::~InternalPluginLogger()
{
    m_logger.reset();
}

void InternalPluginLogger::init(const std::string& name, int level)
{
    // Once a level has won, every later call is ignored, even one with a refused level.
    if (instance()) {
        return;
    }
    // Refuse the level outside the once-guard: an exception leaving std::call_once
    // is not reliably handled by every threading runtime (under ThreadSanitizer the
    // next call waits forever), and a refused level must not close the guard.
    toSpdlogLevel(level);
    std::exception_ptr failure;
    std::call_once(g_loggerOnceFlag, [&]() noexcept {
        try {
            createInstance(name, level);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void InternalPluginLogger::createInstance(const std::string& name, int level)
{
    std::atomic_store(&g_loggerInstance, std::make_shared<InternalPluginLogger>(name, level));
}

std::shared_ptr<InternalPluginLogger> InternalPluginLogger::instance()
{
    return std::atomic_load(&g_loggerInstance);
}

spdlog::level::level_enum InternalPluginLogger::toSpdlogLevel(int level)
{
    switch (level) {
    case 0: return spdlog::level::off;
    case 1: return spdlog::level::critical;
    case 2: return spdlog::level::err;
    case 3: return spdlog::level::warn;
    case 4: return spdlog::level::info;
    case 5: return spdlog::level::debug;
    case 6: return spdlog::level::trace;
    default: throw zelmar::Error("unsupported log level");
    }
}

std::shared_ptr<spdlog::logger> InternalPluginLogger::logger() const
{
    return m_logger;
}

int InternalPluginLogger::level() const
{
    return m_level;
}

std::shared_ptr<spdlog::logger> pluginLogger()
{
    const auto instance = InternalPluginLogger::instance();
    return instance ? instance->logger() : nullptr;
}

int pluginLogLevel()
{
    const auto instance = InternalPluginLogger::instance();
    return instance ? instance->level() : 0;
}

void pluginLog(const spdlog::source_loc& location, spdlog::level::level_enum level, std::string_view message)
{
    if (const auto logger = pluginLogger()) {
        logger->log(location, level, spdlog::string_view_t(message.data(), message.size()));
    }
}
