#pragma once

#include <string>

#include <sys/stat.h>

namespace quorvel::host {

// Where a conversion writes its output: a new file beside it, made for this
// run alone, that takes the output's place only on commit(). Until then an
// existing output stays as it is; an uncommitted one is removed when this
// object goes. A symbolic link is followed: what it points to is replaced and
// the link stays. An existing output that is no regular file (a FIFO, a
// device) holds nothing to keep and is written in place.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& output);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The file to write into.
    const std::string& path() const { return m_path; }

    // Puts the written file in the output's place, once whatever wrote to
    // path() has closed it. Throws zelmar::Error and leaves the output as it was.
    void commit();

private:
    [[noreturn]] void fail(const std::string& detail, int error) const;
    void create(const struct stat* replaced);
    void keepOwnerAndMode(const struct stat& replaced);
    void discard();

    std::string m_output;
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_pending = false;
};

} // namespace quorvel::host
