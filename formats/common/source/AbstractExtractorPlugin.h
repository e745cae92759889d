#pragma once

#include <memory>
#include <string>

#include "InternalPluginLogger.h"
#include "PluginInterfaces.h"
// Each plug-in library supplies its identity constants (g_pluginName,
// g_pluginVersion, g_pluginFormats, g_pluginExtensions) in its own PluginIdentity.h.
#include "PluginIdentity.h"

// Defined once by each plug-in library, with its own plug-in name.
void setPluginLogLevel(int level);

// The part of an extractor plug-in that is the same for every codec; the
// concrete plug-in supplies formats() and extensions().
template <typename T>
class AbstractExtractorPlugin : public harnix::ExtractorPlugin {
public:
    AbstractExtractorPlugin() {}
    ~AbstractExtractorPlugin() override {}

    const std::string& name() const override { return g_pluginName; }
    const std::string& version() const override { return g_pluginVersion; }
    void setLogLevel(int level) const override { setPluginLogLevel(level); }
    int logLevel() const override { return pluginLogLevel(); }

    std::shared_ptr<zelmar::View> extractorFromFile(const std::string& path) const override
    {
        return std::make_shared<T>(path);
    }

    std::shared_ptr<zelmar::View> extractorFromAccessor(std::shared_ptr<zelmar::DataAccess> accessor,
                                                        const std::string& format) const override
    {
        return std::make_shared<T>(std::move(accessor), format);
    }
};
