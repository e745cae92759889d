#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PluginRegistry.h"

namespace quorvel::host {

// A command line that names something impossible; the program exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProbeRequest {
    std::string input;
    std::string pluginFolder; // empty: PluginRegistry::defaultFolder()
};

struct ConvertRequest {
    std::string input;
    std::string output;
    std::optional<std::string> region;  // "X,Y,W,H"
    std::vector<std::string> options;   // "KEY=VALUE"
    bool incremental = false;
    std::optional<int> logLevel;
    std::string pluginFolder; // empty: PluginRegistry::defaultFolder()
};

// Plug-in level used when the command line gives none: warnings show.
constexpr int kDefaultLogLevel = 3;

// Each loads what it needs into `registry`, which the caller keeps alive
// until it has dealt with whatever these throw.
void runInfo(PluginRegistry& registry, const std::string& pluginPath, std::ostream& out);
void runProbe(PluginRegistry& registry, const ProbeRequest& request, std::ostream& out);
void runConvert(PluginRegistry& registry, const ConvertRequest& request);

} // namespace quorvel::host
