/*
 * Resolves the theme setting and the system's dark flag to a palette, writes that palette into the
 * global ImGui style, and passes the pixel density on before fonts are installed.
 */
#include "app/ui/theme.hpp"

#include <imgui.h>

#include "app/app.hpp"
#include "app/ui/interface_fonts.hpp"

namespace kestro {

std::string_view theme_label(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Dark: return tr("Dark");
        case ThemeMode::Light: return tr("Light");
        // Leaving the switch here gives System and a value outside the enum the same label.
        case ThemeMode::System: break;
    }
    return tr("Use system setting");
}

const Palette& current_palette(const App& app) { return palette_for(app.settings.theme, app.window.os_dark); }

void apply_theme(App& app, FrameContext&) { apply_palette(current_palette(app), ImGui::GetStyle()); }

void install_interface_fonts(FrameContext& ctx, Lang lang) {
    set_font_pixels_per_point(ctx.input().pixels_per_point);
    install_fonts(lang, system_fonts_wanted());
}

}  // namespace kestro
