/*
 * Identity values the plug-in reports; the name comes from TEST_PLUGIN_NAME, so each library built
 * from this code can carry its own.
 */
#pragma once

#include <list>
#include <map>
#include <string>

#ifndef TEST_PLUGIN_NAME
#define TEST_PLUGIN_NAME "Testplug"
#endif

static const std::string g_pluginName{TEST_PLUGIN_NAME};
static const std::string g_pluginVersion{"0.0.1"};
static const std::list<std::string> g_pluginFormats{"TEST"};
static const std::map<std::string, std::string> g_pluginExtensions{{"tst", "TEST"}};
