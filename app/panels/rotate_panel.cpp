/*
 * Lays out the rotate controls in a tool options row, turns their values into a document rotation,
 * and paints the matching frame over the canvas. The open panel lives in app.tools.rotate_panel,
 * an optional whose angle and crop choice the controls edit in place and the overlay reads; the
 * document itself changes only on Apply. Apply goes through apply_rotate_panel, which empties the
 * optional and then rotates, while Cancel and Escape just empty it. The section dereferences the
 * optional unchecked, so it must be called only while the panel is open.
 */
#include "app/panels/rotate_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/commands/image.hpp"
#include "app/commands/transform.hpp"
#include "app/panels/tool_options.hpp"
#include "app/platform/input.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {
namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// The label's width plus 24 of padding. The fit check and the placing of the buttons both use it,
// so the room reserved is the room taken.
float pill_width(std::string_view label) { return text_width(kit_font(FontFamily::SansMedium, 13.0f), label) + 24.0f; }

}  // namespace

float step_angle(float angle, float step) {
    const auto tenths = [](float v) { return std::round(v * 10.0f) / 10.0f; };
    const float v = tenths(angle + step);
    // Wrapping goes through a sum that loses the tenths, so snap again.
    return v > 180.0f || v <= -180.0f ? tenths(wrap_degrees(v)) : v;
}

void apply_rotate_panel(App& app) {
    if (!app.tools.rotate_panel) return;
    // Copied first because the reset below destroys the panel. Resetting ahead of the angle check
    // closes the panel on the early return too.
    const RotatePanel panel = *app.tools.rotate_panel;
    app.tools.rotate_panel.reset();
    // A whole turn leaves every pixel where it was: no undo step, no status.
    if (!std::isfinite(panel.angle) || std::fabs(wrap_degrees(panel.angle)) < 0.001f) return;
    rotate_document_free(app, panel.angle, panel.crop_to_fit);
}

void rotate_panel_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    // Read before the angle field draws: the Escape that ends typing in it
    // is the field's.
    const bool typing = kit_text_field_focused();
    // Refers into the optional, so nothing may reset the panel until the controls below are done
    // with it.
    RotatePanel& panel = *app.tools.rotate_panel;
    const std::string_view apply_label = tr("Apply");
    const std::string_view cancel_label = tr("Cancel");
    const float bar_right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 12.0f;
    const core::Document& doc = app.session.document;
    // Uses the angle from before this frame's controls run, so an edit reaches the readout on the
    // next frame.
    const auto [w, h] = core::rotated_canvas_size(doc.width, doc.height, panel.angle, panel.crop_to_fit);
    const std::string readout = tr_fmt("{} × {} px", w, h);
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    const float readout_w = text_width(font, readout);
    const std::array<std::string_view, 2> modes = {tr("Crop to fit"), tr("Expand")};
    const float widest_mode = std::max(text_width(font, modes[0]), text_width(font, modes[1]));
    const float mode_full = 2.0f * segment_width(widest_mode, 2, 0.0f, false) + 4.0f;
    // A short bar (a narrow window, a longer language) gives up room in
    // this order, so every control stays clear of the buttons: the slider
    // narrows, the buttons drop their labels (their tooltips name them),
    // the slider goes (the field and the steps remain), the readout goes,
    // then the mode labels are cut with "…". The width of the controls that
    // never change is the one of the last frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID fixed_key = ImGui::GetID("##rotate_fixed");
    // Zero until a first frame has stored the width, so that frame overestimates the room.
    const float fixed = storage->GetFloat(fixed_key, 0.0f);
    const float room = bar_right - row.x - fixed - 12.0f;
    const float labelled = pill_width(apply_label) + 8.0f + pill_width(cancel_label);
    // The room left for the slider and its gap.
    auto spare = [&](float buttons, float mode, bool with_readout) {
        return room - buttons - (mode + 8.0f) - (with_readout ? readout_w + 8.0f : 0.0f);
    };
    constexpr float kSliderMin = 60.0f;
    constexpr float kModeMin = 2.0f * 60.0f + 4.0f;
    // Labels stay only if the narrowest slider and its gap still fit beside everything else. With
    // room 500, labelled buttons 150, modes 180 and readout 90, 64 is left, short of 68; icon
    // buttons take 68 instead, which leaves 146 and a slider of 138.
    const bool labels = spare(labelled, mode_full, true) >= kSliderMin + 8.0f;
    const float buttons_w = labels ? labelled : 30.0f + 8.0f + 30.0f;
    const bool show_readout = spare(buttons_w, mode_full, true) >= 0.0f;
    // Only a shortage narrows the modes, and by then the readout is already gone: 20 too little
    // turns 180 into 160, but never less than kModeMin.
    const float mode_w = std::clamp(mode_full + std::min(spare(buttons_w, mode_full, show_readout), 0.0f), kModeMin,
                                    mode_full);
    const float slider_room = spare(buttons_w, mode_w, show_readout) - 8.0f;
    // Zero means no slider at all; the code below tests for it both when drawing and when storing
    // the fixed width.
    const float slider_w = slider_room >= kSliderMin ? std::min(slider_room, 200.0f) : 0.0f;
    const float row_start = row.x;

    row.place(30.0f, 26.0f);
    const Response title =
        icon_button("##rotate_title", app.caches.icons, ctx, IconId::Rotate, 30.0f, 26.0f, 18.0f, true, true, p);
    shortcut_tooltip(title, tr("Rotate / straighten"), {}, p, ctx);

    if (slider_w > 0.0f) {
        row.place(slider_w, 20.0f);
        // The slider works on a copy, written back only when it changes, so an angle of 90 typed
        // in the field is not pulled into the slider's ±45.
        float slider = panel.angle;
        if (slider_row("##rotate_slider", slider, -45.0f, 45.0f, slider_w, p).changed) panel.angle = slider;
    }

    row.place(64.0f, 24.0f);
    // In tenths, as the steps go: a slider's 30.1648 would not fit.
    const Response field = chip_number_field("##rotate_angle", "", panel.angle, 64.0f, -180.0f, 180.0f, p, "%.1f");
    shortcut_tooltip(field, tr("Angle in degrees, clockwise"), {}, p, ctx);

    static constexpr std::array<float, 4> kSteps = {-1.0f, -0.1f, 0.1f, 1.0f};
    static constexpr std::array<std::string_view, 4> kStepLabels = {"\u22121°", "\u22120.1°", "+0.1°", "+1°"};
    row.set_gap(2.0f);
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        row.begin(26.0f);
        // The four chips share one name, so the index keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (chip("##rotate_step", kStepLabels[i], false, true, p).clicked) {
            panel.angle = step_angle(panel.angle, kSteps[i]);
        }
        ImGui::PopID();
        row.after();
    }
    row.set_gap(8.0f);
    row.x += 6.0f;
    options_separator(row, p);

    // The slider and its gap are taken out because their size is derived from this value; left in,
    // each frame's slider would shrink or grow the next one's.
    storage->SetFloat(fixed_key, row.x - row_start - (slider_w > 0.0f ? slider_w + row.gap : 0.0f));
    row.place(mode_w, 26.0f);
    // Segments that share a narrower box cut their labels to it.
    const bool narrow = mode_w < mode_full;
    if (narrow) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::BeginChild("##rotate_mode_box", ImVec2(mode_w, 26.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    }
    const Choice mode = segmented_control("##rotate_mode", modes, panel.crop_to_fit ? 0 : 1, narrow, p);
    if (narrow) {
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }
    // Index 0 is "Crop to fit", following the order of modes.
    if (mode.first) panel.crop_to_fit = mode.second == 0;

    if (show_readout) {
        row.place(readout_w, kit::text_height(font));
        text_line(RichText{readout, FontFamily::Proportional, 12.0f, p.text_muted}, 0.0f);
    }

    // Starts at the bar's right edge and fills leftwards, so Apply, placed first, is the outermost
    // button.
    OptionsRow right{bar_right, row.top, 8.0f, true};
    // Matches the field's single decimal: an angle of 0.04 reads as 0.0 there and cannot be
    // applied.
    const bool can_apply = std::fabs(panel.angle) >= 0.05f;
    bool apply = false, cancel = false;
    if (labels) {
        right.place(pill_width(apply_label), 28.0f);
        apply = pill_button("##rotate_apply", apply_label, {}, can_apply, true, p).clicked;
        right.place(pill_width(cancel_label), 28.0f);
        cancel = pill_button("##rotate_cancel", cancel_label, {}, true, false, p).clicked;
    } else {
        right.place(30.0f, 26.0f);
        const Response a =
            icon_button("##rotate_apply", app.caches.icons, ctx, IconId::Check, 30.0f, 26.0f, 18.0f, can_apply, false, p);
        shortcut_tooltip(a, apply_label, {}, p, ctx);
        right.place(30.0f, 26.0f);
        const Response c =
            icon_button("##rotate_cancel", app.caches.icons, ctx, IconId::Close, 30.0f, 26.0f, 18.0f, true, false, p);
        shortcut_tooltip(c, cancel_label, "Esc", p, ctx);
        apply = a.clicked;
        cancel = c.clicked;
    }

    // Left to the end because both branches empty the optional that panel refers to. While a text
    // field has focus the Escape key is not even consumed, so the field can still receive it.
    if (apply) {
        apply_rotate_panel(app);
    } else if (cancel || (!typing && consume_key(ctx.input(), Modifiers{}, Key::Escape))) {
        app.tools.rotate_panel.reset();
    }
}

void paint_rotate_overlay(const App& app, ImDrawList* dl, const AreaRect& area, const Palette& p) {
    if (!straighten_preview_shown(app)) return;
    const RotatePanel& panel = *app.tools.rotate_panel;
    const core::Document& doc = app.session.document;
    if (doc.layers.empty()) return;
    const float zoom = screen_zoom(app.view);
    // The frame is centred on the document's centre and stays upright, with the rotated canvas
    // size scaled to the screen.
    const PointF c = image_to_screen(app.view, area, {static_cast<float>(doc.width) * 0.5f,
                                                      static_cast<float>(doc.height) * 0.5f});
    const auto [w, h] = core::rotated_canvas_size(doc.width, doc.height, panel.angle, panel.crop_to_fit);
    const float fw = static_cast<float>(w) * zoom;
    const float fh = static_cast<float>(h) * zoom;
    const ImVec2 f0(c.x - fw * 0.5f, c.y - fh * 0.5f);
    const ImVec2 f1(c.x + fw * 0.5f, c.y + fh * 0.5f);
    if (panel.crop_to_fit) {
        const ImU32 shade = to_imgui(p.overlay_shade);
        const ImVec2 a0(area.min.x, area.min.y);
        const ImVec2 a1(area.max.x, area.max.y);
        // Four bands surround the frame: top and bottom span the whole area, left and right fill
        // only the height between, so no spot is shaded twice. The min and max calls keep a band
        // from turning inside out when the frame reaches past the area.
        dl->AddRectFilled(a0, ImVec2(a1.x, std::max(a0.y, f0.y)), shade);
        dl->AddRectFilled(ImVec2(a0.x, std::min(a1.y, f1.y)), a1, shade);
        dl->AddRectFilled(ImVec2(a0.x, f0.y), ImVec2(std::max(a0.x, f0.x), f1.y), shade);
        dl->AddRectFilled(ImVec2(std::min(a1.x, f1.x), f0.y), ImVec2(a1.x, f1.y), shade);
    }
    dl->AddRect(f0, f1, to_imgui(p.overlay_handle), 0.0f, 0, 1.5f);
    // An eighth of the shorter side, but at least 24 so a small frame isn't crowded with lines. An
    // 800 by 400 frame gets a spacing of 50, the same in both directions, which makes the cells
    // square.
    const float spacing = std::max(std::min(fw, fh) / 8.0f, 24.0f);
    const ImU32 guide = to_imgui(p.overlay_guide);
    for (float x = f0.x + spacing; x < f1.x; x += spacing) dl->AddLine(ImVec2(x, f0.y), ImVec2(x, f1.y), guide, 1.0f);
    for (float y = f0.y + spacing; y < f1.y; y += spacing) dl->AddLine(ImVec2(f0.x, y), ImVec2(f1.x, y), guide, 1.0f);
}

}  // namespace kestro
