#pragma once
// The interface scale: device pixels per point, as the desktop asks for it.
// GDK_SCALE (whole) × GDK_DPI_SCALE when either is set, else the X resource
// Xft.dpi (96 is 1×), else 1; KESTRO_SCALE overrides them all.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct SDL_Window;
union SDL_Event;

namespace kestro {

inline constexpr float kMinDisplayScale = 0.5f;
inline constexpr float kMaxDisplayScale = 4.0f;

// What the scale is read from; none where unset.
struct ScaleSources {
    std::optional<std::string_view> kestro_scale;
    std::optional<std::string_view> gdk_scale;
    std::optional<std::string_view> gdk_dpi_scale;
    std::optional<std::string> x_resources;  // the screen's resource database as text
};

// A positive finite decimal that fills the whole text; none otherwise.
std::optional<float> parse_scale_value(std::string_view text);
// Xft.dpi / 96 from a resource database text (looked up as Xlib's resource
// manager does, so "*dpi" also counts); none when absent or unusable.
std::optional<float> xft_dpi_scale(const std::string& resources);
// The first usable source, clamped to kMinDisplayScale..kMaxDisplayScale.
float choose_display_scale(const ScaleSources& sources);

// The environment and the X server's resources as they are now, read on a
// connection of its own (Xlib keeps a connection's resources as they were
// when it opened).
ScaleSources read_scale_sources();

// Tells when the desktop changes its resources (the X root window's
// RESOURCE_MANAGER), which may change Xft.dpi.
class ResourceWatcher {
public:
    virtual ~ResourceWatcher() = default;
    // True when the event is such a change.
    virtual bool feed(const SDL_Event& event) = 0;
    // None off X11.
    static std::unique_ptr<ResourceWatcher> attach(SDL_Window* window);
};

}  // namespace kestro
