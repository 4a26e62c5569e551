#pragma once

namespace kestro::core {

// Where a crop or a resized canvas is placed: 0 left/top, 1 right/bottom.
// Values outside 0..1 are clamped where they are used.
struct Anchor {
    float x = 0.5f;
    float y = 0.5f;
    bool operator==(const Anchor&) const = default;
};

}  // namespace kestro::core
