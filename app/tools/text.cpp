// The Text tool: a click on a text layer edits it, a click elsewhere ends
// the edit in progress or places a new layer; typing, the caret and the
// selection are the on-canvas editor's.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/loupe.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/text_editing.hpp"
#include "app/commands/text.hpp"
#include "app/tools/tool.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

// The topmost painted text layer whose rectangle (edges included) holds the
// image point.
std::optional<std::uint64_t> text_layer_under(const core::Document& doc, PointF p) {
    const core::GroupIndex groups(doc);
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
        const core::Layer& layer = doc.layers[i];
        if (!layer.kind.is_text() || !(core::effective_opacity(groups, layer) > 0.0f)) continue;
        const core::Span64 r = layer.span();
        const double x = p.x, y = p.y;
        if (x >= static_cast<double>(r.left) && x <= static_cast<double>(r.right) && y >= static_cast<double>(r.top) &&
            y <= static_cast<double>(r.bottom)) {
            return layer.id;
        }
    }
    return std::nullopt;
}

void text_pointer(ToolFrame& f) {
    App& app = f.app;
    TextEditState& edit = app.tools.text_edit;
    if (f.input.hovered) f.cursor = CanvasCursor::Text;
    text_edit_pointer(f);
    const std::optional<PointF> p = f.shown_pointer_image();
    if (f.input.clicked && p) {
        if (edit.press_in_box) {
            // The press already put the caret in the edited text.
            edit.focus = true;
        } else if (const std::optional<std::uint64_t> id = text_layer_under(app.session.document, *p)) {
            if (edit.layer != *id) {
                edit_text_layer(app, *id, false);
                if (edit.layer == *id) {
                    if (const auto box = edited_text_box(app)) edit.editor.set_cursor(box->index_at(*p));
                }
            }
            edit.focus = true;
        } else if (edit.layer) {
            end_text_edit(app);
        } else {
            app.tools.styles.text.text.clear();
            app.tools.styles.text.rotation = 0.0f;
            if (const auto added = add_text_layer(app, p->x, p->y, false)) edit_text_layer(app, *added, true);
        }
    }
}

// The editing step lives here because the overlay runs once a frame after
// the pointer, whoever the pointer went to (a pan, an Alt pick): typing must
// not depend on it.
void text_overlay(ToolFrame& f) {
    text_edit_keys(f);
    if (f.dl == nullptr || f.palette == nullptr) return;
    const App& app = f.app;
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr || !layer->kind.is_text()) return;
    const Palette& pal = *f.palette;
    const core::Span64 r = layer->span();
    const PointF a = f.to_screen({static_cast<float>(r.left), static_cast<float>(r.top)});
    const PointF b = f.to_screen({static_cast<float>(r.right), static_cast<float>(r.bottom)});
    const ImVec2 min(a.x - 4.0f, a.y - 4.0f), max(b.x + 4.0f, b.y + 4.0f);
    // Turned with the layer while the straighten preview turns it.
    const auto shown = [&](float x, float y) {
        const PointF p = f.turned({x, y});
        return ImVec2(p.x, p.y);
    };
    const ImU32 accent = to_imgui(pal.accent);
    const bool editing = app.tools.text_edit.layer == layer->id;
    if (!editing) {
        // A 1-point line lies half a point inside the box's edge.
        const ImVec2 line[] = {shown(min.x + 0.5f, min.y + 0.5f), shown(max.x - 0.5f, min.y + 0.5f),
                               shown(max.x - 0.5f, max.y - 0.5f), shown(min.x + 0.5f, max.y - 0.5f)};
        f.dl->AddPolyline(line, 4, accent, ImDrawFlags_Closed, 1.0f);
        return;
    }
    const std::array<ImVec2, 4> corners{shown(min.x, min.y), shown(max.x, min.y), shown(max.x, max.y),
                                        shown(min.x, max.y)};
    if (pal.accent_wash[3] != 0) {
        f.dl->PrimReserve(6, 4);
        const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
        f.dl->PrimQuadUV(corners[0], corners[1], corners[2], corners[3], uv, uv, uv, uv, to_imgui(pal.accent_wash));
    }
    std::vector<PointF> outline;
    for (const ImVec2& c : corners) outline.push_back({c.x, c.y});
    outline.push_back(outline.front());
    for (const auto& [from, to] : visible_dashes(outline, f.area, 4.0f, 7.0f, 0.0f)) {
        f.dl->AddLine(ImVec2(from.x, from.y), ImVec2(to.x, to.y), accent, 1.0f);
    }
    paint_text_edit(f);
    pointer_label_below(f.dl, f.area, corners, tr("Editing · Esc to finish"), pal.accent);
}

void text_deactivate(App& app) {
    app.tools.text_edit.drag_anchor.reset();
    end_text_edit(app);
}

}  // namespace

const ToolHandlers kTextTool{text_pointer, text_overlay, text_deactivate};

}  // namespace kestro
