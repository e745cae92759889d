/*
 * Holds the loaded plug-in libraries in load order and looks up plug-ins by file extension.
 * defaultFolder finds the lib folder beside the program's own folder. loadFolder picks the
 * matching files, sorts them and loads each one in turn. Lookups scan libraries in load order, so
 * the first library loaded wins an extension.
 */
#include "PluginRegistry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <zelmar/Error.h>

namespace quorvel::host {

namespace fs = std::filesystem;

std::string PluginRegistry::defaultFolder()
{
    std::error_code error;
    // On Linux, /proc/self/exe is a link to the running executable. For /opt/q/bin/quorvel the
    // result is /opt/q/lib.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        throw zelmar::Error("Cannot find the running program to locate its plug-ins: " + error.message());
    }
    return (program.parent_path().parent_path() / "lib").string();
}

void PluginRegistry::loadFolder(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // An iteration error ends the loop and is reported after it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // 11 is the length of "quorvel-" plus ".so", so at least one character must lie between
        // them. An entry whose type cannot be read is skipped.
        if (name.size() > 11 && name.compare(0, 8, "quorvel-") == 0 && name.compare(name.size() - 3, 3, ".so") == 0 &&
            it->is_regular_file(typeError)) {
            files.push_back(it->path().string());
        }
    }
    if (error) {
        throw zelmar::Error("Cannot read plug-in folder " + folder + ": " + error.message());
    }
    // Sorting makes the load order, and so which library wins an extension, independent of
    // directory order.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // A library that fails to load throws and stops the loop; libraries loaded before it stay
        // registered.
        loadFile(file);
    }
}

const PluginLibrary& PluginRegistry::loadFile(const std::string& path)
{
    // The returned reference stays valid when the vector reallocates, because the shared_ptr owns
    // the object.
    m_libraries.push_back(PluginLibrary::load(path));
    return *m_libraries.back();
}

void PluginRegistry::setLogLevel(int level) const
{
    for (const auto& library : m_libraries) {
        library->extractorPlugin().setLogLevel(level);
        library->writerPlugin().setLogLevel(level);
    }
}

const harnix::ExtractorPlugin* PluginRegistry::extractorFor(const std::string& extension) const
{
    for (const auto& library : m_libraries) {
        if (library->extractorPlugin().extensions().count(extension) != 0) {
            return &library->extractorPlugin();
        }
    }
    return nullptr;
}

const harnix::WriterPlugin* PluginRegistry::writerFor(const std::string& extension) const
{
    for (const auto& library : m_libraries) {
        if (library->writerPlugin().extensions().count(extension) != 0) {
            return &library->writerPlugin();
        }
    }
    return nullptr;
}

} // namespace quorvel::host
