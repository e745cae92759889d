#include "PendingOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <zelmar/Error.h>

namespace quorvel::host {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;
constexpr int kMaxAttempts = 100;
// Keeps the new file's name, with its suffix, within the 255 bytes a name may have.
constexpr std::size_t kMaxNameKept = 200;

std::string randomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = kLetters[pick(generator)];
    }
    return suffix;
}

} // namespace

PendingOutput::PendingOutput(const std::string& output) : m_output(output), m_target(output)
{
    struct stat info {};
    bool exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(m_target.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                fail("", errno);
            }
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            break;
        }
        if (links == kMaxLinks) {
            fail("", ELOOP);
        }
        std::error_code error;
        const fs::path link = fs::read_symlink(m_target, error);
        if (error) {
            fail("", error.value());
        }
        m_target = (link.is_absolute() ? link : fs::path(m_target).parent_path() / link).string();
    }
    if (exists && S_ISDIR(info.st_mode)) {
        fail("", EISDIR);
    }
    if (exists && !S_ISREG(info.st_mode)) {
        m_path = m_target;
        return;
    }
    // Renaming would replace a file that opening for writing refuses.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        fail("", errno);
    }

    create(exists ? &info : nullptr);
}

void PendingOutput::create(const struct stat* replaced)
{
    const bool replacing = replaced != nullptr;
    const fs::path target(m_target);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    const std::string name = target.filename().string();
    const std::string base = (target.parent_path() / ("." + name.substr(0, kMaxNameKept) + ".quorvel-")).string();
    // A new file gets what the umask allows, as when a writer creates it; a replacement is
    // private until it has the old file's permissions.
    const mode_t mode = replacing ? 0600 : 0666;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string path = base + randomSuffix();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            m_pending = true;
            if (replacing) {
                keepOwnerAndMode(*replaced);
            }
            return;
        }
        if (errno != EEXIST) {
            fail("cannot create a new file in " + folder, errno);
        }
    }
    fail("cannot create a new file in " + folder, EEXIST);
}

// A replacement keeps the old file's owner and group where we may give them, and its permission bits.
void PendingOutput::keepOwnerAndMode(const struct stat& replaced)
{
    if (::fchown(m_fd, replaced.st_uid, replaced.st_gid) != 0 &&
        ::fchown(m_fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
        // Not ours to give: the file stays ours, as a new file would be.
    }
    if (::fchmod(m_fd, replaced.st_mode & 0777) != 0) {
        const int error = errno;
        discard();
        fail("", error);
    }
}

void PendingOutput::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pending) {
        ::unlink(m_path.c_str());
        m_pending = false;
    }
}

PendingOutput::~PendingOutput()
{
    discard();
}

void PendingOutput::commit()
{
    if (!m_pending) {
        return;
    }
    // On disk before it replaces anything: after a crash the output is the old
    // file or the whole new one, never an empty or partial one.
    if (::fsync(m_fd) != 0) {
        fail("", errno);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail("", errno);
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        fail("cannot put the new file in its place", errno);
    }
    m_pending = false;
}

void PendingOutput::fail(const std::string& detail, int error) const
{
    throw zelmar::Error("Cannot write " + m_output + ": " + (detail.empty() ? "" : detail + ": ") +
                        std::strerror(error));
}

} // namespace quorvel::host
