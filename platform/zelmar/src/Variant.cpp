/*
 * Converts a variant value to a signed 64-bit integer or to a double. Each conversion visits the
 * value's storage with one lambda per alternative, combined through the Overloaded helper. A
 * conversion that would lose information or has no meaning is refused with zelmar::Error rather
 * than clamped. Null pointers, empty (monostate) values and text are always refused, and text is
 * never parsed.
 */
#include "zelmar/Variant.h"

#include "zelmar/Error.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace zelmar {

namespace {

// Seventeen significant digits let the message tell apart doubles that differ only in their last
// bits. A shorter default precision could print 2^63 and a value just below it as the same text.
std::string describe(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// This is the usual overload-set helper: it inherits the call operator of each lambda, so one
// std::visit can dispatch on every alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// The deduction guide lets Overloaded{lambdas...} deduce its template arguments from the lambdas.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

std::int64_t VariantDataValueConverter::toInt64(const std::shared_ptr<const VariantDataValue>& value)
{
    if (!value) {
        throw Error("Cannot convert a null value to an integer");
    }
    return std::visit(
        Overloaded{
            [](std::monostate) -> std::int64_t { throw Error("Cannot convert an empty value to an integer"); },
            [](bool v) -> std::int64_t { return v ? 1 : 0; },
            [](std::int64_t v) -> std::int64_t { return v; },
            [](std::uint64_t v) -> std::int64_t {
                // Only values up to INT64_MAX fit. For example, 2^63 stored as unsigned is refused
                // instead of wrapping to INT64_MIN.
                if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    throw Error("Value " + std::to_string(v) + " is out of the range of a signed 64-bit integer");
                }
                return static_cast<std::int64_t>(v);
            },
            [](double v) -> std::int64_t {
                // NaN, infinities and values with a fractional part are refused before the range
                // check. For example, 2.5 is refused, while 3.0 passes on and becomes 3.
                if (!std::isfinite(v) || std::trunc(v) != v) {
                    throw Error("Value " + describe(v) + " is not a whole number");
                }
                // 2^63 is exact in a double; every whole double below it and at or above -2^63 fits.
                if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) {
                    throw Error("Value " + describe(v) + " is out of the range of a signed 64-bit integer");
                }
                return static_cast<std::int64_t>(v);
            },
            [](const std::string& v) -> std::int64_t {
                throw Error("Cannot convert the text \"" + v + "\" to an integer");
            },
        },
        value->storage());
}

double VariantDataValueConverter::toDouble(const std::shared_ptr<const VariantDataValue>& value)
{
    if (!value) {
        throw Error("Cannot convert a null value to a real number");
    }
    return std::visit(Overloaded{
                          [](std::monostate) -> double {
                              throw Error("Cannot convert an empty value to a real number");
                          },
                          [](bool v) -> double { return v ? 1.0 : 0.0; },
                          [](std::int64_t v) -> double { return static_cast<double>(v); },
                          [](std::uint64_t v) -> double { return static_cast<double>(v); },
                          [](double v) -> double { return v; },
                          [](const std::string& v) -> double {
                              throw Error("Cannot convert the text \"" + v + "\" to a real number");
                          },
                      },
                      value->storage());
}

} // namespace zelmar
