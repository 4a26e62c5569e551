/*
 * Turns the desktop's scale settings into one factor and recognises the X events after which that
 * factor may be out of date. read_scale_sources collects raw text, and choose_display_scale parses
 * and ranks it without touching the environment or opening a display. Nothing here caches a scale,
 * so when a watcher's feed returns true the caller must read the sources and choose again.
 */
#include "app/platform/display_scale.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include "app/platform/x11_window.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace kestro {
namespace {

constexpr float kBaseDpi = 96.0f;

// The view points into the environment's own storage, so it holds only until that variable is
// changed or unset. A variable set to nothing gives an empty view, not none.
std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

}  // namespace

std::optional<float> parse_scale_value(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars accepts a minus sign but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    // Text left over, as in "2x" or "1e3" (fixed format stops at the e), rejects the value.
    // from_chars also reads "inf" and "nan", hence the finite check.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || !(v > 0.0)) return std::nullopt;
    // The cap keeps the cast within float's range.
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
        // The size of a string resource counts its closing NUL, which would fail the parser's
        // whole-text check. "144" arrives with size 4, is cut to 3 and gives 144 / 96 = 1.5.
        const std::string_view text(value.addr, value.size > 0 && value.addr[value.size - 1] == '\0' ? value.size - 1
                                                                                                     : value.size);
        if (const auto dpi = parse_scale_value(text)) out = *dpi / kBaseDpi;
    }
    // value.addr points into the database, so it is destroyed only after parsing.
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
        // GDK_SCALE=2 with GDK_DPI_SCALE=0.75 gives 1.5. GDK_SCALE=1.5 is dropped, and if
        // GDK_DPI_SCALE is unusable too, Xft.dpi decides.
        if (whole || dpi) return whole.value_or(1.0f) * dpi.value_or(1.0f);
        if (s.x_resources) {
            if (const auto v = xft_dpi_scale(*s.x_resources)) return *v;
        }
        return 1.0f;
    };
    return std::clamp(pick(), kMinDisplayScale, kMaxDisplayScale);
}

ScaleSources read_scale_sources() {
    ScaleSources s;
    s.kestro_scale = env("KESTRO_SCALE");
    s.gdk_scale = env("GDK_SCALE");
    s.gdk_dpi_scale = env("GDK_DPI_SCALE");
    if (Display* dpy = XOpenDisplay(nullptr)) {
        // The string belongs to the display, so it is copied before the close.
        if (const char* text = XResourceManagerString(dpy)) s.x_resources = std::string(text);
        XCloseDisplay(dpy);
    }
    return s;
}

namespace {

class X11ResourceWatcher final : public ResourceWatcher {
public:
    X11ResourceWatcher(Display* dpy) : root_(DefaultRootWindow(dpy)), property_(XInternAtom(dpy, "RESOURCE_MANAGER", False)) {
        // Added to what this connection already asks of the root window.
        XWindowAttributes attrs{};
        XGetWindowAttributes(dpy, root_, &attrs);
        // XSelectInput replaces this connection's mask for the window, so the old bits must be
        // passed again.
        XSelectInput(dpy, root_, attrs.your_event_mask | PropertyChangeMask);
    }
    bool feed(const SDL_Event& event) override {
        if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
            event.syswm.msg->subsystem != SDL_SYSWM_X11) {
            return false;
        }
        const XEvent& x = event.syswm.msg->msg.x11.event;
        return x.type == PropertyNotify && x.xproperty.window == root_ && x.xproperty.atom == property_;
    }

private:
    Window root_;
    Atom property_;
};

}  // namespace

std::unique_ptr<ResourceWatcher> ResourceWatcher::attach(SDL_Window* window) {
    const auto x11 = x11_window_of(window, true);
    if (!x11) return nullptr;
    return std::make_unique<X11ResourceWatcher>(x11->display);
}

}  // namespace kestro
