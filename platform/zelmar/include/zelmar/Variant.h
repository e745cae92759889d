#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "zelmar/Export.h"

namespace zelmar {

// A value of one of a few plain types, or nothing.
class ZELMAR_API VariantDataValue {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

    VariantDataValue() = default;
    VariantDataValue(bool v) : m_value(v) {}
    VariantDataValue(int v) : m_value(static_cast<std::int64_t>(v)) {}
    VariantDataValue(std::int64_t v) : m_value(v) {}
    VariantDataValue(std::uint64_t v) : m_value(v) {}
    VariantDataValue(double v) : m_value(v) {}
    VariantDataValue(std::string v) : m_value(std::move(v)) {}
    VariantDataValue(const char* v) : m_value(std::string(v)) {}

    bool empty() const { return std::holds_alternative<std::monostate>(m_value); }
    const Storage& storage() const { return m_value; }

private:
    Storage m_value;
};

class ZELMAR_API VariantDataValueConverter {
public:
    // Integers in range and whole real numbers in range convert; anything else throws zelmar::Error.
    static std::int64_t toInt64(const std::shared_ptr<const VariantDataValue>& value);
    // Real numbers and integers convert; anything else throws zelmar::Error.
    static double toDouble(const std::shared_ptr<const VariantDataValue>& value);
};

} // namespace zelmar
