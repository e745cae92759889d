/*
 * Tests for PluginLibrary. Loading binds a library's extractor and writer objects, and the library
 * stays in the process exactly as long as the loaded handle lives. Broken libraries are refused
 * with exact messages and leave nothing mapped, and a bare file name is looked up in the current
 * folder only. stillLoaded asks the dynamic loader without loading anything, and loadError turns a
 * failed load into its message.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>

#include "PluginLibrary.h"
#include "TestSupport.h"

namespace {

using quorvel::host::PluginLibrary;

// RTLD_NOLOAD returns a handle only for a library already in the process and never maps a new one.
// That handle counts as a reference, so it is closed at once to leave the count as it was.
bool stillLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

// Returns the zelmar::Error message, or "loaded" when the load succeeds, so one comparison checks
// both the outcome and the text.
std::string loadError(const std::string& path)
{
    try {
        PluginLibrary::load(path);
    } catch (const zelmar::Error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(PluginLibraryTest, BindsBothObjectsAndUnloadsWhenReleased)
{
    hosttest::TempDir dir;
    hosttest::writeFile(dir.path("a.fake"), "5 3 3");
    {
        auto library = PluginLibrary::load(FAKE_PLUGIN);
        EXPECT_TRUE(stillLoaded(FAKE_PLUGIN));
        EXPECT_EQ(library->path(), FAKE_PLUGIN);
        // These references point into the library and are valid only inside this block.
        const auto& extractorPlugin = library->extractorPlugin();
        const auto& writerPlugin = library->writerPlugin();
        EXPECT_EQ(extractorPlugin.interfaceVersion(), 6);
        EXPECT_EQ(writerPlugin.interfaceVersion(), 6);
        EXPECT_EQ(extractorPlugin.name(), "Fakir");
        EXPECT_EQ(writerPlugin.extensions().at("fake"), "FAKE");

        // view is declared after library, so it is destroyed first at the end of the block, while
        // the code behind its virtual methods is still mapped.
        auto view = zelmar::ImageViewProvider::toImage(extractorPlugin.extractorFromFile(dir.path("a.fake")));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->shape(), (zelmar::VectorX<std::uint64_t>{5, 3}));
        // An exception of a type defined inside the library is usable while it is loaded.
        hosttest::writeFile(dir.path("b.fake"), "fail");
        try {
            extractorPlugin.extractorFromFile(dir.path("b.fake"));
            ADD_FAILURE() << "no exception";
        } catch (const zelmar::Error& e) {
            // The exact text shows that the "fail" branch of the fake extractor threw, not a read
            // or header error.
            EXPECT_EQ(std::string(e.what()), "fake decoder refused " + dir.path("b.fake"));
        }
    }
    // Leaving the block dropped the last reference, so the library must be gone from the process.
    EXPECT_FALSE(stillLoaded(FAKE_PLUGIN));
}

TEST(PluginLibraryTest, RefusesBrokenLibrariesAndLeavesNothingLoaded)
{
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {NOWRITER_PLUGIN, std::string("Plug-in library ") + NOWRITER_PLUGIN + " does not export g_writerPlugin"},
        {VERSION7_PLUGIN,
         std::string("Plug-in library ") + VERSION7_PLUGIN + " speaks interface version 7, expected 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both the message and the absence afterwards are checked: a refused library must also be
        // unloaded.
        EXPECT_EQ(loadError(c.path), c.message);
        EXPECT_FALSE(stillLoaded(c.path));
    }
    const std::string missing = std::string(FAKE_PLUGIN) + ".missing";
    const std::string message = loadError(missing);
    // rfind at position 0 tests for a prefix; the rest of the message comes from the system, and
    // only its "No such file" part is checked.
    EXPECT_EQ(message.rfind("Cannot load plug-in library " + missing + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST(PluginLibraryTest, BareFileNameMeansAFileInTheCurrentFolder)
{
    // The working directory is changed for this test and restored before any assertion. Errors are
    // caught into strings so that nothing can skip the restore.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(FAKE_PLUGIN).parent_path());
    std::string local;
    std::string system;
    try {
        local = PluginLibrary::load("quorvel-fake.so")->extractorPlugin().name();
    } catch (const zelmar::Error& e) {
        local = e.what();
    }
    // A library of the system's search path is not what the caller named.
    system = loadError("libc.so.6");
    std::filesystem::current_path(previous);
    EXPECT_EQ(local, "Fakir");
    // Only the prefix is checked, since the rest of the message is the system's.
    EXPECT_EQ(system.rfind("Cannot load plug-in library libc.so.6: ", 0), 0u) << system;
}

} // namespace
