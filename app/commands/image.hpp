#pragma once
// Whole-image commands: they end a text edit, take one undo step, change
// the canvas, drop the selection, re-sync and ask for a fit.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/effects.hpp"

namespace kestro {

struct App;

void rotate_document_cw(App& app, std::string_view status);
void rotate_document_ccw(App& app, std::string_view status);
void rotate_document_180(App& app, std::string_view status);
void flip_document_h(App& app, std::string_view status);
void flip_document_v(App& app, std::string_view status);
void crop_to_rect(App& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                  std::string_view status);
// Canvas size around the centre; a fill colour adds a fill layer.
void resize_canvas_centred(App& app, std::uint32_t width, std::uint32_t height, std::optional<core::Rgba8> fill,
                           std::string_view status);
// Free rotation by any angle, optionally cropped to the largest upright
// rectangle; posts "Rotated {:.1}°".
void rotate_document_free(App& app, float degrees, bool straighten);

void qa_apply_frame(App& app, const core::FrameOpts& opts);
void qa_rotate_cw(App& app);
void qa_rotate_ccw(App& app);
void qa_flip(App& app, bool horizontal);
// False (nothing changed) with fewer than two numbers.
bool qa_resize(App& app, std::span<const float> numbers);

}  // namespace kestro
