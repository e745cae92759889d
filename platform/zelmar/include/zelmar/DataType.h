/*
 * Packs an element type into one 32-bit id: the primitive kind in bits 16 to 23, the component
 * count in bits 8 to 15 and the bits per component in bits 0 to 7. DataType stores only that id,
 * compares by it, and reads each part back with a shift and a mask.
 */
#pragma once

#include <cstdint>
#include <string>

#include "zelmar/Export.h"

namespace zelmar {

enum class PrimitiveTypeId : std::uint32_t {
    UNDEFINED = 0,
    UNSIGNED_INTEGER = 1,
    SIGNED_INTEGER = 2,
    FLOATING_POINT = 3,
};

// primitive type << 16 | element count << 8 | bit depth
enum class DataTypeId : std::uint32_t {
    UNDEFINED = 0,
    // Per the layout above, 0x10308 (VEC3_UINT8) is primitive 1, 3 components of 8 bits, so
    // byteCount() is 3.
    UINT8 = 0x10108,
    UINT16 = 0x10110,
    UINT32 = 0x10120,
    VEC2_UINT8 = 0x10208,
    VEC3_UINT8 = 0x10308,
    VEC4_UINT8 = 0x10408,
    VEC3_UINT16 = 0x10310,
    VEC4_UINT16 = 0x10410,
    INT8 = 0x20108,
    INT16 = 0x20110,
    INT32 = 0x20120,
    FLOAT32 = 0x30120,
    FLOAT64 = 0x30140,
};

class ZELMAR_API DataType {
public:
    DataType() = default;
    // Implicit, so a DataTypeId can be passed wherever a DataType is expected.
    DataType(DataTypeId id) : m_id(static_cast<std::uint32_t>(id)) {}
    // Each part is masked to 8 bits before shifting, so an element count of 256 becomes 0 instead
    // of spilling into the primitive field.
    DataType(PrimitiveTypeId primitive, std::uint32_t elementCount, std::uint32_t bitDepth)
        : m_id((static_cast<std::uint32_t>(primitive) & 0xFFu) << 16 | (elementCount & 0xFFu) << 8 | (bitDepth & 0xFFu))
    {
    }

    DataTypeId id() const { return static_cast<DataTypeId>(m_id); }
    PrimitiveTypeId primitiveType() const { return static_cast<PrimitiveTypeId>((m_id >> 16) & 0xFFu); }
    std::uint32_t elementCount() const { return (m_id >> 8) & 0xFFu; }
    std::uint32_t bitDepth() const { return m_id & 0xFFu; }
    // Bytes of one element: every component rounded up to whole bytes.
    std::uint32_t byteCount() const { return elementCount() * ((bitDepth() + 7) / 8); }
    // Readable text such as "VEC3_UINT8" or "UINT32".
    std::string toString() const;

    bool operator==(const DataType& other) const { return m_id == other.m_id; }
    bool operator!=(const DataType& other) const { return m_id != other.m_id; }

private:
    // 0 is DataTypeId::UNDEFINED, so a default-constructed type has primitive UNDEFINED, 0
    // components and byteCount 0.
    std::uint32_t m_id = 0;
};

} // namespace zelmar
