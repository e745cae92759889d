#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program (searched on PATH when the name has no slash) and collects
// its exit code and output; a program killed by a signal gives 128 + signal.
RunResult run(const std::vector<std::string>& command);
// The quorvel program under test.
RunResult quorvel(const std::vector<std::string>& arguments);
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

// Pixels of a smooth, channel-dependent pattern, row by row.
std::vector<std::uint8_t> pattern(std::uint64_t width, std::uint64_t height, std::uint32_t channels);
// A P5 (1 channel), P6 (3) or P7 (any) file with maxval 255.
std::string netpbm(std::uint64_t width, std::uint64_t height, std::uint32_t channels,
                   const std::vector<std::uint8_t>& pixels, bool pam = false);

} // namespace hosttest
