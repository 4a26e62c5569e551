#pragma once
// The cap on what one layered file (a project or a PSD) may decode to in
// all. Each image is already held to the decoding limit; without a total, a
// small file naming many such images still costs gigabytes. Four images at
// the limit fit, which leaves room for layered photos and screenshots.

#include <cstdint>

#include "core/error.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kFileDecodeBudgetBytes = std::uint64_t{3} << 29;

inline ChainedError decode_budget_exceeded() {
    return ChainedError("the layers of this file need more than 1.5 GiB of pixels when decoded");
}

}  // namespace kestro::core
