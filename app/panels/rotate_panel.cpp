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
    RotatePanel& panel = *app.tools.rotate_panel;
    const std::string_view apply_label = tr("Apply");
    const std::string_view cancel_label = tr("Cancel");
    const float bar_right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 12.0f;
    const float buttons_left = bar_right - pill_width(apply_label) - 8.0f - pill_width(cancel_label);
    // The slider gives up width when the bar is short (a narrow window, a
    // longer language), so the readout stays clear of the buttons. The rest
    // of the row does not depend on it: its width from the last frame is
    // the one to fit.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID rest_key = ImGui::GetID("##rotate_rest");
    const float rest = storage->GetFloat(rest_key, 0.0f);
    const float slider_w = std::clamp(buttons_left - 12.0f - row.x - rest, 60.0f, 200.0f);
    const float row_start = row.x;

    row.place(30.0f, 26.0f);
    const Response title =
        icon_button("##rotate_title", app.caches.icons, ctx, IconId::Rotate, 30.0f, 26.0f, 18.0f, true, true, p);
    shortcut_tooltip(title, tr("Rotate / straighten"), {}, p, ctx);

    row.place(slider_w, 20.0f);
    float slider = panel.angle;
    if (slider_row("##rotate_slider", slider, -45.0f, 45.0f, slider_w, p).changed) panel.angle = slider;

    row.place(64.0f, 24.0f);
    const Response field = chip_number_field("##rotate_angle", "", panel.angle, 64.0f, -180.0f, 180.0f, p);
    shortcut_tooltip(field, tr("Angle in degrees, clockwise"), {}, p, ctx);

    static constexpr std::array<float, 4> kSteps = {-1.0f, -0.1f, 0.1f, 1.0f};
    static constexpr std::array<std::string_view, 4> kStepLabels = {"\u22121°", "\u22120.1°", "+0.1°", "+1°"};
    row.set_gap(2.0f);
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        row.begin(26.0f);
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

    const std::array<std::string_view, 2> modes = {tr("Crop to fit"), tr("Expand")};
    row.begin(26.0f);
    const Choice mode = segmented_control("##rotate_mode", modes, panel.crop_to_fit ? 0 : 1, false, p);
    row.after();
    if (mode.first) panel.crop_to_fit = mode.second == 0;

    const core::Document& doc = app.session.document;
    const auto [w, h] = core::rotated_canvas_size(doc.width, doc.height, panel.angle, panel.crop_to_fit);
    const std::string readout = tr_fmt("{} × {} px", w, h);
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    row.place(text_width(font, readout), kit::text_height(font));
    text_line(RichText{readout, FontFamily::Proportional, 12.0f, p.text_muted}, 0.0f);
    storage->SetFloat(rest_key, row.x - row_start - slider_w);

    OptionsRow right{bar_right, row.top, 8.0f, true};
    right.place(pill_width(apply_label), 28.0f);
    const bool apply = pill_button("##rotate_apply", apply_label, {}, std::fabs(panel.angle) >= 0.05f, true, p).clicked;
    right.place(pill_width(cancel_label), 28.0f);
    const bool cancel = pill_button("##rotate_cancel", cancel_label, {}, true, false, p).clicked;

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
        dl->AddRectFilled(a0, ImVec2(a1.x, std::max(a0.y, f0.y)), shade);
        dl->AddRectFilled(ImVec2(a0.x, std::min(a1.y, f1.y)), a1, shade);
        dl->AddRectFilled(ImVec2(a0.x, f0.y), ImVec2(std::max(a0.x, f0.x), f1.y), shade);
        dl->AddRectFilled(ImVec2(std::min(a1.x, f1.x), f0.y), ImVec2(a1.x, f1.y), shade);
    }
    dl->AddRect(f0, f1, to_imgui(p.overlay_handle), 0.0f, 0, 1.5f);
    const float spacing = std::max(std::min(fw, fh) / 8.0f, 24.0f);
    const ImU32 guide = to_imgui(p.overlay_guide);
    for (float x = f0.x + spacing; x < f1.x; x += spacing) dl->AddLine(ImVec2(x, f0.y), ImVec2(x, f1.y), guide, 1.0f);
    for (float y = f0.y + spacing; y < f1.y; y += spacing) dl->AddLine(ImVec2(f0.x, y), ImVec2(f1.x, y), guide, 1.0f);
}

}  // namespace kestro
