#pragma once
// Which layers lie under a canvas point, and the selection rectangle built
// from pointer coordinates; both in 64-bit arithmetic so that far-off
// layers and points never overflow.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/canvas/canvas.hpp"
#include "core/document.hpp"

namespace kestro {

// The topmost painted layer (visible, group visible, effective opacity
// above 0) whose pixel under the image point (x, y) has alpha above 8.
std::optional<std::size_t> layer_at(const core::Document& doc, float x, float y);
// The ids of every layer that passes layer_at's test there, topmost first.
std::vector<std::uint64_t> opaque_layer_at(const core::Document& doc, float x, float y);

// A selection at (x, y) of w × h, with the corner kept in the signed 32-bit
// range and each side at least 1 and at most the signed 32-bit maximum.
Selection clamped_selection(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

}  // namespace kestro
