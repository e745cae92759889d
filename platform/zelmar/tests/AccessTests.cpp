/*
 * Exercises the stream and random-access layers: in-memory streams, file streams, the stream
 * adapter over a random-access object and in-memory random access. The tests pin down short reads
 * under read and write caps. They also pin down the end-of-stream rule: eof becomes true only when
 * a read meets the end, and a seek clears it. Other checks cover seek bounds of [0, size] that
 * leave the position untouched on refusal, capability refusals and growth on writes past the end.
 * File tests work inside a fresh temporary directory per test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zelmar/Access.h"
#include "zelmar/Error.h"

namespace {

using zelmar::SeekOrigin;
using zelmar::StreamAccessCapability;
using Bytes = std::vector<std::uint8_t>;

// The bytes start at 1 and step by 7 modulo 256, so a byte read from the wrong offset shows up as
// a mismatch.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// Reads everything through short reads of at most `chunk` bytes.
Bytes drain(zelmar::StreamAccess& stream, std::uint64_t chunk)
{
    // Each read may return fewer bytes than asked, so only the first `got` bytes of the buffer are
    // kept. The loop stops at the first read that returns 0.
    Bytes all;
    Bytes buffer(chunk);
    while (true) {
        const std::uint64_t got = stream.read(chunk, buffer.data());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got == 0) {
            return all;
        }
    }
}

TEST(MemoryStreamTest, ShortReadsEofAndSeek)
{
    const Bytes data = pattern(10);
    zelmar::MemoryStreamAccess stream(data);
    // With a cap of 3, each read returns at most 3 bytes, whatever size is asked for.
    stream.setMaxReadSize(3);

    std::uint8_t buffer[8] = {};
    EXPECT_EQ(stream.read(8, buffer), 3u);
    EXPECT_FALSE(stream.eof()) << "a read cut short by the cap is not the end";
    EXPECT_EQ(stream.tell(), 3u);
    // Reads of 3, 3 and 3 bytes reach position 9, so the next read can return only the 1 byte that
    // is left.
    EXPECT_EQ(stream.read(7, buffer), 3u);
    EXPECT_EQ(stream.read(3, buffer), 3u);
    EXPECT_EQ(stream.read(1, buffer), 1u);
    EXPECT_EQ(buffer[0], data[9]);
    EXPECT_FALSE(stream.eof()) << "the last byte was read, but no read met the end yet";
    EXPECT_EQ(stream.read(3, buffer), 0u);
    EXPECT_TRUE(stream.eof());

    // The seek clears eof. The read then asks for 3 bytes, but only bytes 8 and 9 remain.
    stream.seek(8, SeekOrigin::BEGIN);
    EXPECT_FALSE(stream.eof());
    EXPECT_EQ(stream.read(3, buffer), 2u);
    EXPECT_TRUE(stream.eof()) << "a read cut short by the end";

    // -4 from the end of 10 bytes is position 6, and 2 more from the current position is 8.
    stream.seek(-4, SeekOrigin::END);
    EXPECT_FALSE(stream.eof());
    EXPECT_EQ(stream.tell(), 6u);
    stream.seek(2, SeekOrigin::CURRENT);
    EXPECT_EQ(stream.tell(), 8u);
    // Seeking exactly to the size is allowed. A read there returns 0 and sets eof.
    stream.seek(10, SeekOrigin::BEGIN);
    EXPECT_EQ(stream.read(1, buffer), 0u);
    EXPECT_TRUE(stream.eof());

    stream.seek(0, SeekOrigin::BEGIN);
    EXPECT_EQ(drain(stream, 4), data);
}

TEST(MemoryStreamTest, SeekOutsideIsRefusedAndKeepsPosition)
{
    zelmar::MemoryStreamAccess stream(pattern(10));
    stream.seek(4, SeekOrigin::BEGIN);
    // The position is 4 and the size is 10, so every case names a target outside [0, 10]: -1, 11,
    // 11, -1, 11, -1. The last two use extreme offsets that would overflow a naive sum of origin
    // and offset.
    const struct {
        std::int64_t offset;
        SeekOrigin origin;
    } cases[] = {
        {-1, SeekOrigin::BEGIN},
        {11, SeekOrigin::BEGIN},
        {1, SeekOrigin::END},
        {-11, SeekOrigin::END},
        {7, SeekOrigin::CURRENT},
        {-5, SeekOrigin::CURRENT},
        {INT64_MIN, SeekOrigin::END},
        {INT64_MAX, SeekOrigin::CURRENT},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(stream.seek(c.offset, c.origin), zelmar::Error) << c.offset;
        // A refused seek must leave the position at 4.
        EXPECT_EQ(stream.tell(), 4u);
    }
}

TEST(MemoryStreamTest, WritesOverwriteGrowAndRespectTheCap)
{
    zelmar::MemoryStreamAccess stream(Bytes{1, 2, 3, 4});
    stream.seek(2, SeekOrigin::BEGIN);
    const Bytes more{9, 9, 9, 9};
    stream.setMaxWriteSize(3);
    // Starting at 2 in 4 bytes with a cap of 3, the write overwrites bytes 2 and 3 and appends one
    // byte, giving 5 bytes in all.
    EXPECT_EQ(stream.write(4, more.data()), 3u);
    EXPECT_EQ(stream.data(), (Bytes{1, 2, 9, 9, 9}));
    EXPECT_EQ(stream.tell(), 5u);
}

TEST(MemoryStreamTest, MissingCapabilitiesAreRefused)
{
    std::uint8_t byte = 0;
    // A write-only stream lacks seek as well as read, so both calls are refused.
    zelmar::MemoryStreamAccess writeOnly({}, StreamAccessCapability::WRITE);
    EXPECT_THROW(writeOnly.read(1, &byte), zelmar::Error);
    EXPECT_THROW(writeOnly.seek(0, SeekOrigin::BEGIN), zelmar::Error);
    zelmar::MemoryStreamAccess readOnly({1}, StreamAccessCapability::READ);
    EXPECT_THROW(readOnly.write(1, &byte), zelmar::Error);
    // The refused write leaves the stored bytes unchanged.
    EXPECT_TRUE(readOnly.data() == Bytes{1});
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place, so the array holds the real directory name afterwards.
        char pattern[] = "/tmp/zelmar-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // Only data.bin is removed. rmdir then succeeds only if the test left nothing else in the
    // directory.
    void TearDown() override
    {
        ::unlink((m_dir + "/data.bin").c_str());
        ::rmdir(m_dir.c_str());
    }
    std::string m_dir;
};

TEST_F(FileStreamTest, RoundTripThroughFiles)
{
    const std::string path = m_dir + "/data.bin";
    const Bytes data = pattern(5000);
    {
        // Truncates what was there before.
        std::ofstream(path) << std::string(9000, 'x');
        auto out = zelmar::StreamAccessFactory::openFileWrite(path);
        EXPECT_EQ(out->capabilities(), (zelmar::FlagSet<StreamAccessCapability>{StreamAccessCapability::WRITE,
                                                                                StreamAccessCapability::SEEK}));
        EXPECT_EQ(out->write(data.size(), data.data()), data.size());
        EXPECT_EQ(out->tell(), data.size());
        std::uint8_t byte = 0;
        // The writer stream refuses reads because it has no read capability.
        EXPECT_THROW(out->read(1, &byte), zelmar::Error);
    }
    auto in = zelmar::StreamAccessFactory::openFileRead(path);
    EXPECT_EQ(in->capabilities().bits(), 5u);
    in->seek(0, SeekOrigin::END);
    EXPECT_EQ(in->tell(), data.size());
    // Seeking past the end of the file is refused, just as for memory streams.
    EXPECT_THROW(in->seek(1, SeekOrigin::END), zelmar::Error);
    in->seek(0, SeekOrigin::BEGIN);
    // A chunk of 333 does not divide 5000, so the last read before the end is a short one.
    EXPECT_EQ(drain(*in, 333), data);
    EXPECT_TRUE(in->eof());
    // Seeking back from the end clears eof, and the last byte can be read again.
    in->seek(-1, SeekOrigin::END);
    EXPECT_FALSE(in->eof());
    std::uint8_t last = 0;
    EXPECT_EQ(in->read(1, &last), 1u);
    EXPECT_EQ(last, data.back());
}

TEST_F(FileStreamTest, OpenFailuresNameThePathAndTheReason)
{
    const struct {
        std::string path;
        bool write;
        const char* reason;
    } cases[] = {
        {m_dir + "/missing.jpg", false, "No such file or directory"},
        {m_dir + "/no/such/dir/out.jpg", true, "No such file or directory"},
        {m_dir, false, "Is a directory"},
        {m_dir, true, "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            if (c.write) {
                zelmar::StreamAccessFactory::openFileWrite(c.path);
            } else {
                zelmar::StreamAccessFactory::openFileRead(c.path);
            }
            ADD_FAILURE() << c.path << " opened";
        } catch (const zelmar::Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(RandomAccessStreamTest, AdapterReadsSeeksAndWrites)
{
    auto random = std::make_shared<zelmar::MemoryRandomAccess>(pattern(9));
    auto stream = zelmar::StreamAccessFactory::fromRandomAccess(random);
    // The adapter takes its capabilities from the random-access object it wraps.
    EXPECT_EQ(stream->capabilities(),
              (zelmar::FlagSet<StreamAccessCapability>{StreamAccessCapability::READ, StreamAccessCapability::WRITE,
                                                       StreamAccessCapability::SEEK}));
    EXPECT_EQ(drain(*stream, 4), pattern(9));
    EXPECT_TRUE(stream->eof());

    // Writing 3 bytes at 7 over 9 bytes overwrites 2 bytes and appends 1, so the size becomes 10
    // and byte 9 holds 0xCC.
    stream->seek(7, SeekOrigin::BEGIN);
    EXPECT_FALSE(stream->eof());
    const Bytes tail{0xAA, 0xBB, 0xCC};
    EXPECT_EQ(stream->write(3, tail.data()), 3u);
    EXPECT_EQ(random->size(), 10u);
    EXPECT_EQ(random->data()[9], 0xCC);
    // After the write the size is 10, so 11 lies outside [0, 10].
    EXPECT_THROW(stream->seek(11, SeekOrigin::BEGIN), zelmar::Error);

    auto readOnly = zelmar::StreamAccessFactory::fromRandomAccess(
        std::make_shared<zelmar::MemoryRandomAccess>(Bytes{1, 2}, zelmar::RandomAccessCapability::READ));
    EXPECT_EQ(readOnly->capabilities().bits(), 5u);
    // Over read-only random access the adapter refuses writes.
    EXPECT_THROW(readOnly->write(1, tail.data()), zelmar::Error);

    // A null random-access object is refused as an invalid argument.
    EXPECT_THROW(zelmar::StreamAccessFactory::fromRandomAccess(nullptr), zelmar::InvalidArgument);
}

TEST(MemoryRandomAccessTest, ReadsClampAndWritesGrow)
{
    zelmar::MemoryRandomAccess random(Bytes{1, 2, 3});
    std::uint8_t buffer[4] = {};
    // A read of 4 bytes at offset 1 of 3 bytes is clamped to the 2 that remain, so the buffer
    // holds {2, 3}.
    EXPECT_EQ(random.read(1, 4, buffer), 2u);
    EXPECT_EQ(buffer[1], 3);
    EXPECT_EQ(random.read(3, 4, buffer), 0u);
    // Offsets at or past the end return 0 bytes. This includes UINT64_MAX, where offset plus
    // length would wrap.
    EXPECT_EQ(random.read(UINT64_MAX, 4, buffer), 0u);
    // Writing buffer[0] (which is 2) at offset 5 grows the data to 6 bytes and zero-fills the gap
    // at offsets 3 and 4.
    EXPECT_EQ(random.write(5, 1, buffer), 1u);
    EXPECT_EQ(random.data(), (Bytes{1, 2, 3, 0, 0, 2}));
    // A write at UINT64_MAX asks for more memory than can be allocated, and the allocation failure
    // propagates as std::bad_alloc.
    EXPECT_THROW(random.write(UINT64_MAX, 2, buffer), std::bad_alloc);
}

} // namespace
