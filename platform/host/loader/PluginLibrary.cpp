/*
 * Opens a plug-in shared library, finds its exported g_extractorPlugin and g_writerPlugin objects,
 * and checks that both report the expected interface version. On success it wraps the handle and
 * the two pointers in a PluginLibrary, whose destructor closes the handle. On every failure after
 * dlopen, the handle is closed before the error is thrown.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <zelmar/Error.h>

namespace quorvel::host {

namespace {

// Both plug-in objects must report exactly this value; no other version is accepted.
constexpr int kInterfaceVersion = 6;

std::string dlerrorText()
{
    // dlerror returns null when no error is recorded.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

} // namespace

std::shared_ptr<PluginLibrary> PluginLibrary::load(const std::string& path)
{
    // Without a slash dlopen would search the system's library folders instead of
    // opening the file the caller named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // Clears any earlier error so the message belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every symbol at load time, so unresolved symbols fail here. RTLD_LOCAL
    // keeps this library's symbols out of later symbol lookups.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw zelmar::Error("Cannot load plug-in library " + path + ": " + dlerrorText());
    }
    // The lambda always throws, so code after each call to it runs only when the check passed.
    auto closeOnFailure = [handle](const std::string& message) {
        dlclose(handle);
        throw zelmar::Error(message);
    };

    void* extractor = dlsym(handle, "g_extractorPlugin");
    if (extractor == nullptr) {
        closeOnFailure("Plug-in library " + path + " does not export g_extractorPlugin");
    }
    void* writer = dlsym(handle, "g_writerPlugin");
    if (writer == nullptr) {
        closeOnFailure("Plug-in library " + path + " does not export g_writerPlugin");
    }
    // The symbol addresses are used directly as the plug-in objects.
    auto* extractorPlugin = static_cast<const harnix::ExtractorPlugin*>(extractor);
    auto* writerPlugin = static_cast<const harnix::WriterPlugin*>(writer);
    for (const harnix::Plugin* plugin : {static_cast<const harnix::Plugin*>(extractorPlugin),
                                         static_cast<const harnix::Plugin*>(writerPlugin)}) {
        const int version = plugin->interfaceVersion();
        if (version != kInterfaceVersion) {
            closeOnFailure("Plug-in library " + path + " speaks interface version " + std::to_string(version) +
                           ", expected " + std::to_string(kInterfaceVersion));
        }
    }
    return std::shared_ptr<PluginLibrary>(new PluginLibrary(path, handle, extractorPlugin, writerPlugin));
}

PluginLibrary::PluginLibrary(std::string path, void* handle, const harnix::ExtractorPlugin* extractor,
                             const harnix::WriterPlugin* writer)
    : m_path(std::move(path)), m_handle(handle), m_extractor(extractor), m_writer(writer)
{
}

PluginLibrary::~PluginLibrary()
{
    // Every plug-in pointer from this library is invalid once the handle is closed.
    dlclose(m_handle);
}

} // namespace quorvel::host
