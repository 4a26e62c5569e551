#pragma once
// The theme and the interface fonts as the App uses them: the palette of
// the current theme mode, its application to the toolkit, and the font
// installation for a language.

#include <string_view>

#include "app/i18n.hpp"
#include "app/ui/palette.hpp"
#include "app/settings.hpp"

namespace kestro {

struct App;
class FrameContext;

// "Dark", "Light" or "Use system setting", translated.
std::string_view theme_label(ThemeMode mode);

// The palette to paint with this frame: the theme setting's, and for System
// the operating system's appearance (taken as light under the QA runner).
const Palette& current_palette(const App& app);

// Applies the current palette, text styles and spacing to the toolkit.
void apply_theme(App& app, FrameContext& ctx);

// Installs the interface fonts for the language; with KESTRO_NO_SYSFONT set,
// the families are bound without any system fallback font.
void install_interface_fonts(FrameContext& ctx, Lang lang);

}  // namespace kestro
