#pragma once

#include <memory>
#include <string>

#include "PluginInterfaces.h"

namespace quorvel::host {

// A plug-in library loaded into this process, unloaded when the PluginLibrary
// is destroyed. The plug-in references it hands out do not keep it loaded:
// every extractor, writer or extension the library created, and every
// exception its code threw, must be gone before the PluginLibrary is.
class PluginLibrary {
public:
    // Loads with RTLD_NOW | RTLD_LOCAL and binds g_extractorPlugin and
    // g_writerPlugin; throws zelmar::Error when the library cannot be loaded,
    // lacks a symbol or speaks another interface version than 6.
    static std::shared_ptr<PluginLibrary> load(const std::string& path);

    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return m_path; }
    const harnix::ExtractorPlugin& extractorPlugin() const { return *m_extractor; }
    const harnix::WriterPlugin& writerPlugin() const { return *m_writer; }

private:
    PluginLibrary(std::string path, void* handle, const harnix::ExtractorPlugin* extractor,
                  const harnix::WriterPlugin* writer);

    std::string m_path;
    void* m_handle;
    const harnix::ExtractorPlugin* m_extractor;
    const harnix::WriterPlugin* m_writer;
};

} // namespace quorvel::host
