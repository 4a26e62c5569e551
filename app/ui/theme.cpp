#include "app/ui/theme.hpp"

#include <imgui.h>

#include <cstdlib>

#include "app/app.hpp"
#include "app/ui/interface_fonts.hpp"

namespace kestro {

std::string_view theme_label(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Dark: return tr("Dark");
        case ThemeMode::Light: return tr("Light");
        case ThemeMode::System: break;
    }
    return tr("Use system setting");
}

const Palette& current_palette(const App& app) { return palette_for(app.settings.theme, app.window.os_dark); }

void apply_theme(App& app, FrameContext&) { apply_palette(current_palette(app), ImGui::GetStyle()); }

void install_interface_fonts(FrameContext& ctx, Lang lang) {
    set_font_pixels_per_point(ctx.input().pixels_per_point);
    install_fonts(lang, std::getenv("KESTRO_NO_SYSFONT") == nullptr);
}

void note_screen_texts(App& app, FrameContext& ctx) {
    // What the program itself names (the translated texts are baked with
    // the language): status and title, layer and file names, font names,
    // and the text typed in this frame.
    note_text(app.status.text);
    note_text(app.window.title);
    note_text(app.session.document_name);
    for (const auto& layer : app.session.document.layers) note_text(layer.name);
    for (const auto& group : app.session.document.groups) note_text(group.name);
    for (const auto& path : app.settings.recent) note_text(path.filename().native());
    for (const auto& family : app.settings.recent_fonts) note_text(family);
    for (const auto& event : ctx.input().events) {
        if (const auto* text = std::get_if<TextEvent>(&event)) note_text(text->text);
    }
    if (fonts_pending()) ctx.request_repaint();
}

}  // namespace kestro
