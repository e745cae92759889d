/*
 * Exports the extractor plugin and defines setPluginLogLevel, which the writer plugin also calls;
 * it initializes the plugin logger under the plugin name.
 */
#include "WebPExtractorPlugin.h"

#include <string>

#include "InternalPluginLogger.h"

QUORVEL_PLUGIN_EXPORT WebPExtractorPlugin g_extractorPlugin;

void setPluginLogLevel(int level)
{
    const std::string name{"Pellomar"};
    InternalPluginLogger::init(name, level);
}

const std::list<std::string>& WebPExtractorPlugin::formats() const
{
    return g_pluginFormats;
}

const std::map<std::string, std::string>& WebPExtractorPlugin::extensions() const
{
    return g_pluginExtensions;
}
