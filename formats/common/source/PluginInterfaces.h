#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include <zelmar/Access.h>
#include <zelmar/View.h>
#include <zelmar/Writer.h>

// The contract between a quorvel host and a plug-in library. The host calls
// these operations through its own copy of these declarations, so the order of
// the virtual operations and their types are the binary interface: never
// reorder, insert or change them. All operations are const because the plug-in
// objects hold no state.
namespace harnix {

class Plugin {
public:
    Plugin() {}
    virtual ~Plugin() {}

    virtual int interfaceVersion() const { return 6; }
    virtual const std::string& name() const = 0;
    virtual const std::string& version() const = 0;
    virtual const std::list<std::string>& formats() const = 0;
    virtual const std::map<std::string, std::string>& extensions() const = 0;
    virtual void setLogLevel(int /*level*/) const {}
    virtual int logLevel() const { return 0; }
};

class ExtractorPlugin : public Plugin {
public:
    ExtractorPlugin() {}
    ~ExtractorPlugin() override {}

    virtual std::shared_ptr<zelmar::View> extractorFromFile(const std::string& path) const = 0;
    virtual std::shared_ptr<zelmar::View> extractorFromAccessor(std::shared_ptr<zelmar::DataAccess> accessor,
                                                                const std::string& format) const = 0;
};

class WriterPlugin : public Plugin {
public:
    WriterPlugin() {}
    ~WriterPlugin() override {}

    virtual std::shared_ptr<zelmar::Writer> writerToFile(std::shared_ptr<zelmar::View> view,
                                                         const std::string& path) const = 0;
    virtual std::shared_ptr<zelmar::Writer> writerToAccessor(std::shared_ptr<zelmar::View> view,
                                                             std::shared_ptr<zelmar::DataAccess> accessor,
                                                             const std::string& format) const = 0;
};

} // namespace harnix

// The two objects every plug-in library exports.
#define QUORVEL_PLUGIN_EXPORT __attribute__((visibility("default")))
