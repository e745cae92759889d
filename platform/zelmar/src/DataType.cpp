/*
 * Renders a DataType as readable text such as "UINT8" or "VEC3_FLOAT32". Id 0 gives "UNDEFINED",
 * and an id it cannot spell out is shown in hex.
 */
#include "zelmar/DataType.h"

#include <cstdio>

namespace zelmar {

std::string DataType::toString() const
{
    if (m_id == 0) {
        return "UNDEFINED";
    }
    const char* primitive = nullptr;
    switch (primitiveType()) {
    case PrimitiveTypeId::UNSIGNED_INTEGER:
        primitive = "UINT";
        break;
    case PrimitiveTypeId::SIGNED_INTEGER:
        primitive = "INT";
        break;
    case PrimitiveTypeId::FLOATING_POINT:
        primitive = "FLOAT";
        break;
    case PrimitiveTypeId::UNDEFINED:
        break;
    }
    // A known primitive with no elements or no bit depth cannot be named, so the raw id is printed
    // as "DataType(0x...)".
    if (primitive == nullptr || elementCount() == 0 || bitDepth() == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "DataType(0x%X)", static_cast<unsigned>(m_id));
        return text;
    }
    std::string text;
    // Scalars get no prefix: one 32-bit float element gives "FLOAT32", and three give
    // "VEC3_FLOAT32".
    if (elementCount() > 1) {
        text = "VEC" + std::to_string(elementCount()) + "_";
    }
    return text + primitive + std::to_string(bitDepth());
}

} // namespace zelmar
