/*
 * Helpers shared by the host tests. run starts a child process with its output captured to files
 * and reports the exit code, both outputs and peak memory; quorvel runs the program under test the
 * same way. TempDir gives a private folder that is removed on destruction, and run also uses it
 * for its capture files. The remaining helpers read and write files, list folders, and build test
 * images and netpbm files.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hosttest {

namespace fs = std::filesystem;

// Output goes to files in a private TempDir rather than to pipes, so the child never blocks on a
// full pipe and both streams are read only after it ends.
RunResult run(const std::vector<std::string>& command, std::uint64_t fileSizeLimit)
{
    TempDir capture;
    const std::string outPath = capture.path("out");
    const std::string errPath = capture.path("err");
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // In the child, exit code 126 marks a setup failure and 127 a failed exec. Only _exit is used,
    // so the parent's stdio buffers and exit handlers are not run a second time.
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) {
            _exit(126);
        }
        if (fileSizeLimit > 0) {
            // The limit is inherited across execvp and also covers the capture files. A write past
            // it raises SIGXFSZ, which by default ends the child and is reported below as 128 plus
            // the signal number.
            const rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(126);
            }
        }
        // execvp does not modify its arguments; the const_cast only satisfies its signature.
        // command must hold at least the program name.
        std::vector<char*> argv;
        for (const std::string& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    // Retries until the child is reaped; wait4 also fills in the child's resource usage.
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    RunResult result;
    // On Linux, ru_maxrss is given in kilobytes.
    result.peakKilobytes = usage.ru_maxrss;
    // A normal exit gives its status and a signal gives 128 plus its number, so a child killed by
    // SIGKILL (9) reports 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

RunResult quorvel(const std::vector<std::string>& arguments, std::uint64_t fileSizeLimit)
{
    // QUORVEL_PROGRAM goes first, so the arguments become argv[1] onward.
    std::vector<std::string> command = {QUORVEL_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, fileSizeLimit);
}

// Empty PATH entries are skipped rather than read as the current folder. The tool counts as
// present if any listed folder holds an executable by that name.
bool toolAvailable(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the path
    // of the created folder.
    std::string pattern = (fs::temp_directory_path() / "quorvel-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code error;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    fs::remove_all(m_path, error);
}

// A missing or unreadable file gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A failed open leaves the stream failed, so it is reported by the same check as a failed write.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path)
{
    return fs::exists(path);
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Each sample is x × 255 / width + 3y + 85c, keeping the low 8 bits. With width 7, pixel (3, 1)
// channel 1 is 109 + 3 + 85 = 197. A zero width never enters the inner loop, so there is no
// division by zero.
std::vector<std::uint8_t> pattern(std::uint64_t width, std::uint64_t height, std::uint32_t channels)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(width * height * channels);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                pixels.push_back(static_cast<std::uint8_t>((x * 255 / width + y * 3 + c * 85) & 0xFF));
            }
        }
    }
    return pixels;
}

// One linear congruential step per byte, keeping the top 8 bits of the state; the same seed always
// gives the same bytes.
std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Uses P7 when pam is set or the image has 2 or 4 channels, and P5 or P6 otherwise. channels must
// be 1 to 4, since it indexes tupleTypes.
std::string netpbm(std::uint64_t width, std::uint64_t height, std::uint32_t channels,
                   const std::vector<std::uint8_t>& pixels, bool pam)
{
    static const char* const tupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    std::string text;
    if (pam || (channels != 1 && channels != 3)) {
        text = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
               std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + tupleTypes[channels - 1] + "\nENDHDR\n";
    } else {
        text = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) +
               "\n255\n";
    }
    text.append(pixels.begin(), pixels.end());
    return text;
}

} // namespace hosttest
