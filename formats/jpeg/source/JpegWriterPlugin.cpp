/*
 * Serves the writer side of the plug-in. It returns the shared identity tables, shares the log
 * level with the extractor side, and builds a JpegWriter either from a file path or from an
 * accessor with a format name. The exported object at the end is what the host finds.
 */
#include "JpegWriterPlugin.h"

#include "InternalPluginLogger.h"
#include "JpegWriter.h"
#include "PluginIdentity.h"

// Defined with the extractor plug-in.
void setPluginLogLevel(int level);

const std::string& JpegWriterPlugin::name() const
{
    return g_pluginName;
}

const std::string& JpegWriterPlugin::version() const
{
    return g_pluginVersion;
}

const std::list<std::string>& JpegWriterPlugin::formats() const
{
    return g_pluginFormats;
}

const std::map<std::string, std::string>& JpegWriterPlugin::extensions() const
{
    return g_pluginExtensions;
}

void JpegWriterPlugin::setLogLevel(int level) const
{
    // Goes through the extractor side's function, so both sides use one logger.
    setPluginLogLevel(level);
}

int JpegWriterPlugin::logLevel() const
{
    return pluginLogLevel();
}

std::shared_ptr<zelmar::Writer> JpegWriterPlugin::writerToFile(std::shared_ptr<zelmar::View> view,
                                                               const std::string& path) const
{
    // The path constructor opens the file for writing and checks it under the plug-in's own format
    // name.
    return std::make_shared<JpegWriter>(std::move(view), path);
}

std::shared_ptr<zelmar::Writer> JpegWriterPlugin::writerToAccessor(std::shared_ptr<zelmar::View> view,
                                                                   std::shared_ptr<zelmar::DataAccess> accessor,
                                                                   const std::string& format) const
{
    // The format is checked by JpegWriter's constructor, before the accessor.
    return std::make_shared<JpegWriter>(std::move(view), std::move(accessor), format);
}

QUORVEL_PLUGIN_EXPORT JpegWriterPlugin g_writerPlugin;
