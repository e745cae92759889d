#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelmar/Export.h"
#include "zelmar/FlagSet.h"

namespace zelmar {

enum class SeekOrigin : std::int32_t { BEGIN = 1, CURRENT = 2, END = 3 };

// Base of every accessor; cast it to StreamAccess or RandomAccess.
class ZELMAR_API DataAccess {
public:
    virtual ~DataAccess();
};

// Sequential access to bytes.
class ZELMAR_API StreamAccess : public DataAccess {
public:
    ~StreamAccess() override;

    virtual FlagSet<StreamAccessCapability> capabilities() const = 0;
    // True once a read has met the end of the data.
    virtual bool eof() const = 0;
    // Bytes read into `destination`, 0 at the end.
    virtual std::uint64_t read(std::uint64_t size, void* destination) = 0;
    // Bytes written from `source`.
    virtual std::uint64_t write(std::uint64_t size, const void* source) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual void seek(std::int64_t offset, SeekOrigin origin) = 0;
};

// Access to bytes at any offset.
class ZELMAR_API RandomAccess : public DataAccess {
public:
    ~RandomAccess() override;

    virtual FlagSet<RandomAccessCapability> capabilities() const = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t read(std::uint64_t offset, std::uint64_t size, void* destination) = 0;
    virtual std::uint64_t write(std::uint64_t offset, std::uint64_t size, const void* source) = 0;
};

class ZELMAR_API StreamAccessFactory {
public:
    // Throw zelmar::Error naming the path and the system's reason when the file cannot be opened.
    static std::shared_ptr<StreamAccess> openFileRead(const std::string& path);
    static std::shared_ptr<StreamAccess> openFileWrite(const std::string& path);
    // A stream over the accessor (read and seek, plus write when the accessor writes).
    static std::shared_ptr<StreamAccess> fromRandomAccess(std::shared_ptr<RandomAccess> accessor);
};

// In-memory stream: reads the bytes it was given, grows on write.
class ZELMAR_API MemoryStreamAccess : public StreamAccess {
public:
    explicit MemoryStreamAccess(std::vector<std::uint8_t> data = {},
                                FlagSet<StreamAccessCapability> capabilities = {StreamAccessCapability::READ,
                                                                                StreamAccessCapability::WRITE,
                                                                                StreamAccessCapability::SEEK});
    ~MemoryStreamAccess() override;

    FlagSet<StreamAccessCapability> capabilities() const override;
    bool eof() const override;
    std::uint64_t read(std::uint64_t size, void* destination) override;
    std::uint64_t write(std::uint64_t size, const void* source) override;
    std::uint64_t tell() const override;
    void seek(std::int64_t offset, SeekOrigin origin) override;

    // Caps every read at this many bytes (0: no cap), to exercise short reads.
    void setMaxReadSize(std::uint64_t size) { m_maxReadSize = size; }
    // Caps every write at this many bytes (0: no cap), to exercise short writes.
    void setMaxWriteSize(std::uint64_t size) { m_maxWriteSize = size; }
    const std::vector<std::uint8_t>& data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    FlagSet<StreamAccessCapability> m_capabilities;
    std::uint64_t m_position = 0;
    std::uint64_t m_maxReadSize = 0;
    std::uint64_t m_maxWriteSize = 0;
    bool m_eof = false;
};

// In-memory random-access bytes.
class ZELMAR_API MemoryRandomAccess : public RandomAccess {
public:
    explicit MemoryRandomAccess(std::vector<std::uint8_t> data = {},
                                FlagSet<RandomAccessCapability> capabilities = {RandomAccessCapability::READ,
                                                                                RandomAccessCapability::WRITE});
    ~MemoryRandomAccess() override;

    FlagSet<RandomAccessCapability> capabilities() const override;
    std::uint64_t size() const override;
    std::uint64_t read(std::uint64_t offset, std::uint64_t size, void* destination) override;
    std::uint64_t write(std::uint64_t offset, std::uint64_t size, const void* source) override;
    const std::vector<std::uint8_t>& data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    FlagSet<RandomAccessCapability> m_capabilities;
};

} // namespace zelmar
