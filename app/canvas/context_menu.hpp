#pragma once
// The canvas's right-click menu: the layers under the pointer ("Layers
// here") and the four layer-order commands.

#include "app/tools/tool.hpp"

namespace kestro {

struct Palette;

// A secondary click makes the topmost layer under the pointer active and
// notes every layer there; returns whether it did (the menu then opens).
bool note_layers_here(App& app, const CanvasInput& input, const AreaRect& area);

// A secondary press on the canvas beside the open menu closes it before the
// canvas reads the pointer, so the canvas takes the press and its click
// opens the menu again there (the toolkit would only close it).
void close_menu_for_canvas_press(const AreaRect& area);

// Opens the menu after a secondary click and draws it while open; Escape
// closes it.
void canvas_context_menu(App& app, FrameContext& ctx, const CanvasInput& input, const AreaRect& area,
                         const Palette& palette);

}  // namespace kestro
