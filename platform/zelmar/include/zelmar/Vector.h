/*
 * Coordinate vectors for shapes, indexes and region bounds. Vector has its length fixed at compile
 * time and VectorX chooses it at run time. VectorX converts implicitly from a Vector of the same
 * element type by copying its values in order, and both compare element by element.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelmar {

// Fixed-size coordinate vector.
template <typename T, std::size_t N>
class Vector {
public:
    Vector() : m_values{} {}
    // Values beyond N are dropped and missing ones stay value-initialized, so {1, 2} in a
    // Vector<int, 3> gives 1, 2, 0.
    Vector(std::initializer_list<T> values) : m_values{}
    {
        std::size_t i = 0;
        for (auto it = values.begin(); it != values.end() && i < N; ++it, ++i) {
            m_values[i] = *it;
        }
    }

    static constexpr std::size_t size() { return N; }
    // No bounds check: i must be below N.
    T& operator[](std::size_t i) { return m_values[i]; }
    const T& operator[](std::size_t i) const { return m_values[i]; }
    const T* data() const { return m_values.data(); }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }

    bool operator==(const Vector& other) const { return m_values == other.m_values; }
    bool operator!=(const Vector& other) const { return !(*this == other); }

private:
    std::array<T, N> m_values;
};

// Coordinate vector whose size is chosen at run time.
template <typename T>
class VectorX {
public:
    VectorX() = default;
    // Braces pick the initializer-list constructor instead: VectorX<std::uint64_t>(3) is three
    // zeros, while VectorX<std::uint64_t>{3} is the single value 3.
    explicit VectorX(std::size_t size, T value = T{}) : m_values(size, value) {}
    VectorX(std::initializer_list<T> values) : m_values(values) {}
    explicit VectorX(std::vector<T> values) : m_values(std::move(values)) {}
    template <std::size_t N>
    VectorX(const Vector<T, N>& fixed) : m_values(fixed.begin(), fixed.end()) {}

    static VectorX createUniform(std::size_t size, T value) { return VectorX(size, value); }

    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    // operator[] does no bounds check, while at() throws std::out_of_range on a bad index.
    T& operator[](std::size_t i) { return m_values[i]; }
    const T& operator[](std::size_t i) const { return m_values[i]; }
    T& at(std::size_t i) { return m_values.at(i); }
    const T& at(std::size_t i) const { return m_values.at(i); }
    const T* data() const { return m_values.data(); }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }
    auto begin() { return m_values.begin(); }
    auto end() { return m_values.end(); }
    const std::vector<T>& values() const { return m_values; }

    // Vectors of different lengths are never equal.
    bool operator==(const VectorX& other) const { return m_values == other.m_values; }
    bool operator!=(const VectorX& other) const { return !(*this == other); }

private:
    std::vector<T> m_values;
};

} // namespace zelmar
