#pragma once
// The interface's icons: a built-in table of vector paths in a 20 × 20 unit
// box, rasterised once per pixel size into a white coverage texture that
// one draw tints to any colour, and the application icon beside them.
// Textures hold premultiplied pixels and are drawn with the premultiplied
// blend; none is ever rasterised twice.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/image.hpp"
#include "core/vector.hpp"

typedef struct _cairo cairo_t;

namespace kestro {

class FrameContext;

enum class IconId : std::uint8_t {
    Move,
    Select,
    Hand,
    Crop,
    Text,
    Pen,
    Rect,
    Ellipse,
    Line,
    Arrow,
    Badge,
    Mosaic,
    Eyedropper,
    Undo,
    Redo,
    Open,
    Save,
    Export,
    Copy,
    Paste,
    Batch,
    Keyboard,
    ZoomIn,
    ZoomOut,
    Fit,
    Actual,
    NewLayer,
    Duplicate,
    Trash,
    Up,
    Down,
    Merge,
    Eye,
    EyeOff,
    Folder,
    Group,
    ChevRight,
    ChevDown,
    Panel,
    Check,
    Close,
    Warning,
    Anchor,
    Image,
    Search,
    Info,
    Highlighter,
    Eraser,
    Blur,
    AlignLeft,
    AlignCenter,
    AlignRight,
    Plus,
    Minus,
    Lock,
    Opacity,
    StrokeWidth,
    Fill,
    TextSize,
    OutlineText,
    TextBox,
    Layers,
    More,
    BlendMode,
    Rotate,
    Resize,
    Flip,
    Reset,
    Shapes,
    Link,
    Frame
};

inline constexpr std::size_t kIconCount = 71;

// The name of an icon as used in texture names ("ZoomIn").
std::string_view icon_name(IconId icon);

// SVG path data of one icon: outlines to stroke, shapes to fill; either may
// be empty.
struct IconPaths {
    std::string_view stroke;
    std::string_view fill;
};
IconPaths icon_paths(IconId icon);

// Outlines of icons shown at 16 points or less are drawn heavier.
inline constexpr float kIconStroke = 1.5f;
inline constexpr float kSmallIconStroke = 1.75f;
inline constexpr float kSmallIconPoints = 16.0f;
// Larger requests are drawn at this size and scaled by the texture filter.
inline constexpr std::uint32_t kMaxIconPixels = 1024;

// Runs `draw` with a Cairo context on the pixmap's pixels (anti-aliased,
// non-zero winding); false when Cairo reports an error.
bool draw_on_pixmap(core::Pixmap& pixmap, const std::function<void(cairo_t*)>& draw);

// The icon as a `pixels` square of premultiplied white: every channel holds
// the coverage. `stroke_width` is in icon units.
core::RgbaImage rasterise_icon(IconId icon, std::uint32_t pixels, float stroke_width);

// The application icon as a `pixels` square, premultiplied: the detailed
// design above 32 pixels, the simplified one at 32 and below.
core::RgbaImage rasterise_app_icon(std::uint32_t pixels);

// Icon textures by (icon, pixel size, stroke weight), application-icon
// textures by pixel size. Entries live as long as the cache.
struct IconCache {
    struct Key {
        IconId icon = IconId::Move;
        std::uint32_t pixels = 0;
        bool heavy = false;  // drawn with the heavier outline of small icons
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            const std::uint64_t icon = static_cast<std::uint8_t>(k.icon);
            return std::hash<std::uint64_t>()((std::uint64_t{k.pixels} << 9) | (icon << 1) | (k.heavy ? 1u : 0u));
        }
    };
    std::unordered_map<Key, std::uint64_t, KeyHash> icons;
    std::unordered_map<std::uint32_t, std::uint64_t> app_icons;
    // Icons and application icons rasterised so far.
    std::uint64_t rasterisations = 0;
};

// The texture of the icon at `pixels`, rasterised and uploaded on first use.
std::uint64_t icon_texture(IconCache& cache, FrameContext& ctx, IconId icon, std::uint32_t pixels, bool heavy);
std::uint64_t app_icon_texture(IconCache& cache, FrameContext& ctx, std::uint32_t pixels);

// Paints the icon as the largest square centred in the rectangle (points),
// tinted with a premultiplied colour. The square is placed on whole device
// pixels so the texture maps one texel to one pixel.
void paint_icon(ImDrawList* draw_list, IconCache& cache, FrameContext& ctx, IconId icon, ImVec2 rect_min,
                ImVec2 rect_max, float pixels_per_point, core::Rgba8 tint);

// Paints the application icon over the rectangle; its width sets the size.
void paint_app_icon(ImDrawList* draw_list, IconCache& cache, FrameContext& ctx, ImVec2 rect_min, ImVec2 rect_max,
                    float pixels_per_point);

}  // namespace kestro
