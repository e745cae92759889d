#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace zelmar {

// A set of flags of one enumeration whose values are single bits.
template <typename Enum>
class FlagSet {
public:
    using Bits = std::uint64_t;

    FlagSet() = default;
    FlagSet(Enum flag) : m_bits(static_cast<Bits>(flag)) {}
    FlagSet(std::initializer_list<Enum> flags)
    {
        for (Enum f : flags) {
            m_bits |= static_cast<Bits>(f);
        }
    }
    static FlagSet fromBits(Bits bits)
    {
        FlagSet set;
        set.m_bits = bits;
        return set;
    }

    // True when every flag of `flags` is set here.
    bool has(const FlagSet& flags) const { return (m_bits & flags.m_bits) == flags.m_bits; }
    void set(const FlagSet& flags) { m_bits |= flags.m_bits; }
    void clear(const FlagSet& flags) { m_bits &= ~flags.m_bits; }
    Bits bits() const { return m_bits; }
    bool empty() const { return m_bits == 0; }

    bool operator==(const FlagSet& other) const { return m_bits == other.m_bits; }
    bool operator!=(const FlagSet& other) const { return m_bits != other.m_bits; }

private:
    Bits m_bits = 0;
};

enum class ImageCapability : std::uint64_t { READ = 1, WRITE = 2 };
enum class MultiImageCapability : std::uint64_t { READ = 1, WRITE = 2 };
// READ | SEEK is 5, the set every extractor needs.
enum class StreamAccessCapability : std::uint64_t { READ = 1, WRITE = 2, SEEK = 4 };
enum class RandomAccessCapability : std::uint64_t { READ = 1, WRITE = 2 };

} // namespace zelmar
