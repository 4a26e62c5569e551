#pragma once
// The two canvas pieces that are not about editing: the empty state with
// its paste card, and the drop overlay over an open document.

#include <imgui.h>

#include <optional>
#include <span>
#include <string>

#include "app/canvas/view.hpp"
#include "app/platform/input.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;

struct DropOverlayTexts {
    std::string title;
    std::string subtitle;
};
DropOverlayTexts drop_overlay_texts(bool document_has_layers, bool open_instead, std::span<const DraggedFile> files);

void paint_empty_state(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& palette);
void paint_drop_overlay(ImDrawList* dl, const AreaRect& area, const Palette& palette, const DropOverlayTexts& texts);

// Alt held, by the window's keys or during a drag, makes a drop open the
// files instead of adding them as layers.
bool drop_opens_instead(const FrameInput& input);
// The drop overlay while files hover an open document (not while the
// batch dialog takes drops).
void paint_drag_hover(const App& app, const FrameInput& input, ImDrawList* dl, const AreaRect& area,
                      const Palette& palette);

}  // namespace kestro
