#pragma once
// The two canvas pieces that are not about editing: the empty state with
// its paste card, and the drop overlay over an open document.

#include <imgui.h>

#include <optional>
#include <span>
#include <string>

#include "app/canvas/view.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;

// One item dragged over the window; some carry no path.
struct DraggedFile {
    std::optional<std::string> path;
};

struct DropOverlayTexts {
    std::string title;
    std::string subtitle;
};
DropOverlayTexts drop_overlay_texts(bool document_has_layers, bool open_instead, std::span<const DraggedFile> files);

void paint_empty_state(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& palette);
void paint_drop_overlay(ImDrawList* dl, const AreaRect& area, const Palette& palette, const DropOverlayTexts& texts);

}  // namespace kestro
