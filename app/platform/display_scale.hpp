#pragma once
// The interface scale: device pixels per point, as the desktop asks for it.
// GDK_SCALE (whole) × GDK_DPI_SCALE when either is set, else the X resource
// Xft.dpi (96 is 1×), else 1; KESTRO_SCALE overrides them all.

#include <optional>
#include <string>
#include <string_view>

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

// The environment and the X server's resources; the display is opened when
// none is given. `x_display` is an Xlib Display*.
ScaleSources read_scale_sources(void* x_display);

}  // namespace kestro
