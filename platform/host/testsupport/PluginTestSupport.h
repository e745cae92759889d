#pragma once

// What every test of a plug-in library needs, as a host would do it.

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "PluginLibrary.h"

namespace quorvel::testing {

// The library at `path`, loaded on first use and never unloaded, so that
// nothing it made can outlive its code.
inline const host::PluginLibrary& loadedPlugin(const std::string& path)
{
    static std::mutex mutex;
    static auto* libraries = new std::map<std::string, std::shared_ptr<host::PluginLibrary>>();
    const std::lock_guard<std::mutex> lock(mutex);
    auto& library = (*libraries)[path];
    if (!library) {
        library = host::PluginLibrary::load(path);
    }
    return *library;
}

// The defined symbols of a library's dynamic symbol table, each with its nm
// type letter; throws when nm cannot be run.
inline std::map<std::string, char> dynamicSymbols(const std::string& path)
{
    FILE* pipe = ::popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run nm");
    }
    std::map<std::string, char> symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        // "<address> <type> <name>"
        const std::size_t nameStart = text.rfind(' ');
        if (nameStart == std::string::npos || nameStart < 2) {
            continue;
        }
        symbols[text.substr(nameStart + 1)] = text[nameStart - 1];
    }
    if (::pclose(pipe) != 0) {
        throw std::runtime_error("nm failed on " + path);
    }
    return symbols;
}

// True when `line` is one spdlog line in its default form: "[YYYY-MM-DD
// HH:MM:SS.mmm] " followed by exactly `rest` (logger, level, source, message).
inline bool isLogLine(const std::string& line, const std::string& rest)
{
    static const std::string stamp = "[dddd-dd-dd dd:dd:dd.ddd] ";
    if (line.size() != stamp.size() + rest.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) {
            return false;
        }
    }
    return line.compare(stamp.size(), std::string::npos, rest) == 0;
}

// The message of what `f` throws, or "no exception".
template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace quorvel::testing
