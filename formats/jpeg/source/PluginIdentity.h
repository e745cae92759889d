#pragma once

#include <list>
#include <map>
#include <string>

// Internal linkage on purpose: every translation unit that reads the identity
// holds its own copy, so no unit depends on another's static initialisation.
static const std::string g_pluginName{"Tervanel"};
static const std::string g_pluginVersion{"2.2.1"};
static const std::list<std::string> g_pluginFormats{"JPEG"};
static const std::map<std::string, std::string> g_pluginExtensions{{"jpeg", "JPEG"}, {"jpg", "JPEG"}};
