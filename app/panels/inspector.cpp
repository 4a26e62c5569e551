#include "app/panels/panels.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace kestro {

// Draws nothing yet; the width stays as given.
void inspector_panel(App&, float&, FrameContext&) {}

bool text_field_focused() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr || g->ActiveId == 0) return false;
    return g->InputTextState.ID == g->ActiveId;
}

}  // namespace kestro
