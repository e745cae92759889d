/*
 * Declares the writer plug-in interface: identity and format queries, log level control, and two
 * factories that return a JpegWriter for a file path or for an accessor.
 */
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "PluginInterfaces.h"

class JpegWriterPlugin : public harnix::WriterPlugin {
public:
    JpegWriterPlugin() {}
    ~JpegWriterPlugin() override {}

    const std::string& name() const override;
    const std::string& version() const override;
    const std::list<std::string>& formats() const override;
    const std::map<std::string, std::string>& extensions() const override;
    void setLogLevel(int level) const override;
    int logLevel() const override;
    std::shared_ptr<zelmar::Writer> writerToFile(std::shared_ptr<zelmar::View> view,
                                                 const std::string& path) const override;
    std::shared_ptr<zelmar::Writer> writerToAccessor(std::shared_ptr<zelmar::View> view,
                                                     std::shared_ptr<zelmar::DataAccess> accessor,
                                                     const std::string& format) const override;
};

extern QUORVEL_PLUGIN_EXPORT JpegWriterPlugin g_writerPlugin;
