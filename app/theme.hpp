#pragma once
// Interface fonts and palette application.

#include "app/i18n.hpp"

namespace kestro {

struct App;
class FrameContext;

// Installs the interface fonts for the language (honouring
// KESTRO_NO_SYSFONT). Runs between frames only.
void install_interface_fonts(FrameContext& ctx, Lang lang);
// Applies the palette the theme mode and the system appearance choose.
void apply_theme(App& app, FrameContext& ctx);

}  // namespace kestro

#include "core/image.hpp"

namespace kestro {

// The palette colours the window chrome fills its panels with.
struct ChromeColors {
    core::Rgba8 window_bg, window_bg_alt, panel_bg, raised_bg, sunken_bg, sunken_bg_alt, separator;
};
// Dark for the Dark theme, light for Light, and for System the dark one
// exactly when the system reported dark.
const ChromeColors& chrome_colors(const App& app);

}  // namespace kestro
