// Adjust colors: the values are previewed on the canvas over the part of
// the layer it shows (in the layer itself when the canvas shows the
// composite of blend modes), always made from the kept pixels; every way
// of closing puts those back, and Apply then makes the change one undo
// step, in full.

#include "app/dialogs/adjust.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <new>

#include "app/app.hpp"
#include "app/commands/effects.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/ui/widgets.hpp"
#include "core/adjust.hpp"
#include "core/ops/composite.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

core::Layer* layer_with_id(core::Document& doc, std::uint64_t id) {
    for (core::Layer& layer : doc.layers) {
        if (layer.id == id) return &layer;
    }
    return nullptr;
}

bool unchanged(const core::Adjustments& v) { return v == core::Adjustments{}; }

void value_row(std::string_view id, std::string_view label, float& value, const Palette& p) {
    if (slider_line(id, label, value, -100.0f, 100.0f, 80.0f, 200.0f, signed_value, p)) value = std::round(value);
}

void adjust_body(App& app, FrameContext& ctx, core::Adjustments& v, const Palette& p, bool& apply, bool& cancel) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    value_row("adjust_brightness", tr("Brightness"), v.brightness, p);
    value_row("adjust_contrast", tr("Contrast"), v.contrast, p);
    value_row("adjust_saturation", tr("Saturation"), v.saturation, p);
    value_row("adjust_warmth", tr("Warmth"), v.warmth, p);
    text_line(RichText{tr("Invert"), FontFamily::Proportional, 12.0f, p.text_secondary}, 80.0f);
    ImGui::SameLine();
    toggle_switch("adjust_invert", v.invert, app.window.switch_travel, ctx, p);

    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::PopStyleVar();
    begin_dialog_buttons();
    if (pill_button("adjust_reset", tr("Reset"), {}, !unchanged(v), false, p).clicked) v = core::Adjustments{};
    ImGui::SameLine();
    RightButtons buttons(p);
    apply = buttons.pill("adjust_apply", tr("Apply"), {}, true, true);
    cancel = buttons.pill("adjust_cancel", tr("Cancel"), {}, true, false);
}

}  // namespace

std::string signed_value(float value) {
    const auto n = core::saturate_cast<std::int64_t>(std::round(value));
    return (n >= 0 ? "+" : "") + std::to_string(n);
}

bool refresh_adjust_preview(App& app, AdjustDialog& d) {
    core::Layer* layer = layer_with_id(app.session.document, d.layer_id);
    if (layer == nullptr) return false;
    if (!core::has_blended_layer(app.session.document)) {
        // Drawn layer by layer: the canvas adjusts only what it shows, and
        // the layer keeps its pixels until Apply.
        d.previewed = d.values;
        if (!unchanged(d.values) && d.kept) {
            app.caches.adjust_preview.request = AdjustPreviewRequest{d.layer_id, d.kept, d.region, d.values};
        }
        return true;
    }
    // The composite needs the adjusted layer itself.
    if (d.values == d.previewed) return true;
    d.previewed = d.values;
    // All at zero shows the kept pixels themselves.
    if (unchanged(d.values) || !d.kept) {
        core::set_layer_image(*layer, d.kept);
        return true;
    }
    try {
        core::RgbaImage pixels = *d.kept;
        core::apply_adjustments(pixels, d.values, d.region);
        core::set_layer_image(*layer, std::move(pixels));
    } catch (const std::bad_alloc&) {
        core::set_layer_image(*layer, d.kept);
        set_status_error(app.status, tr_fmt("Not enough memory for this change: {}", std::string("out of memory")));
    } catch (const core::ImageAllocError& e) {
        core::set_layer_image(*layer, d.kept);
        set_status_error(app.status, tr_fmt("Not enough memory for this change: {}", std::string(e.what())));
    }
    return true;
}

bool visit_adjust_dialog(App& app, FrameContext& ctx, AdjustDialog& d, const Palette& p, const DialogKeys& keys) {
    const core::Adjustments shown = d.previewed;
    if (!refresh_adjust_preview(app, d)) return false;  // the layer went: nothing to put back
    // New values reach the canvas in the next frame.
    if (d.previewed != shown) ctx.request_repaint();
    const core::Layer* layer = layer_with_id(app.session.document, d.layer_id);
    const std::string subtitle =
        d.region ? tr_fmt("\"{}\" · inside the selection", layer->name) : "\"" + layer->name + "\"";
    DialogWindow window{"adjust", 400.0f, std::string(tr("Adjust colors")), subtitle, IconId::Opacity};
    bool apply = false, cancel = false;
    begin_dialog_window(app, ctx, window, p);
    adjust_body(app, ctx, d.values, p, apply, cancel);
    end_dialog_window();

    if (apply || cancel || keys.escape) {
        // apply_adjustment ends the dialog that is open in the App.
        app.dialogs.adjust_state = std::move(d);
        apply_adjustment(app, apply);
        return false;
    }
    if (d.values != d.previewed) ctx.request_repaint();
    return true;
}

}  // namespace kestro
