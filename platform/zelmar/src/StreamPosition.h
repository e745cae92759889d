#pragma once

#include <cstdint>

#include "zelmar/Access.h"

namespace zelmar::detail {

// The position `offset` from `origin` names, refused with zelmar::Error unless it lies in [0, size].
std::uint64_t seekTarget(std::int64_t offset, SeekOrigin origin, std::uint64_t current, std::uint64_t size);

} // namespace zelmar::detail
