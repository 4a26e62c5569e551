#pragma once
// The Adjust colors dialog: brightness, contrast, saturation, warmth and
// invert of the active layer (or the selected part of it), previewed live.

#include <string>

#include "app/dialogs/dialogs.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;
struct DialogKeys;

// Asks the canvas to show the values over the layer (or, when layers
// blend, puts them in the layer, made afresh from the kept pixels when
// they changed). False when the layer no longer exists.
bool refresh_adjust_preview(App& app, AdjustDialog& d);
// "+25", "-10", "+0".
std::string signed_value(float value);

// Draws the dialog and carries out its requests; false once it closed.
bool visit_adjust_dialog(App& app, FrameContext& ctx, AdjustDialog& d, const Palette& p, const DialogKeys& keys);

}  // namespace kestro
