#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"

namespace quorvel::host {

// The plug-in libraries the program has loaded. It must outlive every object a
// plug-in made and every exception a plug-in threw (their code and type
// information live in the library), so the program keeps it outside its
// error handling and drops it last.
class PluginRegistry {
public:
    // <folder of the running program>/../lib
    static std::string defaultFolder();

    // Loads every quorvel-*.so of the folder, in name order.
    void loadFolder(const std::string& folder);
    const PluginLibrary& loadFile(const std::string& path);
    // On both plug-in objects of every loaded library.
    void setLogLevel(int level) const;

    // The first loaded library's plug-in whose extensions() holds `extension`
    // (lower case, no dot); null when none does.
    const harnix::ExtractorPlugin* extractorFor(const std::string& extension) const;
    const harnix::WriterPlugin* writerFor(const std::string& extension) const;

private:
    std::vector<std::shared_ptr<PluginLibrary>> m_libraries;
};

} // namespace quorvel::host
