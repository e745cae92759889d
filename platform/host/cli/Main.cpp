/*
 * Parses the command line into one of the info, probe and convert subcommands, runs it with a
 * single plug-in registry, and maps every outcome to an exit code. Parse errors and UsageError
 * print the message with the usage line of the subcommand concerned and give 2; other failures
 * print the message and give 1; success needs standard output to have been written intact.
 */
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace {

// Exit codes: 0 for success or help, 1 for a failed command, 2 for a malformed command line.
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

const char* const kTopUsage = "usage: quorvel {info|probe|convert} ... (see quorvel --help)";
const char* const kInfoUsage = "usage: quorvel info PLUGIN";
const char* const kProbeUsage = "usage: quorvel probe INPUT [--plugins DIR]";
const char* const kConvertUsage = "usage: quorvel convert INPUT OUTPUT [--region X,Y,W,H] [--option KEY=VALUE]... "
                                  "[--incremental] [--log-level N] [--plugins DIR]";

int badUsage(const std::string& message, const char* usage)
{
    std::cerr << "error: " << message << "\n" << usage << "\n";
    return kBadUsage;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quorvel::host;

    // Beyond the file-size limit a write then fails like any other, and the
    // unfinished output is removed, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);

    // Declared first so that it is destroyed last: plug-in objects and
    // exceptions thrown by plug-in code need their library still loaded.
    PluginRegistry registry;

    CLI::App app("Reads, inspects and converts images through quorvel codec plug-ins.", "quorvel");
    // Exactly one subcommand; none, or a second one, is a parse error.
    app.require_subcommand(1);

    std::string pluginPath;
    CLI::App* info = app.add_subcommand("info", "Show the identity of a plug-in library's two plug-in objects");
    info->add_option("PLUGIN", pluginPath, "Plug-in library file")->required();

    ProbeRequest probe;
    CLI::App* probeCommand = app.add_subcommand("probe", "Describe an image as its extractor sees it");
    probeCommand->add_option("INPUT", probe.input, "Image file")->required();
    probeCommand->add_option("--plugins", probe.pluginFolder, "Folder of quorvel-*.so plug-ins (default: ../lib beside the program)");

    ConvertRequest convert;
    // Held apart from the request, whose region is optional; it is copied in only when given, so
    // an absent option stays absent.
    std::string region;
    int logLevel = kDefaultLogLevel;
    CLI::App* convertCommand = app.add_subcommand("convert", "Convert an image, or a region of it, to another file");
    convertCommand->add_option("INPUT", convert.input, "Image file to read")->required();
    convertCommand->add_option("OUTPUT", convert.output, "Image file to write; its extension chooses the format")->required();
    CLI::Option* regionOption =
        convertCommand->add_option("--region", region, "Only the region at X,Y of W by H pixels");
    convertCommand->add_option("--option", convert.options, "Writer option; repeat for several")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    convertCommand->add_flag("--incremental", convert.incremental, "Write with writeInit, writeData and writeFinish");
    CLI::Option* logLevelOption = convertCommand->add_option("--log-level", logLevel, "Plug-in log level, 0 (off) to 6 (trace)")
                                      ->check(CLI::Range(0, 6));
    convertCommand->add_option("--plugins", convert.pluginFolder, "Folder of quorvel-*.so plug-ins (default: ../lib beside the program)");

    const char* usage = kTopUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help requests arrive as a ParseError with exit code 0; app.exit prints the help and
        // returns that 0.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // parsed() tells which subcommand was reached before the error, so the usage line matches
        // it.
        if (info->parsed()) {
            usage = kInfoUsage;
        } else if (probeCommand->parsed()) {
            usage = kProbeUsage;
        } else if (convertCommand->parsed()) {
            usage = kConvertUsage;
        }
        return badUsage(e.what(), usage);
    }

    try {
        if (info->parsed()) {
            usage = kInfoUsage;
            runInfo(registry, pluginPath, std::cout);
        } else if (probeCommand->parsed()) {
            usage = kProbeUsage;
            runProbe(registry, probe, std::cout);
        } else {
            usage = kConvertUsage;
            if (regionOption->count() != 0) {
                convert.region = region;
            }
            // Left unset when not given, so runConvert falls back to kDefaultLogLevel.
            if (logLevelOption->count() != 0) {
                convert.logLevel = logLevel;
            }
            runConvert(registry, convert);
        }
    } catch (const UsageError& e) {
        return badUsage(e.what(), usage);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return kFailure;
    } catch (...) {
        std::cerr << "error: unknown failure\n";
        return kFailure;
    }
    // Write errors on standard output may surface only when it is flushed, so the stream state is
    // checked afterwards and a failure gives exit code 1.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "error: cannot write to standard output\n";
        return kFailure;
    }
    return 0;
}
