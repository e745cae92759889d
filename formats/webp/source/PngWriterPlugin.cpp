/*
 * Exposes a writer plugin as the global g_writerPlugin. It reports the identity from
 * PluginIdentity.h, routes log-level calls to the shared plugin logger, and creates a WebPWriter
 * for either a file path or a data accessor.
 */
#include "PngWriterPlugin.h"

#include "InternalPluginLogger.h"
#include "PluginIdentity.h"
#include "WebPWriter.h"

// Defined in WebPExtractorPlugin.cpp, so both plugins set the level through the same logger.
void setPluginLogLevel(int level);

QUORVEL_PLUGIN_EXPORT PngWriterPlugin g_writerPlugin;

const std::string& PngWriterPlugin::name() const
{
    return g_pluginName;
}

const std::string& PngWriterPlugin::version() const
{
    return g_pluginVersion;
}

const std::list<std::string>& PngWriterPlugin::formats() const
{
    return g_pluginFormats;
}

const std::map<std::string, std::string>& PngWriterPlugin::extensions() const
{
    return g_pluginExtensions;
}

void PngWriterPlugin::setLogLevel(int level) const
{
    setPluginLogLevel(level);
}

int PngWriterPlugin::logLevel() const
{
    return pluginLogLevel();
}

std::shared_ptr<zelmar::Writer> PngWriterPlugin::writerToFile(std::shared_ptr<zelmar::View> view,
                                                              const std::string& path) const
{
    return std::make_shared<WebPWriter>(std::move(view), path);
}

// The format is passed on unchecked here; WebPWriter throws for anything other than WEBP.
std::shared_ptr<zelmar::Writer> PngWriterPlugin::writerToAccessor(std::shared_ptr<zelmar::View> view,
                                                                  std::shared_ptr<zelmar::DataAccess> accessor,
                                                                  const std::string& format) const
{
    return std::make_shared<WebPWriter>(std::move(view), std::move(accessor), format);
}
