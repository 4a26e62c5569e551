/*
 * Draws the column that shows the layer stack and the numbers of the current selection.
 * inspector_panel runs top to bottom once a frame: header, blend and opacity rows, the list, the
 * action buttons, then a readout that depends on whether a crop is in progress. The parts share
 * the ImGui cursor, and each of those that take up layout space leaves it below itself for the
 * next one. The transform readout copies values out of the document, lets the fields edit the
 * copies and then compares them with what was shown. Position edits are applied as they move,
 * while size and rotation drags wait in app.dialogs.field_drags until release.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstdio>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/transform.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/panels/layer_properties.hpp"
#include "app/panels/layers_list.hpp"
#include "app/panels/panels.hpp"
#include "app/status.hpp"
#include "app/tools/crop_geometry.hpp"
#include "app/ui/line_breaks.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

constexpr float kHeaderHeight = 40.0f;

// Draws a one pixel rule at the cursor's height, then puts the cursor at `left` 1 point lower, so
// the next part starts at the panel's edge whatever x the cursor had.
void separator(float left, float right, const Palette& p) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    kit::pixel_row(ImGui::GetWindowDrawList(), left, right, at.y, p.panel_edge);
    ImGui::SetCursorScreenPos(ImVec2(left, at.y + 1.0f));
}

// Runs `body` inside margins (left, top, right, bottom) and moves the layout
// below it.
template <class Body>
void section(float left, float right, ImVec4 margins, Body&& body) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(left + margins.x, at.y + margins.y));
    ImGui::BeginGroup();
    // The width left between the margins: a 300 wide panel with 12 on both sides gives 276.
    ImGui::PushItemWidth(right - left - margins.x - margins.z);
    // The body's height is unknown until it has run, so the clip reaches 100000 points down and in
    // effect cuts only at the sides. Passing true intersects it with the clip already in force.
    ImGui::PushClipRect(ImVec2(left + margins.x, at.y), ImVec2(right - margins.z, at.y + 100000.0f), true);
    // The group's width bounds GetContentRegionAvail for the body.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both right edges belong to the window and outlive this call. They are saved and put back
    // after the body, or the next section would inherit these margins.
    const float saved_max = window->WorkRect.Max.x;
    window->WorkRect.Max.x = right - margins.z;
    const float saved_content = window->ContentRegionRect.Max.x;
    window->ContentRegionRect.Max.x = right - margins.z;
    body();
    window->WorkRect.Max.x = saved_max;
    window->ContentRegionRect.Max.x = saved_content;
    ImGui::PopClipRect();
    ImGui::PopItemWidth();
    // Closing the group turns the whole body into one item, which is why the next call can read
    // the body's bottom edge.
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + margins.w;
    // With an empty body the section still takes its top and bottom margins, 24 points for margins
    // of 12 and 12.
    ImGui::SetCursorScreenPos(ImVec2(left, std::max(bottom, at.y + margins.y + margins.w)));
}

void empty_state(App& app, FrameContext& ctx, float left, float right, float bottom, const Palette& p) {
    const float top = ImGui::GetCursorScreenPos().y;
    const float cx = (left + right) * 0.5f;
    // The icon sits 40 points above the middle to leave room for the text, which starts 24 below
    // the icon's centre. For an area from 100 to 500 the icon centres on 260 and the text starts
    // at 284.
    const float icon_cy = (top + bottom) * 0.5f - 40.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_icon(dl, app.caches.icons, ctx, IconId::Layers, ImVec2(cx - 14.0f, icon_cy - 14.0f),
               ImVec2(cx + 14.0f, icon_cy + 14.0f), ctx.input().pixels_per_point, p.text_disabled);
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    if (font.font == nullptr) return;
    const std::string_view text = tr("Layers show up here once an image is open.");
    // Leaves 24 points free on both sides; the floor of 1 keeps the wrap width positive in a panel
    // narrower than that.
    const float wrap = std::max(right - left - 48.0f, 1.0f);
    const float line_h = font.size * 1.25f;
    float y = icon_cy + 24.0f;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    const float scale = font.size / font.font->FontSize;
    // Each pass centres one line and then skips the spaces at the break, so the next line does not
    // start with them. wrap_position has to return a position past `s` for the loop to advance.
    while (s < end) {
        const char* line_end = wrap_position(font.font, scale, s, end, wrap);
        const float w = font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, s, line_end).x;
        dl->AddText(font.font, font.size, ImVec2(cx - w * 0.5f, y), to_imgui(p.text_muted), s, line_end);
        y += line_h;
        s = line_end;
        while (s < end && *s == ' ') ++s;
    }
}

// Reports what the crop will produce. The output equals the selection unless the target holds a
// fixed size; then the large figure shows that size while the Selection line still gives the
// pixels picked.
void crop_readouts(App& app, FrameContext& ctx, const CropState& crop, const Palette& p) {
    const core::Document& doc = app.session.document;
    const CropPixels px = crop_pixels(crop.rect());
    const std::int64_t w = px.w;
    const std::int64_t h = px.h;
    std::int64_t out_w = w;
    std::int64_t out_h = h;
    if (const auto* size = std::get_if<core::BatchCrop::Size>(&crop.target.value)) {
        out_w = size->width;
        out_h = size->height;
    }
    const double area = static_cast<double>(doc.width) * static_cast<double>(doc.height);
    // The product is taken in doubles so large sizes cannot overflow. An empty document counts as
    // fully kept, and the cap at 1 stops the cut from going negative. Selecting 500 × 400 of 1000
    // × 800 keeps 0.25, shown as 75% cut away and a quarter of the bar.
    const double kept = area > 0.0 ? std::min(1.0, static_cast<double>(w) * static_cast<double>(h) / area) : 1.0;

    text_line(RichText{tr("Output"), FontFamily::Proportional, 12.0f, p.text_muted}, 0.0f);
    const std::string size_text = tr_fmt("{} × {}", out_w, out_h);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 6.0f));
    text_line(RichText{size_text, FontFamily::SansSemibold, 22.0f, p.text}, 0.0f);
    ImGui::SameLine();
    text_line(RichText{"px", FontFamily::SansMedium, 13.0f, p.text_muted}, 0.0f);
    ImGui::PopStyleVar();
    const std::string selection = tr_fmt("Selection {} × {}", w, h);
    text_line(RichText{selection, FontFamily::Proportional, 12.0f, p.text_secondary}, 0.0f);
    const std::string cut = tr_fmt("Cut away {}%", core::round_to<std::int64_t>((1.0 - kept) * 100.0));
    text_line(RichText{cut, FontFamily::Proportional, 12.0f, p.text_secondary}, 0.0f);

    const ImVec2 bar = ImGui::GetCursorScreenPos();
    const float bar_w = ImGui::GetContentRegionAvail().x;
    // Reserves the bar's space in the layout; the fills below go to the draw list and take none
    // themselves.
    ImGui::Dummy(ImVec2(bar_w, 4.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, bar, bar + ImVec2(bar_w, 4.0f), 2.0f, p.well_fill);
    const float kept_w = bar_w * static_cast<float>(kept);
    if (kept_w > 0.0f) kit::fill(dl, bar, bar + ImVec2(kept_w, 4.0f), 2.0f, p.accent);

    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(row + ImVec2(0.0f, 0.0f));
    // Elided before the switch (34 wide) with 8 points to spare.
    const std::string label =
        layout_text(kit_font(FontFamily::Proportional, 12.0f), tr("Copy after every crop"), row_w - 34.0f - 8.0f);
    text_line(RichText{label, FontFamily::Proportional, 12.0f, p.text}, 0.0f);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(row.x + row_w - 34.0f, row.y));
    // Settings are saved on the frame the switch changes, not on every frame it is drawn.
    if (toggle_switch("##copy_after_crop", app.settings.copy_after_crop, app.window.switch_travel, ctx, p).changed) save_settings(app.settings);
}

void apply_size(App& app, std::size_t index, std::int32_t width, std::int32_t height) {
    // Checks that an RGBA image of this size is possible before anything is touched; on failure
    // the error goes to the status line and the layer keeps its size. The floor of 1 stops a
    // negative value from becoming a huge unsigned one in the cast.
    const auto bytes = core::checked_rgba_bytes(static_cast<std::uint64_t>(std::max(width, 1)),
                                                static_cast<std::uint64_t>(std::max(height, 1)));
    if (!bytes) {
        set_status_error(app.status, bytes.error().display());
        return;
    }
    auto box = layer_transform(app, index);
    if (!box) return;
    box->width = static_cast<float>(width);
    box->height = static_cast<float>(height);
    apply_transform(app, index, *box);
}

void apply_rotation(App& app, std::size_t index, float angle) {
    auto box = layer_transform(app, index);
    if (!box) return;
    // The field accepts -360 to 360, so the angle passes through wrap_degrees before it is stored.
    box->rotation = wrap_degrees(angle);
    apply_transform(app, index, *box);
}

// Half of what is left on the row after an 8 point gap, so two fields fit side by side. It
// measures from the cursor, so call it after row_label: 208 points left give 100 each, and below
// 88 the width stays at 40.
float field_width() { return std::max((ImGui::GetContentRegionAvail().x - 8.0f) / 2.0f, 40.0f); }

void row_label(std::string_view label, const Palette& p) {
    text_line(RichText{label, FontFamily::Proportional, 12.0f, p.text_muted}, 54.0f);
    ImGui::SameLine();
}

void transform_readouts(App& app, FrameContext& ctx, const Palette& p) {
    core::Document& doc = app.session.document;
    const bool group = doc.selected_group.has_value();
    const std::size_t index = *doc.active;
    const core::Layer& layer = doc.layers[index];
    std::int32_t x = layer.x;
    std::int32_t y = layer.y;
    // Limited while still unsigned, so a very large width cannot turn negative in the cast. 100000
    // is also the upper limit of the size fields.
    std::int32_t w = static_cast<std::int32_t>(std::min<std::uint32_t>(layer.width(), 100000));
    std::int32_t h = static_cast<std::int32_t>(std::min<std::uint32_t>(layer.height(), 100000));
    float rotation = 0.0f;
    if (group) {
        // If the group has no bounds, the active layer's own numbers stay in place.
        if (const auto box = core::group_bounds(doc.layers, *doc.selected_group)) {
            x = box->x;
            y = box->y;
            w = static_cast<std::int32_t>(std::min<std::uint32_t>(box->width, 100000));
            h = static_cast<std::int32_t>(std::min<std::uint32_t>(box->height, 100000));
        }
    } else if (const auto box = layer_transform(app, index)) {
        // A layer's transform box, where there is one, replaces the pixel size read above and
        // supplies the rotation.
        w = core::round_to<std::int32_t>(box->width);
        h = core::round_to<std::int32_t>(box->height);
        rotation = box->rotation;
    }
    const std::uint64_t layer_id = doc.layers[index].id;
    FieldDrags& drags = app.dialogs.field_drags;
    auto& pending = drags.transform;
    // A pending drag belongs to one layer. It is dropped once another layer is active or a group
    // is selected, so its value cannot land on the wrong layer.
    if (pending && (pending->layer != layer_id || group)) pending.reset();
    // During a drag the document still holds the old value, so the fields are fed the pending one;
    // otherwise they would jump back on each frame.
    if (pending && pending->size) {
        w = pending->width;
        h = pending->height;
    } else if (pending) {
        rotation = pending->rotation;
    }
    // Taken after the pending values are filled in, so an edit is measured against what the field
    // showed and not against the document.
    const std::int32_t x0 = x, y0 = y, w0 = w, h0 = h;
    const float rotation0 = rotation;

    row_label(tr("Position"), p);
    const float fw = field_width();
    const Response fx = letter_int_field("##pos_x", "X", x, fw, -100000, 100000, p);
    ImGui::SameLine();
    const Response fy = letter_int_field("##pos_y", "Y", y, fw, -100000, 100000, p);

    const Palette dimmed = faded_palette(p, 0.4f);
    const Palette& size_palette = group ? dimmed : p;
    ImGui::BeginDisabled(group);
    row_label(tr("Size"), size_palette);
    const Response fw_field = letter_int_field("##size_w", "W", w, fw, 1, 100000, size_palette);
    ImGui::SameLine();
    const Response fh_field = letter_int_field("##size_h", "H", h, fw, 1, 100000, size_palette);
    ImGui::EndDisabled();

    row_label(tr("Rotation"), p);
    Response fr;
    // A group has no angle to show, so a box in the field's style is painted with a dash. `fr` is
    // not read in this case, since the function returns for groups before the rotation is handled.
    if (group) {
        const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
        const std::string_view dash = "—";
        const float bw = std::max(text_width(font, dash) + 14.0f, fw);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max = min + ImVec2(bw, 24.0f);
        ImGui::Dummy(ImVec2(bw, 24.0f));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        kit::fill(dl, min, max, 6.0f, p.field_bg);
        kit::stroke_inside(dl, min, max, 6.0f, p.field_border, 1.0f);
        kit::text_at(dl, font, max.x - 7.0f - text_width(font, dash), (min.y + max.y) * 0.5f, p.text, dash);
    } else {
        fr = icon_number_field("##rotation", app.caches.icons, ctx, IconId::Rotate, rotation, fw, -360.0f, 360.0f,
                               "°", p);
    }

    // Position: live, one undo step per drag or typed value.
    const bool position_held = fx.held || fy.held;
    // Letting go of both fields ends the drag, so the next one pushes its own undo step.
    if (!position_held) drags.position_pushed = false;
    if ((fx.changed || fy.changed) && (x != x0 || y != y0)) {
        if (!position_held) {
            push_undo(app);
        } else if (!drags.position_pushed) {
            push_field_drag_undo(app);
            drags.position_pushed = true;
        }
        // Moves by the difference, since the next frame reads the new position from the document:
        // X going from 10 to 13 moves by 3. Subtracting in 64 bits keeps far apart values from
        // overflowing before the clamp.
        move_selected_by(app, core::clamp_to_i32(std::int64_t{x} - x0), core::clamp_to_i32(std::int64_t{y} - y0));
    }
    if (group) return;

    // Size and rotation: typed values at once, drags on release.
    const bool size_held = fw_field.held || fh_field.held;
    if ((fw_field.changed || fh_field.changed) && (w != w0 || h != h0)) {
        if (size_held) {
            // Only remembered here. Dragging W from 200 to 260 over many frames resizes the layer
            // once, to 260, on release.
            pending = PendingTransform{layer_id, w, h, 0.0f, true};
        } else {
            pending.reset();
            apply_size(app, index, w, h);
            // Returning here and after a typed rotation keeps it to one size or rotation change
            // per frame.
            return;
        }
    }
    if (fr.changed && rotation != rotation0) {
        if (fr.held) {
            pending = PendingTransform{layer_id, 0, 0, rotation, false};
        } else {
            pending.reset();
            apply_rotation(app, index, rotation);
            return;
        }
    }
    // The field that owns the pending value is no longer held, so the drag is over. The value is
    // copied and cleared first, and from the next frame the fields read the document again.
    if (pending && !(pending->size ? size_held : fr.held)) {
        const PendingTransform done = *pending;
        pending.reset();
        if (done.size) {
            apply_size(app, index, done.width, done.height);
        } else {
            apply_rotation(app, index, done.rotation);
        }
    }
}

}  // namespace

// Must be called inside the ImGui window it fills: position and height come from that window, the
// width from the caller.
void inspector_panel(App& app, float& width, FrameContext& ctx) {
    const Palette& p = current_palette(app);
    core::Document& doc = app.session.document;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float left = window->Pos.x;
    const float right = left + width;
    const float top = window->Pos.y;
    const float bottom = top + window->Size.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, ImVec2(left, top), ImVec2(left + 1.0f, bottom), 0.0f, p.panel_edge);  // one crisp pixel column

    // Popped on both ways out, the early return for a document without layers and the end of the
    // function.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    ImGui::SetCursorScreenPos(ImVec2(left, top));

    // Header.
    const float header_cy = top + kHeaderHeight * 0.5f;
    kit::text_at(dl, kit_font(FontFamily::SansSemibold, 13.0f), left + 12.0f, header_cy, p.text, tr("Layers"));
    const bool has_layers = !doc.layers.empty();
    if (has_layers) {
        const KitFont count_font = kit_font(FontFamily::Proportional, 12.0f);
        const std::string count = std::to_string(doc.layers.size());
        kit::text_at(dl, count_font, right - 12.0f - text_width(count_font, count), header_cy, p.text_muted, count);
    }
    // The header's texts are painted straight to the draw list, so its height has to be reserved
    // by hand.
    ImGui::Dummy(ImVec2(width, kHeaderHeight));
    ImGui::SetCursorScreenPos(ImVec2(left, top + kHeaderHeight));

    section(left, right, ImVec4(12.0f, 0.0f, 12.0f, 10.0f), [&] { layer_properties(has_layers, app, ctx, p); });
    separator(left, right, p);

    if (!has_layers) {
        empty_state(app, ctx, left, right, bottom, p);
        ImGui::PopStyleVar();
        return;
    }

    const bool cropping = app.tools.crop.has_value();
    const float remaining = bottom - ImGui::GetCursorScreenPos().y;
    // Holds back 36 plus 118 points, or 178 while cropping, for the buttons and readout below.
    // With 600 left the list gets 446, or 386 while cropping, and it does not shrink below 80.
    // Rows added to a readout need a larger figure here.
    const float list_h = std::max(remaining - 36.0f - (cropping ? 178.0f : 118.0f), 80.0f);
    layers_list(app, ctx, p, list_h);
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));

    separator(left, right, p);
    section(left, right, ImVec4(8.0f, 5.0f, 8.0f, 5.0f), [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 0.0f));
        const std::pair<IconId, Tag> buttons[] = {{IconId::NewLayer, Tag::LayerNew},
                                                  {IconId::Group, Tag::LayerGroup},
                                                  {IconId::Duplicate, Tag::LayerDup},
                                                  {IconId::Merge, Tag::LayerMerge}};
        const float row_left = ImGui::GetCursorScreenPos().x;
        const float row_y = ImGui::GetCursorScreenPos().y;
        for (const auto& [icon, tag] : buttons) {
            layer_action_button(app, ctx, icon, Action{tag, 0}, p);
            ImGui::SameLine();
        }
        // Sets the delete button apart at the right margin, taking it as 30 wide. In a narrow
        // panel it stops at the row's start instead of sliding out to the left.
        ImGui::SetCursorScreenPos(ImVec2(std::max(right - 8.0f - 30.0f, row_left), row_y));
        layer_action_button(app, ctx, IconId::Trash, Action{Tag::LayerDelete, 0}, p);
        ImGui::PopStyleVar();
    });
    separator(left, right, p);

    section(left, right, ImVec4(12.0f, 12.0f, 12.0f, 12.0f), [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 6.0f));
        // A crop in progress takes the place of the transform fields. The active_layer() test in
        // the other branch is what transform_readouts relies on.
        if (const auto& crop = app.tools.crop) {
            crop_readouts(app, ctx, *crop, p);
        } else if (app.session.document.active_layer() != nullptr) {
            transform_readouts(app, ctx, p);
        }
        ImGui::PopStyleVar();
    });
    ImGui::PopStyleVar();
}

}  // namespace kestro
