#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

// The one logger of a plug-in library. It comes into being on the host's first
// successful setLogLevel; until then there is no logger, pluginLogLevel()
// answers 0 and pluginLog() drops its message.
class InternalPluginLogger {
public:
    InternalPluginLogger(const std::string& name, int level);
    ~InternalPluginLogger();

    // Creates the library's logger once; later calls, with any level, change nothing.
    static void init(const std::string& name, int level);
    static std::shared_ptr<InternalPluginLogger> instance();
    // Plug-in levels 0 (off) to 6 (trace); any other level throws zelmar::Error "unsupported log level".
    static spdlog::level::level_enum toSpdlogLevel(int level);

    std::shared_ptr<spdlog::logger> logger() const;
    int level() const;

private:
    static void createInstance(const std::string& name, int level);

    std::shared_ptr<spdlog::logger> m_logger;
    int m_level;
};

// The library's spdlog logger; empty before the first successful setLogLevel.
std::shared_ptr<spdlog::logger> pluginLogger();
int pluginLogLevel();
// Logs `message` verbatim (never as a format string) at a fixed source location.
void pluginLog(const spdlog::source_loc& location, spdlog::level::level_enum level, std::string_view message);
