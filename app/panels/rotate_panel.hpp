#pragma once
// The rotate and straighten panel in the tool options bar, and the frame
// its live preview shows on the canvas.

#include <imgui.h>

#include <cstdint>
#include <utility>

#include "app/canvas/view.hpp"

namespace kestro {

struct App;
struct Palette;
struct OptionsRow;
class FrameContext;

// One step chip: the angle plus the step, snapped to tenths, wrapped into
// (−180, 180].
float step_angle(float angle, float step);
// Rotates the document by the panel's angle and closes the panel; an angle
// that turns nothing (a whole turn) only closes it.
void apply_rotate_panel(App& app);

void rotate_panel_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p);
// The preview's frame, the shade outside it and its guides, while the panel
// is open with an angle of at least 0.01°.
void paint_rotate_overlay(const App& app, ImDrawList* dl, const AreaRect& area, const Palette& p);

}  // namespace kestro
