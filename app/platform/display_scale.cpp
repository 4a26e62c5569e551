#include "app/platform/display_scale.hpp"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace kestro {
namespace {

constexpr float kBaseDpi = 96.0f;

std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

}  // namespace

std::optional<float> parse_scale_value(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || !(v > 0.0)) return std::nullopt;
    return static_cast<float>(std::min(v, 1e6));
}

std::optional<float> xft_dpi_scale(const std::string& resources) {
    static std::once_flag init;
    std::call_once(init, [] { XrmInitialize(); });
    XrmDatabase db = XrmGetStringDatabase(resources.c_str());
    if (db == nullptr) return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    std::optional<float> out;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) == True && value.addr != nullptr) {
        const std::string_view text(value.addr, value.size > 0 && value.addr[value.size - 1] == '\0' ? value.size - 1
                                                                                                     : value.size);
        if (const auto dpi = parse_scale_value(text)) out = *dpi / kBaseDpi;
    }
    XrmDestroyDatabase(db);
    return out;
}

float choose_display_scale(const ScaleSources& s) {
    const auto pick = [&]() -> float {
        if (s.kestro_scale) {
            if (const auto v = parse_scale_value(*s.kestro_scale)) return *v;
        }
        // GDK takes only a whole GDK_SCALE.
        std::optional<float> whole;
        if (s.gdk_scale) {
            if (const auto v = parse_scale_value(*s.gdk_scale); v && *v >= 1.0f && *v == std::floor(*v)) whole = *v;
        }
        const std::optional<float> dpi = s.gdk_dpi_scale ? parse_scale_value(*s.gdk_dpi_scale) : std::nullopt;
        if (whole || dpi) return whole.value_or(1.0f) * dpi.value_or(1.0f);
        if (s.x_resources) {
            if (const auto v = xft_dpi_scale(*s.x_resources)) return *v;
        }
        return 1.0f;
    };
    return std::clamp(pick(), kMinDisplayScale, kMaxDisplayScale);
}

ScaleSources read_scale_sources(void* x_display) {
    ScaleSources s;
    s.kestro_scale = env("KESTRO_SCALE");
    s.gdk_scale = env("GDK_SCALE");
    s.gdk_dpi_scale = env("GDK_DPI_SCALE");
    Display* dpy = static_cast<Display*>(x_display);
    const bool own = dpy == nullptr;
    if (own) dpy = XOpenDisplay(nullptr);
    if (dpy != nullptr) {
        if (const char* text = XResourceManagerString(dpy)) s.x_resources = std::string(text);
        if (own) XCloseDisplay(dpy);
    }
    return s;
}

}  // namespace kestro
