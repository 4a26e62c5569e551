/*
 * Edits the blend mode and opacity of the selection and draws the buttons that run layer actions.
 * layer_properties shows a blend row with a popup for a layer, or a fixed face for a group,
 * followed by one opacity field that serves both. Edits are applied after the widget concerned has
 * closed its ImGui scopes, and an undo step is pushed before the first write. The action buttons
 * take their enabled state from action_enabled, and their tooltips explain why an action is off.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/layer_properties.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/status.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"

namespace kestro {

// The mode's value indexes the table, so the labels must stand in the order of core::BlendMode. A
// value beyond the table reads as "Normal".
std::string_view blend_label(core::BlendMode mode) {
    static constexpr std::array<std::string_view, core::kBlendModeCount> labels = {
        "Normal",     "Multiply",   "Screen",     "Overlay",    "Darken",    "Lighten",           "Color Dodge",
        "Color Burn", "Hard Light", "Soft Light", "Difference", "Exclusion", "Add (Linear Dodge)",
    };
    const auto i = static_cast<std::size_t>(mode);
    return tr(i < labels.size() ? labels[i] : labels[0]);
}

namespace {

// Shows the list of modes under `face` and applies a choice to the active layer. A click on the
// face opens the popup, or closes it if it is already open.
void blend_popup(App& app, FrameContext& ctx, const Response& face, float width, const Palette& p) {
    const ImGuiID popup = ImGui::GetID("##blend_popup");
    const bool open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
    if (face.clicked) {
        if (open) {
            // Closes the popup that stands just above the current popup level, and true gives the
            // focus back to the window beneath.
            ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
        } else {
            ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        }
    }
    ImGui::SetNextWindowPos(ImVec2(face.min.x, face.max.y + 4.0f));
    // Wide enough for the longest label beside the check column (a row's
    // 8 + 18 before it and 8 after), inside the window's padding.
    float widest = 0.0f;
    const KitFont font = kit_font(FontFamily::Proportional, 13.0f);
    for (int i = 0; i < core::kBlendModeCount; ++i) {
        widest = std::max(widest, text_width(font, blend_label(static_cast<core::BlendMode>(i))));
    }
    // With a widest label of 120 and padding of 8 this gives 170, so the minimum of 180 below
    // would win.
    const float needed = std::ceil(widest + 34.0f + 2.0f * ImGui::GetStyle().WindowPadding.x);
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max({180.0f, width, needed}), 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        // ImGui wants EndPopup only after a BeginPopupEx that returned true.
        return;
    }
    core::Document& doc = app.session.document;
    const core::BlendMode current = doc.active_layer() != nullptr ? doc.active_layer()->blend : core::BlendMode::Normal;
    std::optional<core::BlendMode> chosen;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    for (int i = 0; i < core::kBlendModeCount; ++i) {
        const auto mode = static_cast<core::BlendMode>(i);
        // The rows share the name "##mode", so the index is what gives each its own ID.
        ImGui::PushID(i);
        if (labelled_row("##mode", blend_label(mode), {}, true, mode == current, true, p).clicked) chosen = mode;
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    if (chosen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();

    core::Layer* layer = doc.active_layer();
    // Picking the mode already in use closes the popup but adds no undo step.
    if (chosen && layer != nullptr && *chosen != layer->blend && !doc.layers.empty()) {
        push_undo(app);
        // Looked up again, so the write does not depend on push_undo leaving the layer where
        // `layer` points.
        app.session.document.active_layer()->blend = *chosen;
        sync_text_options(app);
        set_status(app.status, tr("Blend mode changed"));
    }
    (void)ctx;
}

// Resembles the blend row but takes no input: Dummy only reserves the 26 points, and a lock icon
// marks the fixed label. At a width of 150 the label has 92 to itself.
void group_blend_face(App& app, FrameContext& ctx, float width, const Palette& p) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max = min + ImVec2(width, 26.0f);
    ImGui::Dummy(ImVec2(width, 26.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, min, max, 6.0f, p.field_bg);
    kit::stroke_inside(dl, min, max, 6.0f, p.field_border, 1.0f);
    const float cy = (min.y + max.y) * 0.5f;
    const float ppp = ctx.input().pixels_per_point;
    paint_icon(dl, app.caches.icons, ctx, IconId::BlendMode, ImVec2(min.x + 8.0f, cy - 8.0f),
               ImVec2(min.x + 24.0f, cy + 8.0f), ppp, p.text_muted);
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    // Elided before the lock icon, 6 points clear of it.
    kit::text_at(dl, font, min.x + 30.0f, cy, p.text_muted, layout_text(font, tr("Pass Through"), width - 30.0f - 28.0f));
    paint_icon(dl, app.caches.icons, ctx, IconId::Lock, ImVec2(max.x - 22.0f, cy - 7.0f), ImVec2(max.x - 8.0f, cy + 7.0f),
               ppp, p.text_muted);
}

}  // namespace

void layer_properties(bool has_layers, App& app, FrameContext& ctx, const Palette& palette) {
    core::Document& doc = app.session.document;
    const bool cropping = app.tools.crop.has_value();
    // Without an active layer the row is disabled but keeps its full colours; only an empty
    // document or a crop fades it.
    const bool enabled = has_layers && !cropping && doc.active_layer() != nullptr;
    const Palette p = !has_layers || cropping ? faded_palette(palette, 0.4f) : palette;

    ImGui::PushID("layer_properties");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
    // The faded palette already shows the row as off, so ImGui's own dimming of disabled items is
    // turned off.
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    ImGui::BeginDisabled(!enabled);
    // Leaves room for the 82 wide opacity field and the 6 point gap: 276 available gives 188, and
    // the row stays at least 60 wide.
    const float w = std::max(ImGui::GetContentRegionAvail().x - 82.0f - 6.0f, 60.0f);
    const core::Group* group = doc.selected_group ? doc.find_group(*doc.selected_group) : nullptr;
    float opacity = 1.0f;
    if (doc.selected_group) {
        group_blend_face(app, ctx, w, p);
        opacity = group != nullptr ? group->opacity : 1.0f;
    } else {
        const core::Layer* layer = doc.active_layer();
        const core::BlendMode mode = layer != nullptr ? layer->blend : core::BlendMode::Normal;
        // Asked under the same ID stack as in blend_popup, so both calls name the same popup.
        // Adding a PushID around only one of them would break the match.
        const bool open = ImGui::IsPopupOpen(ImGui::GetID("##blend_popup"), ImGuiPopupFlags_None);
        const Response face = value_row("##blend", app.caches.icons, ctx, IconId::BlendMode, {}, blend_label(mode), {},
                                        w, open, p);
        shortcut_tooltip(face, tr("Blend mode"), {}, p, ctx);
        blend_popup(app, ctx, face, w, p);
        if (layer != nullptr) opacity = doc.active_layer() != nullptr ? doc.active_layer()->opacity : 1.0f;
    }
    ImGui::SameLine();
    // The field works in whole percent, so 0.456 shows as 46. A negative opacity is raised to 0
    // before it becomes unsigned.
    std::uint32_t percent = core::round_to<std::uint32_t>(std::max(0.0f, opacity * 100.0f));
    const std::uint32_t before = percent;
    const Response field =
        icon_number_field("##opacity", app.caches.icons, ctx, IconId::Opacity, percent, 82.0f, 0, 100, "%", p);
    shortcut_tooltip(field, tr("Opacity"), {}, p, ctx);
    ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopID();

    bool& pushed = app.dialogs.field_drags.opacity_pushed;
    // Once the field is let go, the next drag may push an undo step again.
    if (!field.held) pushed = false;
    // Comparing whole percents leaves a stored 0.456 as it is until the number shown really
    // changes.
    if (!enabled || !field.changed || percent == before) return;
    // A typed value gets its own undo step; a drag gets one on its first change, and its later
    // frames add none.
    if (!field.held) {
        push_undo(app);
    } else if (!pushed) {
        push_field_drag_undo(app);
        pushed = true;
    }
    const float value = static_cast<float>(percent) / 100.0f;
    core::Document& d = app.session.document;
    if (d.selected_group) {
        if (core::Group* g = d.find_group(*d.selected_group)) g->opacity = value;
    } else if (core::Layer* layer = d.active_layer()) {
        layer->opacity = value;
    }
    // Runs on each applied change, including the drag frames that push no undo step.
    app.session.history.set_modified(true);
}

std::string layer_action_tooltip(const App& app, Action action) {
    const std::string label = action_label(action);
    if (action_enabled(app, action)) return label;
    const core::Document& doc = app.session.document;
    // The general reason comes first and the checks below replace it where a more exact one fits.
    std::string_view reason = tr("Select a layer first");
    if (action.tag == Tag::LayerMerge) reason = tr("Nothing below to merge");
    if (action.tag == Tag::LayerGroup) reason = tr("Select a layer to group");
    // With a layer or group selected, Delete is off only because nothing
    // would be left.
    if (action.tag == Tag::LayerDelete && doc.selected_group) reason = tr("The group holds every layer");
    if (action.tag == Tag::LayerDelete && !doc.selected_group && doc.active) reason = tr("The only layer cannot be deleted");
    return tr_fmt("{} — {}", label, reason);
}

void layer_action_button(App& app, FrameContext& ctx, IconId icon, Action action, const Palette& p) {
    const bool enabled = action_enabled(app, action);
    const std::string text = layer_action_tooltip(app, action);
    // The buttons share the name "##action", so the tag keeps their IDs apart.
    ImGui::PushID(static_cast<int>(action.tag));
    const Response r = action_button("##action", app.caches.icons, ctx, icon, text,
                                     shortcut_text(app.settings.keymap.bindings, action), enabled, p);
    ImGui::PopID();
    // `enabled` is tested again here, so an action that is off does not run whatever the button
    // reports.
    if (r.clicked && enabled) run_action(app, ctx, action);
}

}  // namespace kestro
