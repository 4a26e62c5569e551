/*
 * Turns a secondary click on the canvas into a popup listing the layers under the pointer and the
 * layer-order commands. The click stores the layer ids in the app's tool state, and the rows are
 * rebuilt from that list each frame while the popup is open. A chosen row is only remembered
 * during drawing and applied after the popup has ended. The popup id is hashed from the current
 * ImGui window's id stack, so the closing and drawing functions must run in the same window and id
 * scope to mean the same popup.
 */
#include "app/canvas/context_menu.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/canvas/hit_test.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/text.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {

namespace {

constexpr const char* kPopup = "##canvas_context_menu";
// Layers past this many get no row.
constexpr std::size_t kMaxLayerRows = 12;
constexpr std::array<Tag, 4> kOrderCommands{Tag::LayerFront, Tag::LayerUp, Tag::LayerDown, Tag::LayerBack};

// Makes the layer with `id` active with no group selected.
void activate_layer(App& app, std::uint64_t id) {
    const core::Document& doc = app.session.document;
    const auto index = doc.layer_index(id);
    // Nothing happens when the id is no longer in the document, or when its layer is already
    // active without a selected group.
    if (!index || (doc.active == index && !doc.selected_group)) return;
    make_layer_active(app, *index);
}

void separator(const Palette& p) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // Drawing into the draw list reserves no space, so the dummy item advances the layout by 9
    // pixels and the line runs through its middle.
    ImGui::Dummy(ImVec2(w, 9.0f));
    const float y = min.y + 4.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x + 4.0f, y), ImVec2(min.x + w - 4.0f, y), to_imgui(p.panel_edge),
                                        1.0f);
}

}  // namespace

bool note_layers_here(App& app, const CanvasInput& input, const AreaRect& area) {
    if (!input.secondary_clicked || !input.pointer) return false;
    const PointF at = screen_to_image(app.view, area, *input.pointer);
    // The list is replaced even when no layer lies there: the menu still opens, with the order
    // commands only, and the active layer stays.
    app.tools.layers_here = opaque_layer_at(app.session.document, at.x, at.y);
    if (!app.tools.layers_here.empty()) activate_layer(app, app.tools.layers_here.front());
    return true;
}

void close_menu_for_canvas_press(const AreaRect& area) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A press on the popup itself hovers another window and is left to the menu.
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right) || g.HoveredWindow != ImGui::GetCurrentWindow()) return;
    const ImVec2 at = g.IO.MousePos;
    if (at.x < area.min.x || at.y < area.min.y || at.x >= area.max.x || at.y >= area.max.y) return;
    const ImGuiID popup = ImGui::GetID(kPopup);
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (g.OpenPopupStack[level].PopupId == popup) {
            // Closes the popup at this level and those stacked above it; popups below stay open.
            ImGui::ClosePopupToLevel(level, true);
            return;
        }
    }
}

void canvas_context_menu(App& app, FrameContext& ctx, const CanvasInput& input, const AreaRect& area,
                         const Palette& palette) {
    const ImGuiID popup = ImGui::GetID(kPopup);
    if (note_layers_here(app, input, area)) ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    // At least 230 pixels of content plus the padding on both sides: with a padding of 8 the
    // minimum is 246.
    ImGui::SetNextWindowSizeConstraints(ImVec2(230.0f + 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        // EndPopup may only follow a BeginPopupEx that returned true.
        return;
    }
    if (consume_key(ctx.input(), Modifiers{}, Key::Escape)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // Choices wait here until the popup has ended, so the document does not change while its
    // layers are being listed.
    std::optional<std::uint64_t> chosen_layer;
    std::optional<Action> chosen_action;
    const core::Document& doc = app.session.document;
    const std::vector<std::uint64_t>& here = app.tools.layers_here;
    if (!here.empty()) {
        const KitFont heading = kit_font(FontFamily::SansSemibold, 11.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float h = kit::text_height(heading);
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, h + 4.0f));
        kit::text_at(ImGui::GetWindowDrawList(), heading, at.x, at.y + h * 0.5f, palette.text_muted, tr("Layers here"));
        for (std::size_t n = 0; n < std::min(here.size(), kMaxLayerRows); ++n) {
            const auto it = std::find_if(doc.layers.begin(), doc.layers.end(),
                                         [&](const core::Layer& l) { return l.id == here[n]; });
            if (it == doc.layers.end()) continue;  // deleted while the menu is open
            const bool checked = doc.active == static_cast<std::size_t>(it - doc.layers.begin()) && !doc.selected_group;
            // Every row has the same label, so the index keeps their ids apart.
            ImGui::PushID(static_cast<int>(n));
            if (labelled_row("##layer_here", it->name, {}, true, checked, true, palette).clicked) chosen_layer = it->id;
            ImGui::PopID();
        }
        separator(palette);
    }
    for (Tag tag : kOrderCommands) {
        const Action action{tag, 0};
        const bool enabled = action_enabled(app, action);
        ImGui::PushID(static_cast<int>(tag));
        const Response r = labelled_row("##order", action_label(action),
                                        shortcut_text(app.settings.keymap.bindings, action), enabled, false, true,
                                        palette);
        ImGui::PopID();
        // A disabled row never yields an action, whatever its response says.
        if (enabled && r.clicked) chosen_action = action;
    }
    ImGui::PopStyleVar();
    if (chosen_layer || chosen_action) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (chosen_layer) activate_layer(app, *chosen_layer);
    if (chosen_action) run_action(app, ctx, *chosen_action);
}

}  // namespace kestro
