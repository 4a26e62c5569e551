#pragma once
// The open and the grabbing hand pointers, which SDL does not have: drawn
// from the hand icon's outline, black with a white halo so they show on
// any background.

#include <cstdint>

#include "core/error.hpp"
#include "core/vector.hpp"

struct SDL_Cursor;

namespace kestro {

enum class HandCursor : std::uint8_t { Open, Grabbing };

// The cursor image, `pixels` square, premultiplied in the native ARGB words
// the cursor surface takes.
core::Result<core::Pixmap> hand_cursor_image(HandCursor kind, std::uint32_t pixels);

// The cursor for the display scale, made on first use and kept for the
// program's life; null when the window system cannot make it.
SDL_Cursor* hand_cursor(HandCursor kind, float pixels_per_point);

}  // namespace kestro
