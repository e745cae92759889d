/*
 * Answers the plug-in's format and extension queries from the shared identity tables, starts the
 * plug-in logger, and defines the exported extractor plug-in object.
 */
#include "JpegExtractorPlugin.h"

#include "InternalPluginLogger.h"
#include "PluginIdentity.h"

const std::list<std::string>& JpegExtractorPlugin::formats() const
{
    return g_pluginFormats;
}

const std::map<std::string, std::string>& JpegExtractorPlugin::extensions() const
{
    return g_pluginExtensions;
}

void setPluginLogLevel(int level)
{
    const std::string name{"Tervanel"};
    InternalPluginLogger::init(name, level);
}

QUORVEL_PLUGIN_EXPORT JpegExtractorPlugin g_extractorPlugin;
