#include "app/theme.hpp"

namespace kestro {

// The theme module fills these in; the toolkit's default font and colours
// stand until then.
void install_interface_fonts(FrameContext&, Lang) {}
void apply_theme(App&, FrameContext&) {}

}  // namespace kestro

#include "app/app.hpp"

namespace kestro {
namespace {
constexpr ChromeColors kDark = {{50, 50, 54, 255}, {50, 50, 54, 255}, {42, 42, 46, 255}, {46, 46, 50, 255},
                                {30, 30, 33, 255}, {34, 34, 37, 255}, {65, 65, 71, 255}};
constexpr ChromeColors kLight = {{239, 239, 242, 255}, {239, 239, 242, 255}, {247, 247, 249, 255},
                                 {250, 250, 251, 255}, {222, 222, 227, 255}, {233, 233, 237, 255},
                                 {218, 218, 223, 255}};
}  // namespace

const ChromeColors& chrome_colors(const App& app) {
    switch (app.settings.theme) {
        case ThemeMode::Dark: return kDark;
        case ThemeMode::Light: return kLight;
        case ThemeMode::System: break;
    }
    return app.os_dark ? kDark : kLight;
}

}  // namespace kestro
