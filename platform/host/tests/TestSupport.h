#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long peakKilobytes = 0; // largest resident set of the program
};

// Runs a program (searched on PATH when the name has no slash) and collects
// its exit code and output; a program killed by a signal gives 128 + signal.
// A fileSizeLimit above 0 caps, in bytes, every file the program writes.
RunResult run(const std::vector<std::string>& command, std::uint64_t fileSizeLimit = 0);
// The quorvel program under test.
RunResult quorvel(const std::vector<std::string>& arguments, std::uint64_t fileSizeLimit = 0);
bool toolAvailable(const std::string& name);

// A fresh folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

// Pixels of a smooth, channel-dependent pattern, row by row.
std::vector<std::uint8_t> pattern(std::uint64_t width, std::uint64_t height, std::uint32_t channels);
// Bytes that no codec can compress, the same for the same seed.
std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed = 1);
// A P5 (1 channel), P6 (3) or P7 (any) file with maxval 255.
std::string netpbm(std::uint64_t width, std::uint64_t height, std::uint32_t channels,
                   const std::vector<std::uint8_t>& pixels, bool pam = false);

} // namespace hosttest
