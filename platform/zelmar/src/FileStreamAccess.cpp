/*
 * Gives the StreamAccess interface over POSIX file descriptors. The factory opens a file either
 * read-only or write-truncating, and the hidden FileStreamAccess class owns the descriptor and
 * closes it on destruction. Reads and writes loop in chunks of at most 1 GiB and retry on EINTR.
 * Every system-call failure becomes a zelmar::Error carrying the path and the strerror text. A
 * seek asks detail::seekTarget for an absolute position, given the current position and the file
 * size, and then clears the end-of-file flag.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "StreamPosition.h"
#include "zelmar/Access.h"
#include "zelmar/Error.h"

namespace zelmar {

namespace {

// Unbuffered on purpose: a failed write is reported by the call that made it, never lost in a close.
class FileStreamAccess final : public StreamAccess {
public:
    FileStreamAccess(int fd, std::string path, FlagSet<StreamAccessCapability> capabilities)
        : m_fd(fd), m_path(std::move(path)), m_capabilities(capabilities)
    {
    }
    // Copying is deleted below, so each descriptor is closed by one object only.
    ~FileStreamAccess() override { ::close(m_fd); }
    FileStreamAccess(const FileStreamAccess&) = delete;
    FileStreamAccess& operator=(const FileStreamAccess&) = delete;

    FlagSet<StreamAccessCapability> capabilities() const override { return m_capabilities; }
    bool eof() const override { return m_eof; }

    std::uint64_t read(std::uint64_t size, void* destination) override
    {
        if (!m_capabilities.has(StreamAccessCapability::READ)) {
            throw Error("Stream is not readable");
        }
        // A zero-byte call may pass null; it returns 0 without touching the descriptor.
        if (size > 0 && destination == nullptr) {
            throw InvalidArgument("A null buffer cannot hold " + std::to_string(size) + " bytes");
        }
        auto* out = static_cast<char*>(destination);
        std::uint64_t total = 0;
        while (total < size) {
            // Each system call is capped at kMaxChunk, so the count fits size_t and ssize_t even
            // where they are 32 bits.
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - total, kMaxChunk));
            const ssize_t got = ::read(m_fd, out + total, chunk);
            if (got < 0) {
                // An interrupted call transferred nothing, so the same chunk is tried again.
                if (errno == EINTR) {
                    continue;
                }
                fail("read");
            }
            // At end of file the short count is returned, and eof() stays true until the next
            // successful seek.
            if (got == 0) {
                m_eof = true;
                break;
            }
            total += static_cast<std::uint64_t>(got);
        }
        return total;
    }

    std::uint64_t write(std::uint64_t size, const void* source) override
    {
        if (!m_capabilities.has(StreamAccessCapability::WRITE)) {
            throw Error("Stream is not writable");
        }
        if (size > 0 && source == nullptr) {
            throw InvalidArgument("A null buffer cannot hold " + std::to_string(size) + " bytes");
        }
        const auto* in = static_cast<const char*>(source);
        std::uint64_t total = 0;
        while (total < size) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - total, kMaxChunk));
            const ssize_t put = ::write(m_fd, in + total, chunk);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("write");
            }
            // A partial write still advances total, and the rest is sent on the next pass.
            total += static_cast<std::uint64_t>(put);
        }
        return total;
    }

    std::uint64_t tell() const override
    {
        const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
        if (position < 0) {
            fail("tell the position in");
        }
        return static_cast<std::uint64_t>(position);
    }

    void seek(std::int64_t offset, SeekOrigin origin) override
    {
        // The size comes from fstat on every seek, so an end-relative seek sees bytes written
        // since opening.
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) {
            fail("seek in");
        }
        const std::uint64_t target =
            detail::seekTarget(offset, origin, tell(), static_cast<std::uint64_t>(info.st_size));
        if (::lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0) {
            fail("seek in");
        }
        // Only a successful seek clears eof; a failing one throws first and leaves the flag as it
        // was.
        m_eof = false;
    }

private:
    static constexpr std::uint64_t kMaxChunk = std::uint64_t{1} << 30;

    [[noreturn]] void fail(const char* action) const
    {
        // errno is saved before the message is built, since the string allocations may overwrite
        // it.
        const int error = errno;
        throw Error("Cannot " + std::string(action) + " file '" + m_path + "': " + std::strerror(error));
    }

    int m_fd;
    std::string m_path;
    FlagSet<StreamAccessCapability> m_capabilities;
    bool m_eof = false;
};

[[noreturn]] void openFailed(const std::string& path, const char* purpose, int error)
{
    throw Error("Cannot open file '" + path + "' for " + purpose + ": " + std::strerror(error));
}

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileRead(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openFailed(path, "reading", errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // open() accepts a directory read-only, so one is refused here as EISDIR; errno is read
        // before close() can change it.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        openFailed(path, "reading", error);
    }
    try {
        // If creating the object throws, no FileStreamAccess owns fd yet, so it is closed here
        // before rethrowing.
        return std::make_shared<FileStreamAccess>(
            fd, path, FlagSet<StreamAccessCapability>{StreamAccessCapability::READ, StreamAccessCapability::SEEK});
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openFileWrite(const std::string& path)
{
    // An existing file is truncated to zero length; a new one gets mode 0666 less the process
    // umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        openFailed(path, "writing", errno);
    }
    try {
        // Write streams lack READ, so read() on them throws.
        return std::make_shared<FileStreamAccess>(
            fd, path, FlagSet<StreamAccessCapability>{StreamAccessCapability::WRITE, StreamAccessCapability::SEEK});
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace zelmar
