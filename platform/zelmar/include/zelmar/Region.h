#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "zelmar/Error.h"
#include "zelmar/Vector.h"

namespace zelmar {

template <typename T, std::size_t N>
class Region {
public:
    Region() = default;
    Region(const Vector<T, N>& origin, const Vector<T, N>& size) : m_origin(origin), m_size(size) {}

    const Vector<T, N>& origin() const { return m_origin; }
    const Vector<T, N>& size() const { return m_size; }

private:
    Vector<T, N> m_origin;
    Vector<T, N> m_size;
};

// Region with a run-time number of axes: an origin and a size per axis.
template <typename T>
class RegionX {
    static_assert(std::is_unsigned_v<T>, "regions are over unsigned coordinates");

public:
    RegionX() = default;
    RegionX(VectorX<T> origin, VectorX<T> size) : m_origin(std::move(origin)), m_size(std::move(size))
    {
        if (m_origin.size() != m_size.size()) {
            throw InvalidArgument("Region origin and size must have the same number of dimensions");
        }
    }
    template <std::size_t N>
    RegionX(const Region<T, N>& fixed) : m_origin(fixed.origin()), m_size(fixed.size()) {}

    static RegionX createFullRegion(const VectorX<T>& shape) { return RegionX(VectorX<T>(shape.size(), 0), shape); }

    const VectorX<T>& origin() const { return m_origin; }
    const VectorX<T>& size() const { return m_size; }
    std::size_t dimensionCount() const { return m_size.size(); }

    // First index inside the region.
    VectorX<T> min() const { return m_origin; }
    // Last index inside the region, per axis (origin + size - 1); meaningless on an axis of size 0.
    VectorX<T> max() const
    {
        VectorX<T> last(m_origin.size());
        for (std::size_t i = 0; i < m_origin.size(); ++i) {
            last[i] = m_origin[i] + m_size[i] - 1;
        }
        return last;
    }

    // Product of the sizes; saturates at the largest value instead of wrapping.
    T elementCount() const
    {
        if (m_size.empty()) {
            return 0;
        }
        T count = 1;
        for (T s : m_size) {
            if (s == 0) {
                return 0;
            }
            if (count > std::numeric_limits<T>::max() / s) {
                return std::numeric_limits<T>::max();
            }
            count *= s;
        }
        return count;
    }

    // True when `other` lies inside this region; written so that no sum can overflow.
    bool contains(const RegionX& other) const
    {
        if (other.dimensionCount() != dimensionCount()) {
            return false;
        }
        for (std::size_t i = 0; i < dimensionCount(); ++i) {
            if (other.m_origin[i] < m_origin[i] || other.m_size[i] > m_size[i]) {
                return false;
            }
            if (other.m_origin[i] - m_origin[i] > m_size[i] - other.m_size[i]) {
                return false;
            }
        }
        return true;
    }

    bool operator==(const RegionX& other) const { return m_origin == other.m_origin && m_size == other.m_size; }
    bool operator!=(const RegionX& other) const { return !(*this == other); }

private:
    VectorX<T> m_origin;
    VectorX<T> m_size;
};

} // namespace zelmar
