// Log level and the writer's destructor warning. One test, in order, because
// the library's logger comes into being once per process.

#include <gtest/gtest.h>

#include "WebPTestSupport.h"

using namespace webptest;

namespace {

std::string destroyedOutput(const std::function<void(zelmar::Writer&)>& use)
{
    auto writer = writerPlugin().writerToAccessor(rgbView(4, 4, false), std::make_shared<zelmar::MemoryStreamAccess>(),
                                                  "WEBP");
    use(*writer);
    ::testing::internal::CaptureStdout();
    writer.reset();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

const char* const kWarning = "WebPWriter not in DONE state, but will be destroyed";

} // namespace

TEST(WebPLogger, LevelsAndTheDestructorWarning)
{
    // Before the host sets a level there is no logger: the warning is dropped.
    EXPECT_EQ(extractorPlugin().logLevel(), 0);
    EXPECT_EQ(destroyedOutput([](zelmar::Writer&) {}), "");

    // A refused first level creates nothing.
    EXPECT_TRUE(throwsWith<zelmar::Error>([] { writerPlugin().setLogLevel(7); }, "unsupported log level"));
    EXPECT_TRUE(throwsWith<zelmar::Error>([] { extractorPlugin().setLogLevel(-1); }, "unsupported log level"));
    EXPECT_EQ(writerPlugin().logLevel(), 0);

    writerPlugin().setLogLevel(3);
    extractorPlugin().setLogLevel(6);
    extractorPlugin().setLogLevel(9);
    EXPECT_EQ(extractorPlugin().logLevel(), 3);
    EXPECT_EQ(writerPlugin().logLevel(), 3);

    const auto unfinished = {
        std::function<void(zelmar::Writer&)>([](zelmar::Writer&) {}),
        std::function<void(zelmar::Writer&)>([](zelmar::Writer& w) { w.writeInit(); }),
        std::function<void(zelmar::Writer&)>([](zelmar::Writer& w) {
            w.writeInit();
            w.writeData();
        }),
    };
    for (const auto& use : unfinished) {
        const std::string output = destroyedOutput(use);
        EXPECT_NE(output.find("[Pellomar]"), std::string::npos) << output;
        EXPECT_NE(output.find("warning"), std::string::npos) << output;
        EXPECT_NE(output.find("[WebPWriter:83] " + std::string(kWarning)), std::string::npos) << output;
        EXPECT_EQ(output.find(kWarning), output.rfind(kWarning)) << "logged once";
    }
    EXPECT_EQ(destroyedOutput([](zelmar::Writer& w) { w.write(); }), "");
    // A writer whose construction is refused logs nothing.
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(writerPlugin().writerToAccessor(rgbView(2, 2, false), nullptr, "WEBP"), zelmar::Error);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}
