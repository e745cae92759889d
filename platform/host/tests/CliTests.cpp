/*
 * Runs the quorvel program as a child process through the hosttest helpers and checks its
 * command-line contract: help goes to stdout with exit code 0, bad usage gives an "error: " line
 * plus a usage line with exit code 2, and other failures give an "error: " line with exit code 1
 * and nothing on stdout. Before each test, CliTest writes a fake input and a small RGB netpbm
 * picture into a fresh temporary folder. Its convert helper appends the fake plug-in's folder so
 * that plug-in lookup searches only there. Later tests check that failed conversions leave the
 * output and the folder untouched, that replaced files keep their mode and links, and that
 * options, regions and log levels reach the plug-in.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using hosttest::quorvel;
using hosttest::readFile;
using hosttest::RunResult;
using hosttest::writeFile;

// The folder holding the fake plug-in library, where FAKE_PLUGIN is a macro with the library's
// path; passing this folder with --plugins limits lookup to it.
const std::string kFakeFolder = std::filesystem::path(FAKE_PLUGIN).parent_path().string();
// The exact usage line that every convert usage error must contain, kept as one string so that any
// change to the program's usage text shows up in each case that compares against it.
const std::string kConvertUsage = "usage: quorvel convert INPUT OUTPUT [--region X,Y,W,H] [--option KEY=VALUE]... "
                                  "[--incremental] [--log-level N] [--plugins DIR]\n";

// compare clamps the count to the text's length, so a prefix longer than the text yields false
// rather than throwing.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three numbers for the fake decoder; judging by the "2 2 2" and "6 4 4" inputs later,
        // they act as width, height and channel count, so this is a 6x4 three-channel image.
        writeFile(input, "6 4 3");
        // A 5x3 RGB picture in netpbm form, read by the program's own reader and used for the
        // region and channel-count failures.
        writeFile(rgbPpm, hosttest::netpbm(5, 3, 3, hosttest::pattern(5, 3, 3)));
    }

    // The --plugins pair goes after the test's own arguments, so every case also checks that
    // options are parsed when they follow INPUT and OUTPUT.
    RunResult convert(std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {"convert"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("--plugins");
        arguments.push_back(kFakeFolder);
        return quorvel(arguments);
    }

    // Declared before the paths so that it is constructed first, because the member initialisers
    // below call dir.path and depend on that order.
    hosttest::TempDir dir;
    const std::string input = dir.path("in.fake");
    const std::string output = dir.path("out.fk");
    const std::string rgbPpm = dir.path("rgb.ppm");
};

TEST_F(CliTest, HelpOnEveryCommand)
{
    // Top-level help and each command's help must succeed with the capitalised "Usage:" on stdout
    // and an empty stderr, unlike the lowercase "usage:" line printed on errors.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"info", "--help"}, {"probe", "--help"}, {"convert", "--help"}}) {
        SCOPED_TRACE(arguments.front());
        const RunResult result = quorvel(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(contains(result.out, "Usage:")) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // The generic "Usage:" check above does not cover flags, so convert's help is also required to
    // document --incremental.
    EXPECT_TRUE(contains(quorvel({"convert", "--help"}).out, "--incremental"));
}

TEST_F(CliTest, BadUsageExitsWithTwoAndAUsageLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;
    };
    // No command or an unknown command gets this top-level line, while a known command with wrong
    // arguments gets its own usage line.
    const std::string top = "usage: quorvel {info|probe|convert} ... (see quorvel --help)\n";
    // probe with two positionals, convert with only INPUT, log levels 7 and -1, and an unknown
    // flag all count as usage errors, so both ends of the log-level range are checked.
    const Case cases[] = {
        {{}, top},
        {{"paint"}, top},
        {{"info"}, "usage: quorvel info PLUGIN\n"},
        {{"probe", "a", "b"}, "usage: quorvel probe INPUT [--plugins DIR]\n"},
        {{"convert", "a.fake"}, kConvertUsage},
        {{"convert", "a.fake", "b.fk", "--log-level", "7"}, kConvertUsage},
        {{"convert", "a.fake", "b.fk", "--log-level", "-1"}, kConvertUsage},
        {{"convert", "a.fake", "b.fk", "--bogus"}, kConvertUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const RunResult result = quorvel(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(startsWith(result.err, "error: ")) << result.err;
        // The usage line must follow a newline, so it stands on its own line after the error
        // message instead of being part of it.
        EXPECT_TRUE(contains(result.err, "\n" + c.usage)) << result.err;
    }
}

TEST_F(CliTest, MalformedRegionsAndOptionsAreBadUsageAndTouchNothing)
{
    // A region needs exactly four comma-separated non-negative integers and a nonzero width, so an
    // empty last field is refused. An option needs a nonempty key, an '=' and a fully numeric
    // value, with nan and inf refused.
    const std::vector<std::string> cases[] = {
        {"--region", "1,2,3"},
        {"--region", "1,2,3,4,5"},
        {"--region", "a,0,1,1"},
        {"--region", "-1,0,1,1"},
        {"--region", "0,0,0,1"},
        {"--region", "0,0,1,"},
        {"--option", "quality"},
        {"--option", "=5"},
        {"--option", "quality=high"},
        {"--option", "quality="},
        {"--option", "quality=5x"},
        {"--option", "quality=nan"},
        {"--option", "quality=inf"},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[1]);
        std::vector<std::string> arguments = {input, output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const RunResult result = convert(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(startsWith(result.err, "error: ")) << result.err;
        EXPECT_TRUE(contains(result.err, kConvertUsage)) << result.err;
        // Usage errors are caught before any output file is created.
        EXPECT_FALSE(hosttest::exists(output));
    }
    // Netpbm output is the program's own and takes neither.
    EXPECT_EQ(convert({input, dir.path("o.pam"), "--option", "quality=5"}).exitCode, 2);
    EXPECT_EQ(convert({input, dir.path("o.pam"), "--incremental"}).exitCode, 2);
}

TEST_F(CliTest, InfoShowsBothPluginObjects)
{
    const RunResult result = quorvel({"info", FAKE_PLUGIN});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The block is expected twice because both plug-in objects come from one library and report
    // the same name, version, formats and extensions.
    const std::string side = "  name: Fakir\n  version: 0.3.2\n  interface version: 6\n  formats: FAKE\n"
                             "  extensions: fake (FAKE), fk (FAKE)\n";
    EXPECT_EQ(result.out, std::string("Plug-in library: ") + FAKE_PLUGIN + "\nExtractor plug-in:\n" + side +
                              "Writer plug-in:\n" + side);
}

TEST_F(CliTest, FailuresExitWithOneAndAnErrorLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string missing = dir.path("missing.ppm");
    // A directory with a .ppm name, so that writing a picture to it fails with "Is a directory".
    std::filesystem::create_directory(dir.path("folder.ppm"));
    // Covers library loading (a missing export, the wrong interface version, an unloadable file),
    // opening the input, plug-in lookup by extension for reading and writing, a missing plug-in
    // folder or a bad library in it, an out-of-bounds region (4+2 exceeds width 5), a PGM channel
    // mismatch, and writes into a missing folder or onto a directory.
    const Case cases[] = {
        {{"info", NOWRITER_PLUGIN}, std::string("Plug-in library ") + NOWRITER_PLUGIN + " does not export g_writerPlugin"},
        {{"info", VERSION7_PLUGIN}, "speaks interface version 7, expected 6"},
        {{"info", dir.path("none.so")}, "Cannot load plug-in library " + dir.path("none.so")},
        {{"convert", missing, dir.path("o.pam")}, "Cannot open " + missing + ": No such file or directory"},
        {{"convert", input, dir.path("o.xyz"), "--plugins", kFakeFolder}, "No plug-in in " + kFakeFolder + " writes .xyz files"},
        {{"convert", dir.path("a.xyz"), output, "--plugins", kFakeFolder}, "No plug-in in " + kFakeFolder + " reads .xyz files"},
        {{"convert", input, dir.path("noextension"), "--plugins", kFakeFolder}, "it has no file extension"},
        {{"convert", input, output, "--plugins", dir.path("nowhere")}, "Cannot read plug-in folder " + dir.path("nowhere")},
        {{"convert", input, output, "--plugins",
          std::filesystem::path(NOWRITER_PLUGIN).parent_path().string()}, "does not export g_writerPlugin"},
        {{"convert", rgbPpm, output, "--region", "4,0,2,1", "--plugins", kFakeFolder},
         "Region 4,0,2,1 lies outside the 5x3 image of " + rgbPpm},
        {{"convert", rgbPpm, dir.path("o.pgm")}, "PGM output " + dir.path("o.pgm") + " needs 1 channel, the image has 3"},
        {{"convert", rgbPpm, dir.path("nowhere/o.ppm")},
         "Cannot write " + dir.path("nowhere/o.ppm") + ": cannot create a new file in " + dir.path("nowhere") +
             ": No such file or directory"},
        {{"convert", rgbPpm, dir.path("folder.ppm")}, "Cannot write " + dir.path("folder.ppm") + ": Is a directory"},
        {{"probe", dir.path("a.xyz"), "--plugins", kFakeFolder}, "No plug-in in " + kFakeFolder + " reads .xyz files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const RunResult result = quorvel(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(startsWith(result.err, "error: ")) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        // Failures print only the error line, and nothing reaches stdout.
        EXPECT_EQ(result.out, "");
    }
    // The channel-count check runs before the PGM file is created, so no file is left behind.
    EXPECT_FALSE(hosttest::exists(dir.path("o.pgm")));
}

TEST_F(CliTest, PluginExceptionsAreReportedWithTheirMessage)
{
    // The exception types live in the plug-in: reporting them needs the library still loaded.
    writeFile(input, "fail");
    // The fake decoder refuses the text "fail", and its exception's message must reach stderr
    // unchanged.
    RunResult result = convert({input, dir.path("o.pam")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: fake decoder refused " + input + "\n");

    writeFile(input, "6 4 3");
    // The host accepts bad=1 as syntax, so this is exit code 1 from the plug-in refusing the key,
    // not a usage error with code 2.
    result = convert({input, output, "--option", "bad=1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: Unknown option bad\n");
    EXPECT_FALSE(hosttest::exists(output));
}

TEST_F(CliTest, FailedConvertLeavesNoNewOrChangedOutput)
{
    // A second fake input that makes the decoder fail.
    writeFile(dir.path("failing.fake"), "fail");
    const std::string pgm = dir.path("o.pgm");
    struct Case {
        std::vector<std::string> arguments;
        std::string written;
        std::string message;
    };
    // Failures at each stage: the encoder failing in whole or incremental mode, the plug-in
    // refusing an option, the decoder refusing its input, and the host's own channel check.
    const Case cases[] = {
        {{input, output, "--option", "fail=1"}, output, "error: fake encoder failed\n"},
        {{input, output, "--option", "fail=1", "--incremental"}, output, "error: fake encoder failed\n"},
        {{input, output, "--option", "bad=1"}, output, "error: Unknown option bad\n"},
        {{dir.path("failing.fake"), output}, output, "error: fake decoder refused " + dir.path("failing.fake") + "\n"},
        {{rgbPpm, pgm}, pgm, "error: PGM output " + pgm + " needs 1 channel, the image has 3\n"},
    };
    // Each case runs once with no prior output and once over a file that holds "old".
    for (const bool existedBefore : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.arguments) + (existedBefore ? " over an old file" : ""));
            // Removing the file first makes each run start the same way, whatever the previous
            // case left.
            std::filesystem::remove(c.written);
            if (existedBefore) {
                writeFile(c.written, "old");
            }
            // A snapshot of the folder's names; comparing it after the run proves that no
            // temporary or partial file was left beside the output.
            const auto before = hosttest::listFolder(dir.path(""));
            const RunResult result = convert(c.arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, c.message);
            EXPECT_EQ(hosttest::listFolder(dir.path("")), before);
            if (existedBefore) {
                EXPECT_EQ(readFile(c.written), "old");
            }
        }
    }
}

TEST_F(CliTest, AWriteThatFailsPartWayKeepsTheOldOutput)
{
    // Under a file-size limit the program is not killed: the write fails and says so.
    const std::string noisy = dir.path("noisy.ppm");
    // 64*64*3 = 12288 bytes of pixel data, three times the 4096-byte limit passed below, so the
    // write cannot finish.
    const auto pixels = hosttest::noise(64 * 64 * 3);
    writeFile(noisy, hosttest::netpbm(64, 64, 3, pixels));
    const std::string kept = dir.path("kept.pam");
    writeFile(kept, "old");
    const auto before = hosttest::listFolder(dir.path(""));
    const RunResult result = quorvel({"convert", noisy, kept}, 4096);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(startsWith(result.err, "error: Cannot write ")) << result.err;
    // The comparison uses == inside EXPECT_TRUE and prints only the size, so a failure reports a
    // byte count instead of dumping binary contents.
    EXPECT_TRUE(readFile(kept) == "old") << readFile(kept).size() << " bytes";
    EXPECT_EQ(hosttest::listFolder(dir.path("")), before);
    // Without the limit the same conversion replaces it.
    ASSERT_EQ(quorvel({"convert", noisy, kept}).exitCode, 0);
    // The expected PAM bytes come from netpbm with its last argument true, the same form the .pam
    // outputs are compared with throughout.
    EXPECT_TRUE(readFile(kept) == hosttest::netpbm(64, 64, 3, pixels, true));
}

TEST_F(CliTest, ReplacedOutputKeepsItsModeAndItsLinks)
{
    namespace fs = std::filesystem;
    const std::string expected = readFile(rgbPpm);
    // Masking with perms::mask drops the type bits, so only permission bits such as 0640 are
    // compared.
    const auto modeOf = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; };

    // An existing file keeps its permissions; a new one gets what the umask allows.
    const std::string existing = dir.path("existing.ppm");
    writeFile(existing, "old");
    fs::permissions(existing, fs::perms(0640));
    ASSERT_EQ(quorvel({"convert", rgbPpm, existing}).exitCode, 0);
    EXPECT_EQ(readFile(existing), expected);
    EXPECT_EQ(modeOf(existing), fs::perms(0640));
    // umask can only be read by setting it, so the old mask is taken and restored at once. With a
    // mask of 022, a new file is expected at 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(quorvel({"convert", rgbPpm, dir.path("new.ppm")}).exitCode, 0);
    EXPECT_EQ(modeOf(dir.path("new.ppm")), fs::perms(0666 & ~mask));

    // A link stays a link; what it points to gets the picture, even when it does not exist yet.
    fs::create_directory(dir.path("sub"));
    writeFile(dir.path("sub/target.ppm"), "old");
    // link.ppm points to an existing file. chain.ppm points to dangling.ppm, which points to
    // missing.ppm relative to sub, so converting through chain must create sub/missing.ppm.
    fs::create_symlink("sub/target.ppm", dir.path("link.ppm"));
    fs::create_symlink("missing.ppm", dir.path("sub/dangling.ppm"));
    fs::create_symlink("sub/dangling.ppm", dir.path("chain.ppm"));
    for (const std::string link : {"link.ppm", "chain.ppm"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(quorvel({"convert", rgbPpm, dir.path(link)}).exitCode, 0);
        // The output path must still be a symlink afterwards, not a regular file put in its place.
        EXPECT_TRUE(fs::is_symlink(dir.path(link)));
    }
    EXPECT_EQ(readFile(dir.path("sub/target.ppm")), expected);
    EXPECT_EQ(readFile(dir.path("sub/missing.ppm")), expected);

    // Onto itself, through the program's own reader.
    ASSERT_EQ(quorvel({"convert", rgbPpm, rgbPpm}).exitCode, 0);
    EXPECT_EQ(readFile(rgbPpm), expected);
    // sub holds only the old target, the dangling link and the file created through it, so no
    // temporary file was left there.
    EXPECT_EQ(hosttest::listFolder(dir.path("sub")), (std::vector<std::string>{"dangling.ppm", "missing.ppm", "target.ppm"}));

    // A file the user may not write stays as it is, as it did when writers opened it.
    if (geteuid() != 0) {
        fs::permissions(existing, fs::perms(0440));
        const RunResult result = quorvel({"convert", rgbPpm, existing});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "error: Cannot write " + existing + ": Permission denied\n");
    }
}

TEST_F(CliTest, NetpbmConversionHoldsThePictureOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
    // What a tiny picture needs is the program itself; a big one should add about its own size.
    const std::uint64_t width = 2400;
    const std::uint64_t height = 1708;
    // 2400*1708*3 = 12,297,600 bytes, which is 12009 KiB after integer division, so the bound
    // below is 12009*3/2 = 18013 KiB.
    const long pictureKilobytes = static_cast<long>(width * height * 3 / 1024);
    writeFile(dir.path("big.ppm"), hosttest::netpbm(width, height, 3, hosttest::pattern(width, height, 3)));
    const RunResult tiny = quorvel({"convert", rgbPpm, dir.path("tiny.pam")});
    const RunResult big = quorvel({"convert", dir.path("big.ppm"), dir.path("big.pam")});
    ASSERT_EQ(tiny.exitCode, 0) << tiny.err;
    ASSERT_EQ(big.exitCode, 0) << big.err;
    // Subtracting the tiny run's peak removes the program's fixed footprint, so only the memory a
    // picture adds is bounded, at one and a half copies of it.
    EXPECT_LT(big.peakKilobytes - tiny.peakKilobytes, pictureKilobytes * 3 / 2)
        << "picture " << pictureKilobytes << " KiB, program alone " << tiny.peakKilobytes << " KiB";
}

TEST_F(CliTest, ConvertPassesOptionsLogLevelAndWritingMode)
{
    // Values are typed by their text: a=5 and c=-3 are int, b=0.5 and d=1e2 are real (d is printed
    // as 100), and e=007 becomes int 7, read as decimal.
    RunResult result = convert({input, output, "--option", "a=5", "--option", "b=0.5", "--option", "c=-3",
                                "--option", "d=1e2", "--option", "e=007", "--log-level", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string written = readFile(output);
    // The fake writer records its options, its mode and its log level in the output, here whole
    // mode at level 5.
    EXPECT_TRUE(startsWith(written, "FAKE\noption a=int:5\noption b=real:0.5\noption c=int:-3\noption d=real:100\n"
                                    "option e=int:7\nmode=whole\nloglevel=5\n"))
        << written;

    result = convert({input, output, "--incremental"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    written = readFile(output);
    // Without --log-level the plug-in gets level 3, and incremental mode shows separate init and
    // data steps.
    EXPECT_TRUE(startsWith(written, "FAKE\nmode=incremental\ninit\ndata\nloglevel=3\n")) << written;
}

TEST_F(CliTest, ConvertCopiesRegionPixelsAndDescription)
{
    // fake -> pam -> fake keeps the pattern; a region shifts it.
    ASSERT_EQ(convert({input, dir.path("whole.pam")}).exitCode, 0);
    // The PAM made from the fake input holds the pattern, so the region starting at x=2, y=1, 3
    // wide and 2 high must produce a 3x2 picture.
    RunResult result = convert({dir.path("whole.pam"), output, "--region", "2,1,3,2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string written = readFile(output);
    const std::string header = "loglevel=3\nshape=3x2\ntype=VEC3_UINT8\ninterpretation=33\nalpha=0\npixels\n";
    ASSERT_TRUE(contains(written, header)) << written;
    std::string expected;
    for (int y = 1; y < 3; ++y) {
        for (int x = 2; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The pattern value is x*7 + y*13 + c*50, truncated to a byte, so the first region
                // pixel (2,1) gives 27, 77, 127.
                expected.push_back(static_cast<char>(x * 7 + y * 13 + c * 50));
            }
        }
    }
    // The pixels follow the header directly, row by row, with channels interleaved.
    EXPECT_EQ(written.substr(written.find(header) + header.size()), expected);

    // Grey with alpha from a fake file: description copied from the extractor.
    writeFile(input, "2 2 2");
    result = convert({input, output});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(contains(readFile(output), "type=VEC2_UINT8\ninterpretation=1\nalpha=1\n"));
}

TEST_F(CliTest, NetpbmConversionsWithoutPlugins)
{
    const auto pixels = hosttest::pattern(9, 4, 1);
    writeFile(dir.path("g.pgm"), hosttest::netpbm(9, 4, 1, pixels));
    // No plug-in folder is needed when both ends are netpbm.
    ASSERT_EQ(quorvel({"convert", dir.path("g.pgm"), dir.path("g.pam"), "--plugins", dir.path("nowhere")}).exitCode, 0);
    EXPECT_EQ(readFile(dir.path("g.pam")), hosttest::netpbm(9, 4, 1, pixels, true));
    // An upper-case .PGM extension selects the netpbm writer too.
    ASSERT_EQ(quorvel({"convert", dir.path("g.pam"), dir.path("G.PGM")}).exitCode, 0);
    EXPECT_EQ(readFile(dir.path("G.PGM")), hosttest::netpbm(9, 4, 1, pixels));

    const RunResult probe = quorvel({"probe", dir.path("g.pam"), "--plugins", dir.path("nowhere")});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    // A netpbm input reports READ and WRITE, with no origin or metadata.
    EXPECT_EQ(probe.out, "shape: 9 x 4\ndata type: UINT8\ninterpretation: GRAYSCALE\nalpha: no\nbit depth: 8\n"
                         "capabilities: READ, WRITE\norigin: none\nmetadata: none\n");
}

TEST_F(CliTest, ProbeDescribesTheView)
{
    // Four channels give a VEC4 RGB view with alpha.
    writeFile(input, "6 4 4");
    const RunResult result = quorvel({"probe", input, "--plugins", kFakeFolder});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The origin and the metadata tree come from the fake extractor, and each deeper metadata
    // level is indented by two more spaces.
    EXPECT_EQ(result.out, "shape: 6 x 4\n"
                          "data type: VEC4_UINT8\n"
                          "interpretation: RGB\n"
                          "alpha: yes\n"
                          "bit depth: 8\n"
                          "capabilities: READ\n"
                          "origin: uid 4242, kind FILE (2), name \"Fakir Extractor\"\n"
                          "metadata:\n"
                          "  root\n"
                          "    Camera\n"
                          "      Make = \"Fakon\"\n"
                          "      ISO = 400\n"
                          "    XMP\n");
}

} // namespace
