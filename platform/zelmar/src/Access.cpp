/*
 * Implements the in-memory stream and random accessors, plus a stream adapter over any random
 * accessor. Streams keep a byte position that seek moves through detail::seekTarget. That allows
 * any target from 0 up to the current size but none beyond it, while writes at the position grow
 * the data. The memory classes check the capability flags given at construction and throw
 * zelmar::Error when a flag is missing. A null buffer with a nonzero size throws InvalidArgument.
 * A short read at the end sets eof, and only a seek clears it.
 */
#include "zelmar/Access.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "StreamPosition.h"
#include "zelmar/Error.h"

namespace zelmar {

DataAccess::~DataAccess() = default;
StreamAccess::~StreamAccess() = default;
RandomAccess::~RandomAccess() = default;

namespace detail {

// Resolves a seek to an absolute position in [0, size] and throws Error for any target outside it.
// For example, with size 10 and current 4, CURRENT +6 gives 10, while CURRENT +7 fails because 4 >
// 10 - 7.
std::uint64_t seekTarget(std::int64_t offset, SeekOrigin origin, std::uint64_t current, std::uint64_t size)
{
    std::uint64_t base = 0;
    switch (origin) {
    case SeekOrigin::BEGIN:
        base = 0;
        break;
    case SeekOrigin::CURRENT:
        base = current;
        break;
    case SeekOrigin::END:
        base = size;
        break;
    // Reached only by values cast into SeekOrigin outside its three enumerators.
    default:
        throw InvalidArgument("Unknown seek origin " + std::to_string(static_cast<std::int32_t>(origin)));
    }
    // Unsigned arithmetic on the magnitude, so that no sum can overflow.
    bool inside = false;
    std::uint64_t target = 0;
    if (offset >= 0) {
        const auto forward = static_cast<std::uint64_t>(offset);
        // Tests base + forward <= size without forming the sum; checking forward <= size first
        // keeps size - forward from wrapping.
        inside = forward <= size && base <= size - forward;
        // When the target lies outside, the sum is skipped so it cannot wrap, and the throw below
        // discards the value.
        target = base + (inside ? forward : 0);
    } else {
        // Two's-complement negation done unsigned: -5 gives 5, and INT64_MIN gives 2^63, where
        // negating the signed value would overflow.
        const std::uint64_t backward = ~static_cast<std::uint64_t>(offset) + 1;
        inside = backward <= base;
        target = inside ? base - backward : 0;
    }
    if (!inside) {
        throw Error("Cannot seek " + std::to_string(offset) + " bytes from position " + std::to_string(base) +
                    ": outside the stream of " + std::to_string(size) + " bytes");
    }
    return target;
}

} // namespace detail

namespace {

// A zero-size transfer accepts a null pointer, since nothing is copied.
void requireBuffer(std::uint64_t size, const void* buffer)
{
    if (size > 0 && buffer == nullptr) {
        throw InvalidArgument("A null buffer cannot hold " + std::to_string(size) + " bytes");
    }
}

// A stream over a random accessor: the accessor keeps the bytes, the stream keeps the position.
class RandomAccessStream final : public StreamAccess {
public:
    explicit RandomAccessStream(std::shared_ptr<RandomAccess> accessor) : m_accessor(std::move(accessor))
    {
        // Read and seek are always offered; whether the accessor can really read is left to its
        // own read.
        m_capabilities = {StreamAccessCapability::READ, StreamAccessCapability::SEEK};
        if (m_accessor->capabilities().has(RandomAccessCapability::WRITE)) {
            m_capabilities.set(StreamAccessCapability::WRITE);
        }
    }
    ~RandomAccessStream() override = default;

    FlagSet<StreamAccessCapability> capabilities() const override { return m_capabilities; }
    bool eof() const override { return m_eof; }

    std::uint64_t read(std::uint64_t size, void* destination) override
    {
        requireBuffer(size, destination);
        const std::uint64_t count = m_accessor->read(m_position, size, destination);
        m_position += count;
        // A short read sets eof only when it got nothing or reached the accessor's end, so a short
        // read in the middle leaves eof unset.
        if (count < size && (count == 0 || m_position >= m_accessor->size())) {
            m_eof = true;
        }
        return count;
    }

    std::uint64_t write(std::uint64_t size, const void* source) override
    {
        if (!m_capabilities.has(StreamAccessCapability::WRITE)) {
            throw Error("Stream is not writable");
        }
        requireBuffer(size, source);
        // Writes at the stream position; a growing accessor such as MemoryRandomAccess extends
        // past its end, so later seeks see the larger size.
        const std::uint64_t count = m_accessor->write(m_position, size, source);
        m_position += count;
        return count;
    }

    std::uint64_t tell() const override { return m_position; }

    void seek(std::int64_t offset, SeekOrigin origin) override
    {
        // Bounds come from the accessor's size at this moment, which writes may have grown.
        m_position = detail::seekTarget(offset, origin, m_position, m_accessor->size());
        m_eof = false;
    }

private:
    std::shared_ptr<RandomAccess> m_accessor;
    FlagSet<StreamAccessCapability> m_capabilities;
    std::uint64_t m_position = 0;
    bool m_eof = false;
};

} // namespace

std::shared_ptr<StreamAccess> StreamAccessFactory::fromRandomAccess(std::shared_ptr<RandomAccess> accessor)
{
    if (!accessor) {
        throw InvalidArgument("Cannot make a stream over a null random accessor");
    }
    return std::make_shared<RandomAccessStream>(std::move(accessor));
}

MemoryStreamAccess::MemoryStreamAccess(std::vector<std::uint8_t> data, FlagSet<StreamAccessCapability> capabilities)
    : m_data(std::move(data)), m_capabilities(capabilities)
{
}

MemoryStreamAccess::~MemoryStreamAccess() = default;

FlagSet<StreamAccessCapability> MemoryStreamAccess::capabilities() const
{
    return m_capabilities;
}

bool MemoryStreamAccess::eof() const
{
    return m_eof;
}

std::uint64_t MemoryStreamAccess::read(std::uint64_t size, void* destination)
{
    if (!m_capabilities.has(StreamAccessCapability::READ)) {
        throw Error("Stream is not readable");
    }
    requireBuffer(size, destination);
    // The position never exceeds m_data.size(), because seeks stay within the size and writes grow
    // the data, so this subtraction cannot wrap.
    std::uint64_t count = std::min<std::uint64_t>(size, m_data.size() - m_position);
    // With a cap of 4, a read of 10 with 20 bytes left returns 4 and leaves eof unset, because the
    // position is not at the end.
    if (m_maxReadSize != 0) {
        count = std::min(count, m_maxReadSize);
    }
    if (count > 0) {
        std::memcpy(destination, m_data.data() + m_position, count);
    }
    m_position += count;
    // Needs both a short read and the end, so reading exactly the remaining bytes leaves eof unset
    // until the next read comes back short.
    if (count < size && m_position == m_data.size()) {
        m_eof = true;
    }
    return count;
}

std::uint64_t MemoryStreamAccess::write(std::uint64_t size, const void* source)
{
    if (!m_capabilities.has(StreamAccessCapability::WRITE)) {
        throw Error("Stream is not writable");
    }
    requireBuffer(size, source);
    // The cap applies before the growth checks, so a capped write returns fewer bytes than asked
    // and the caller must loop.
    const std::uint64_t count = m_maxWriteSize != 0 ? std::min(size, m_maxWriteSize) : size;
    if (count == 0) {
        return 0;
    }
    // m_position is at most the size, which is at most max_size, so this bounds position + count
    // without overflow; a write too large throws std::bad_alloc.
    if (count > m_data.max_size() - m_position) {
        throw std::bad_alloc();
    }
    // Only grows: overwriting inside the data keeps its size.
    if (m_position + count > m_data.size()) {
        m_data.resize(m_position + count);
    }
    std::memcpy(m_data.data() + m_position, source, count);
    m_position += count;
    return count;
}

std::uint64_t MemoryStreamAccess::tell() const
{
    return m_position;
}

void MemoryStreamAccess::seek(std::int64_t offset, SeekOrigin origin)
{
    if (!m_capabilities.has(StreamAccessCapability::SEEK)) {
        throw Error("Stream is not seekable");
    }
    m_position = detail::seekTarget(offset, origin, m_position, m_data.size());
    m_eof = false;
}

MemoryRandomAccess::MemoryRandomAccess(std::vector<std::uint8_t> data, FlagSet<RandomAccessCapability> capabilities)
    : m_data(std::move(data)), m_capabilities(capabilities)
{
}

MemoryRandomAccess::~MemoryRandomAccess() = default;

FlagSet<RandomAccessCapability> MemoryRandomAccess::capabilities() const
{
    return m_capabilities;
}

std::uint64_t MemoryRandomAccess::size() const
{
    return m_data.size();
}

std::uint64_t MemoryRandomAccess::read(std::uint64_t offset, std::uint64_t size, void* destination)
{
    if (!m_capabilities.has(RandomAccessCapability::READ)) {
        throw Error("Random accessor is not readable");
    }
    requireBuffer(size, destination);
    // Reading at or past the end returns 0 without error; this accessor has no eof state.
    if (offset >= m_data.size()) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(size, m_data.size() - offset);
    std::memcpy(destination, m_data.data() + offset, count);
    return count;
}

std::uint64_t MemoryRandomAccess::write(std::uint64_t offset, std::uint64_t size, const void* source)
{
    if (!m_capabilities.has(RandomAccessCapability::WRITE)) {
        throw Error("Random accessor is not writable");
    }
    requireBuffer(size, source);
    if (size == 0) {
        return 0;
    }
    // Checks offset + size against max_size in two steps so that the sum cannot wrap before the
    // resize.
    if (offset > m_data.max_size() || size > m_data.max_size() - offset) {
        throw std::bad_alloc();
    }
    // Writing past the end grows the bytes; a gap is zero-filled.
    if (offset + size > m_data.size()) {
        // For example, 4 bytes at offset 10 into 6 bytes grow the data to 14, with bytes 6 to 9
        // zero.
        m_data.resize(offset + size);
    }
    std::memcpy(m_data.data() + offset, source, size);
    // Always the full size: a write here is never short.
    return size;
}

} // namespace zelmar
