#pragma once
// The Screenshot frame dialog: padding, rounded corners, border, shadow and
// background around the whole image, tuned over a small live preview.

#include <cstdint>
#include <utility>

#include "app/dialogs/dialogs.hpp"
#include "core/effects.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;
struct DialogKeys;

// The options scaled to a preview `scale` times the document's size; a
// border stays at least half a pixel wide so it still shows.
core::FrameOpts preview_frame_opts(const core::FrameOpts& opts, float scale);
// W + 2 × padding by H + 2 × padding, never wrapped.
std::pair<std::uint64_t, std::uint64_t> framed_size(std::uint32_t width, std::uint32_t height, std::uint32_t padding);
// Remakes the preview texture when the options differ from the ones it
// shows.
void refresh_frame_preview(FrameDialog& d, FrameContext& ctx);
void release_frame_preview(FrameDialog& d);

// Draws the dialog and carries out its requests; false once it closed.
bool visit_frame_dialog(App& app, FrameContext& ctx, FrameDialog& d, const Palette& p, const DialogKeys& keys);

}  // namespace kestro
