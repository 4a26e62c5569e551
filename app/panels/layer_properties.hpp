#pragma once
// The inspector's rows that act on the selection: blend mode and opacity
// above the layers list, the layer action buttons below it.

#include <string>
#include <string_view>

#include "app/actions/action.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "core/document.hpp"

namespace kestro {

struct App;
class FrameContext;

// The mode's translated display name.
std::string_view blend_label(core::BlendMode mode);

void layer_properties(bool has_layers, App& app, FrameContext& ctx, const Palette& palette);
// A layer action button's tooltip: the action's label, and when the action
// is off, " — " and why.
std::string layer_action_tooltip(const App& app, Action action);
void layer_action_button(App& app, FrameContext& ctx, IconId icon, Action action, const Palette& palette);

}  // namespace kestro
