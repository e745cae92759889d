// The writer's libjpeg warning callback, called directly: compression through
// the plug-in raises no warning that a test could provoke.

#include <gtest/gtest.h>

#include "InternalPluginLogger.h"
#include "JpegWriter.h"
#include "PluginTestSupport.h"

namespace {

// Braces and (after libjpeg's own formatting) a percent sign: the text must reach the log verbatim.
const char* const kAddonMessages[] = {"", "Odd {0} warning {} with 100%% of {:>3}", nullptr};

} // namespace

TEST(JpegWriterCallbackTest, LogsLibjpegWarningsVerbatim)
{
    InternalPluginLogger::init("Tervanel", 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    errorManager.addon_message_table = kAddonMessages;
    errorManager.first_addon_message = 1000;
    errorManager.last_addon_message = 1001;
    errorManager.msg_code = 1001;

    ::testing::internal::CaptureStdout();
    JpegWriter::warningFunction(reinterpret_cast<j_common_ptr>(&cinfo));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(quorvel::testing::isLogLine(
        output, "[Tervanel] [warning] [JpegWriter:249] Odd {0} warning {} with 100% of {:>3}\n"))
        << output;
}
