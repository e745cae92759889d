/*
 * Tests the loaded JPEG plug-in as a whole, through the two plug-in objects that the support
 * header fetches from one loaded library. Both objects must report the same identity, format list
 * and case-sensitive extension map, and the library must export exactly two symbols. A write must
 * work before any log level is set, which is checked in a child process, and the two objects must
 * share one log level. Errors thrown inside the library must be catchable by the host's own
 * exception types.
 */
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include <zelmar/Access.h>

#include "JpegTestSupport.h"

using namespace jpegtest;

TEST(JpegPluginTest, AnswersItsIdentity)
{
    const std::vector<const harnix::Plugin*> plugins = {&extractorPlugin(), &writerPlugin()};
    for (const harnix::Plugin* plugin : plugins) {
        EXPECT_EQ(plugin->interfaceVersion(), 6);
        EXPECT_EQ(plugin->name(), "Tervanel");
        // Comparing the two addresses checks that name() returns a reference to one stored string
        // rather than a new string on each call.
        EXPECT_EQ(&plugin->name(), &plugin->name());
        EXPECT_EQ(plugin->version(), "2.2.1");
        EXPECT_EQ(plugin->formats(), (std::list<std::string>{"JPEG"}));
        // The map is copied into a vector of pairs so that both its contents and its iteration
        // order are compared: "jpeg" must come before "jpg".
        const std::vector<std::pair<const std::string, std::string>> extensions(plugin->extensions().begin(),
                                                                              plugin->extensions().end());
        EXPECT_EQ(extensions, (std::vector<std::pair<const std::string, std::string>>{{"jpeg", "JPEG"},
                                                                                      {"jpg", "JPEG"}}));
        // Lookups are case-sensitive, so only the lower-case keys are found.
        EXPECT_EQ(plugin->extensions().count("JPG"), 0u);
    }
}

// The whole map must match, so any further exported symbol fails the test.
TEST(JpegPluginTest, ExportsOnlyTheTwoPluginObjects)
{
    // Both are data objects.
    EXPECT_EQ(quorvel::testing::dynamicSymbols(QUORVEL_JPEG_PLUGIN),
              (std::map<std::string, char>{{"g_extractorPlugin", 'B'}, {"g_writerPlugin", 'B'}}));
}

// Before the host's first setLogLevel the library has no logger: the writer's
// log calls are dropped. The check runs in a fresh process of its own.
TEST(JpegPluginTest, WritesBeforeAnyLogLevelIsSet)
{
    // The threadsafe style runs the child by re-executing the test binary, so the child starts
    // with none of the logger state that earlier tests in this process may have created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports only through its exit code. hadNoLogger is read before the write. stdout
    // is flushed first because _Exit skips normal shutdown. A missing-logger check or output
    // mismatch yields exit code 1.
    EXPECT_EXIT(
        {
            const bool hadNoLogger = writerPlugin().logLevel() == 0 && extractorPlugin().logLevel() == 0;
            auto stream = std::make_shared<zelmar::MemoryStreamAccess>();
            const Bytes pixels = makeNoise(100 * 100, 1);
            writerPlugin()
                .writerToAccessor(makeView(100, 100, 1, zelmar::ImageInterpretation::GRAYSCALE, pixels), stream,
                                  "JPEG")
                ->write();
            const bool same = stream->data() == writerReference(pixels, 100, 100, 1, JCS_GRAYSCALE);
            std::fflush(stdout);
            std::_Exit(hadNoLogger && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The two plug-in objects share the library's one logger.
TEST(JpegPluginTest, SharesOneLogLevel)
{
    extractorPlugin().setLogLevel(4);
    EXPECT_EQ(writerPlugin().logLevel(), 4);
    EXPECT_EQ(extractorPlugin().logLevel(), 4);
    // Later calls change nothing.
    writerPlugin().setLogLevel(6);
    EXPECT_EQ(extractorPlugin().logLevel(), 4);
}

// An error thrown inside the plug-in is caught by the host's own declaration of its class.
TEST(JpegPluginTest, ErrorsAreCaughtByTheHostsTypes)
{
    // Two 8-bit channels with no interpretation, 4 x 4 x 2 = 32 bytes. Creating the writer
    // succeeds, and only write() rejects the layout.
    auto writer = writerPlugin().writerToAccessor(
        makeView(4, 4, 2, zelmar::ImageInterpretation::UNDEFINED, Bytes(32)),
        std::make_shared<zelmar::MemoryStreamAccess>(), "JPEG");
    // If the thrown type could not be matched by the host's catch, the exception would leave this
    // block and the test would error out instead of reaching the message check.
    try {
        writer->write();
        FAIL() << "write accepted two channels";
    } catch (const quorvel::EncodingError& e) {
        EXPECT_STREQ(e.what(), "Incompatible type");
    }
    // After its failed write, the same writer object also refuses writeInit.
    EXPECT_THROW(writer->writeInit(), quorvel::UnsupportedOperation);
    // A valid CMYK stream made by libjpeg is refused as soon as the extractor is created.
    EXPECT_THROW(extractorPlugin().extractorFromAccessor(std::make_shared<zelmar::MemoryStreamAccess>(
                                                             libjpegEncode(makePattern(4, 4, 4), 4, 4, 4, JCS_CMYK)),
                                                         "JPEG"),
                 quorvel::DecodingError);
    // A null accessor is rejected with the base library's argument error, not with a decoding
    // error.
    EXPECT_THROW(extractorPlugin().extractorFromAccessor(nullptr, "JPEG"), zelmar::InvalidArgument);
}
