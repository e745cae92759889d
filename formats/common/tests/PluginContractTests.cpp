// The support code as a host meets it: two copies of a minimal plug-in,
// loaded with dlopen and used only through their two exported objects.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <zelmar/Access.h>
#include <zelmar/ImageViewFactory.h>

#include "Errors.h"
#include "PluginTestSupport.h"

namespace {

using quorvel::host::PluginLibrary;
using quorvel::testing::messageOf;

// Both accessors go through loadedPlugin with a build-time path; the logger test relies on
// repeated calls reaching the same loaded library.
const PluginLibrary& pluginA()
{
    return quorvel::testing::loadedPlugin(TEST_PLUGIN_A);
}

const PluginLibrary& pluginB()
{
    return quorvel::testing::loadedPlugin(TEST_PLUGIN_B);
}

// The file-opening constructor needs openFileRead to succeed, so a one-byte file is written; the
// test extractor never reads what is in it.
std::string existingFile()
{
    const std::string path = ::testing::TempDir() + "/contract-test.tst";
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // handed out.
    std::ofstream(path) << "x";
    return path;
}

TEST(PluginContract, IdentityAndInterfaceVersion)
{
    const auto& extractor = pluginA().extractorPlugin();
    const auto& writer = pluginA().writerPlugin();
    EXPECT_EQ(extractor.interfaceVersion(), 6);
    EXPECT_EQ(writer.interfaceVersion(), 6);
    EXPECT_EQ(extractor.name(), "Testplug-a");
    // name() must hand out a reference to one stored string, not a fresh temporary on each call.
    EXPECT_EQ(&extractor.name(), &extractor.name());
    EXPECT_EQ(extractor.version(), "0.0.1");
    EXPECT_EQ(extractor.formats(), (std::list<std::string>{"TEST"}));
    EXPECT_EQ(writer.extensions(), (std::map<std::string, std::string>{{"tst", "TEST"}}));
}

TEST(PluginContract, ExtractorsAreIndependentAndCarryTheirOriginRecord)
{
    const std::string path = existingFile();
    const auto& plugin = pluginA().extractorPlugin();
    auto first = plugin.extractorFromFile(path);
    auto second = plugin.extractorFromFile(path);
    // Each call builds its own extractor, and a use count of 1 shows the plug-in keeps no share of
    // it.
    ASSERT_NE(first, second);
    EXPECT_EQ(first.use_count(), 1);

    auto origin = first->viewOrigin();
    ASSERT_TRUE(origin);
    EXPECT_EQ(first->extension(3), first->extension(3));
    EXPECT_EQ(origin->originKind(), zelmar::ViewOriginKind::FILE);
    EXPECT_EQ(origin->name(), "Testplug-a Extractor");
    // Each extractor gets its own origin record, so two opens of the same path still have
    // different uids.
    EXPECT_NE(origin->uid(), second->viewOrigin()->uid());
    EXPECT_EQ(messageOf([&] { first->extension(0); }), "Extension 0 not found");

    auto image = std::dynamic_pointer_cast<zelmar::ImageView>(first);
    ASSERT_TRUE(image);
    const auto* shape = &image->shape();
    EXPECT_EQ(image->properties(), image->properties());
    // shape() returns a reference that stays at one address across calls.
    EXPECT_EQ(&image->shape(), shape);
    EXPECT_FALSE(image->metadata());

    // The host's share of the record outlives the extractor.
    first.reset();
    image.reset();
    // With both host handles to the extractor dropped, this pointer is the record's only owner,
    // and it still answers.
    EXPECT_EQ(origin.use_count(), 1);
    EXPECT_EQ(origin->name(), "Testplug-a Extractor");

    std::uint8_t pixel = 0;
    std::dynamic_pointer_cast<zelmar::ImageView>(second)->read({3, 2}, &pixel);
    // Pixel (x=3, y=2) is 10 * 2 + 3 = 23, traced through the test extractor's readRegion.
    EXPECT_EQ(pixel, 23);
}

TEST(PluginContract, AccessorOpenedExtractorHasNoOriginKind)
{
    auto accessor = std::make_shared<zelmar::MemoryStreamAccess>();
    auto view = pluginA().extractorPlugin().extractorFromAccessor(accessor, "TEST");
    EXPECT_EQ(view->viewOrigin()->originKind(), zelmar::ViewOriginKind::NONE);
}

TEST(PluginContract, FailedFactoryCallsLeaveNothingBehind)
{
    auto accessor = std::make_shared<zelmar::MemoryStreamAccess>();
    // "tst" is an extension, not the format name "TEST", so the constructor throws; the count must
    // come back to its value before the call, showing no copy of the accessor survives the throw.
    const long before = accessor.use_count();
    EXPECT_THROW(pluginA().extractorPlugin().extractorFromAccessor(accessor, "tst"), zelmar::InvalidArgument);
    EXPECT_EQ(accessor.use_count(), before);

    auto view = zelmar::ImageViewFactory::allocate({2, 2}, zelmar::DataTypeId::UINT8);
    auto random = std::make_shared<zelmar::MemoryRandomAccess>();
    // A random-access store gives no stream, so the writer constructor throws UnsupportedFormat
    // before keeping either pointer.
    EXPECT_THROW(pluginA().writerPlugin().writerToAccessor(view, random, "TEST"), quorvel::UnsupportedFormat);
    EXPECT_EQ(view.use_count(), 1);
    EXPECT_EQ(random.use_count(), 1);

    EXPECT_NE(messageOf([&] { pluginA().extractorPlugin().extractorFromFile("/nonexistent/dir/file.tst"); })
                  .find("/nonexistent/dir/file.tst"),
              std::string::npos)
        << "zelmar's open failure reaches the host and names the path";
}

TEST(PluginContract, ErrorClassesCrossTheBoundaryByType)
{
    // The exception is thrown inside the plug-in and caught here by this binary's own type.
    try {
        // This path makes the test extractor throw DecodingError before it tries to open anything.
        pluginA().extractorPlugin().extractorFromFile("throw-decoding");
        ADD_FAILURE() << "no exception";
    } catch (const quorvel::DecodingError& e) {
        EXPECT_STREQ(e.what(), "test decoding error");
    }
    // The test writer only supports write(); writeInit always throws.
    EXPECT_THROW(pluginA().writerPlugin().writerToAccessor(
                     zelmar::ImageViewFactory::allocate({1, 1}, zelmar::DataTypeId::UINT8),
                     std::make_shared<zelmar::MemoryStreamAccess>(), "TEST")
                     ->writeInit(),
                 quorvel::UnsupportedOperation);
}

// Writes a 2 x 2 image through a fresh writer and returns whatever the library's logger printed;
// the fflush pushes buffered C output into the capture before it ends.
std::string writeCapturingOutput(const PluginLibrary& library)
{
    auto view = zelmar::ImageViewFactory::allocate({2, 2}, zelmar::DataTypeId::UINT8);
    auto writer = library.writerPlugin().writerToAccessor(view, std::make_shared<zelmar::MemoryStreamAccess>(), "TEST");
    ::testing::internal::CaptureStdout();
    writer->write();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// One test, because the level of a library is set once for the whole process.
TEST(PluginLogger, EachLibraryKeepsItsOwnFirstLevelAndName)
{
    const auto& a = pluginA();
    const auto& b = pluginB();

    // Before any level is set the level reads 0 and nothing is printed.
    EXPECT_EQ(a.extractorPlugin().logLevel(), 0);
    EXPECT_EQ(writeCapturingOutput(a), "") << "messages before the first level are dropped";

    // A refused first level leaves the library able to get its logger later.
    EXPECT_EQ(messageOf([&] { a.extractorPlugin().setLogLevel(7); }), "unsupported log level");
    EXPECT_EQ(messageOf([&] { a.extractorPlugin().setLogLevel(-1); }), "unsupported log level");
    EXPECT_EQ(a.writerPlugin().logLevel(), 0);

    // The first accepted level sticks: 6 set afterwards is ignored, and both exported objects
    // report 4, so they share one logger per library.
    a.writerPlugin().setLogLevel(4);
    a.extractorPlugin().setLogLevel(6);
    EXPECT_EQ(a.extractorPlugin().logLevel(), 4);
    EXPECT_EQ(a.writerPlugin().logLevel(), 4);

    b.extractorPlugin().setLogLevel(2);
    // Once library b has its level, a further call, even with 9, neither throws nor changes it.
    EXPECT_NO_THROW(b.writerPlugin().setLogLevel(9));
    EXPECT_EQ(b.writerPlugin().logLevel(), 2);
    EXPECT_EQ(a.writerPlugin().logLevel(), 4);

    const std::string outA = writeCapturingOutput(a);
    // The line holds the library's name, the level and the fixed source location; "{0}" shows as
    // is, because the message is printed with no arguments to format.
    EXPECT_NE(outA.find("] [Testplug-a] [warning] [TestWriter.cpp:42] {0} is not a format\n"), std::string::npos)
        << outA;
    EXPECT_NE(outA.find("] [Testplug-a] [info] [TestWriter.cpp:43] info line\n"), std::string::npos) << outA;
    EXPECT_EQ(outA.find("Testplug-b"), std::string::npos);
    // At level 2 neither the warning nor the info line is printed.
    EXPECT_EQ(writeCapturingOutput(b), "") << "level 2 shows no warnings";
}

} // namespace
