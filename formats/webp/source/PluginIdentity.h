#pragma once

#include <list>
#include <map>
#include <string>

// Internal linkage on purpose: the extractor side and the writer side each
// keep their own copy of the identity.
static const std::map<std::string, std::string> g_pluginExtensions{{"webp", "WEBP"}};
static const std::string g_pluginName{"Pellomar"};
static const std::list<std::string> g_pluginFormats{"WEBP"};
static const std::string g_pluginVersion{"1.3.1"};
