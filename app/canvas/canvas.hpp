#pragma once
// Canvas state held by the App, and the canvas entry point.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/batch.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const PointF&) const = default;
};

// The transform box's parts under the pointer; 0-7 are shared with the
// crop handles.
enum class TransformHandle : std::uint8_t {
    TopLeft = 0, Top = 1, TopRight = 2, Right = 3, BottomRight = 4, Bottom = 5, BottomLeft = 6, Left = 7,
    Rotate = 10, Inside = 11, Outside = 12,
};

// A layer's box: centre and size in image pixels, rotation in degrees
// (clockwise on screen).
struct TransformBox {
    float cx = 0.0f, cy = 0.0f, width = 0.0f, height = 0.0f, rotation = 0.0f;
    bool operator==(const TransformBox&) const = default;
};

// The canvas's pointer drag in progress; each tool reads only its own kind.
namespace drag {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct MoveLayer {
    float remainder_x = 0.0f, remainder_y = 0.0f;
    bool operator==(const MoveLayer&) const = default;
};
struct ShapeDrag {
    PointF start, end;
    bool operator==(const ShapeDrag&) const = default;
};
struct EffectRect {
    PointF start, end;
    bool operator==(const EffectRect&) const = default;
};
struct SelectRect {
    PointF start, end;
    bool operator==(const SelectRect&) const = default;
};
struct ResizeBox {
    TransformHandle handle = TransformHandle::Inside;
    TransformBox box;
    PointF press, current;
    bool operator==(const ResizeBox&) const = default;
};
struct RotateBox {
    PointF centre, press, current;
    bool operator==(const RotateBox&) const = default;
};
// The points are the tool state's stroke_points.
struct Stroke {
    bool operator==(const Stroke&) const = default;
};
}  // namespace drag
using CanvasDrag = std::variant<drag::Idle, drag::MoveLayer, drag::ShapeDrag, drag::EffectRect, drag::SelectRect,
                                drag::ResizeBox, drag::RotateBox, drag::Stroke>;

// A rectangular selection in canvas pixels (not clamped).
struct Selection {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    core::Span64 span() const { return {x, y, std::int64_t{x} + width, std::int64_t{y} + height}; }
    bool operator==(const Selection&) const = default;
};

// The part of `selection` inside `bounds`; none when they do not meet.
inline std::optional<core::Span64> clip_selection(const Selection& selection, const core::Span64& bounds) {
    const core::Span64 area = core::intersect(selection.span(), bounds);
    if (area.empty()) return std::nullopt;
    return area;
}

// What a crop drag moves; 0-7 are the transform handles' numbers.
enum class CropHandle : std::uint8_t {
    TopLeft = 0, Top = 1, TopRight = 2, Right = 3, BottomRight = 4, Bottom = 5, BottomLeft = 6, Left = 7,
    MoveRect = 8, NewRect = 9,
};

// A crop rectangle in canvas pixels, unrounded; x0 ≤ x1, y0 ≤ y1.
struct CropRect {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    bool operator==(const CropRect&) const = default;
};

// The lines crop edges snap to, each list in the order of precedence.
struct SnapLines {
    std::vector<float> xs, ys;
};

// The composite's content rectangle, which crop edges snap to, for one
// document fingerprint. While the Crop tool is current a worker finds it for
// the newest fingerprint, so a press seldom composites on the window thread.
struct ContentRectJob;
struct ContentRectCache {
    std::optional<std::uint64_t> fingerprint;
    std::optional<core::PixelRect> rect;
    std::shared_ptr<ContentRectJob> job;  // the last one started
};

struct CropState {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // canvas pixels
    core::BatchCrop target;
    // The drag in progress: present from press to drag stop.
    std::optional<CropHandle> handle;
    PointF press;
    CropRect rect_at_press;
    std::optional<SnapLines> lines;  // with snapping on, during a drag
    std::optional<float> guide_x, guide_y;  // the lines the last drag frame snapped to

    CropRect rect() const { return {x0, y0, x1, y1}; }
    void set_rect(const CropRect& r) {
        x0 = r.x0;
        y0 = r.y0;
        x1 = r.x1;
        y1 = r.y1;
    }
};

// Open while the rotate and straighten panel shows.
struct RotatePanel {
    float angle = 0.0f;  // degrees, clockwise
    bool crop_to_fit = true;
};

// One layer's image before a free transform, kept to re-render from.
struct TransformSource {
    std::weak_ptr<const core::RgbaImage> current;
    core::SharedImage source;
    float box_width = 0.0f;
    float box_height = 0.0f;
    float rotation = 0.0f;
};

// What a tile's pixels are made of, read once per image: all transparent
// (nothing to draw), all opaque (hides what lies under it and goes up
// without premultiplying) or anything else.
enum class TileAlpha : std::uint8_t { Unknown, Clear, Opaque, Mixed };

// A texture of a tile made a band at a time over several frames for the
// level a view needs, while the tile is still drawn from the one it has.
struct TileBuild {
    std::uint64_t texture = 0;  // level 0's storage, 0 before the first band
    std::uint32_t base = 0;     // the level it is made for
    std::uint32_t rows = 0;     // rows of level 0 filled
    bool refused = false;       // the renderer refused it: not tried again
};

// A tile's texture is uploaded the first time the tile is drawn; a tile
// that is never drawn (hidden under opaque layers, transparent, off
// screen) has none.
struct TextureTile {
    std::uint64_t texture = 0;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool mipmapped = false;  // its smaller levels are filled
    TileAlpha alpha = TileAlpha::Unknown;
    std::uint32_t base = 0;  // the mip level its texture starts at
    // Its texture is one texel: the tile is of that one colour throughout.
    bool single_texel = false;
    std::optional<TileBuild> build;
};

// One layer's tiles, made from the image with this serial number.
struct LayerTextures {
    std::uint64_t serial = 0;
    bool nearest = false;  // the magnification filter the tiles are set to
    std::vector<TextureTile> tiles;
};

struct CheckerTexture {
    core::Rgba8 a{};
    core::Rgba8 b{};
    std::uint64_t texture = 0;
};

// The canvas's GPU textures: the checkerboard and each layer's tiles by id.
// Texture storage made ahead of an image's pixels, for its tiles.
struct SpareTileTexture {
    std::uint32_t x = 0;  // the tile's corner and size in the image
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t texture = 0;
    std::uint32_t base = 0;  // the mip level its storage starts at
};

struct LayerTextureCache {
    std::optional<CheckerTexture> checker;
    std::map<std::uint64_t, LayerTextures> layers;
    std::vector<SpareTileTexture> spare;
    // Some tile the last frame drew still waits for the texture its view
    // needs: more frames are wanted.
    bool building = false;
};

// The composite the canvas draws when layers blend, or when drawing them
// one by one costs more than the frame allows.
struct CompositeJob;
struct CompositeCache {
    std::optional<std::uint64_t> fingerprint;
    core::SharedImage image;
    bool whole = false;  // of every layer of the document
    // The fingerprint whose composite could not be allocated, so it is
    // neither retried nor reported again every frame.
    std::optional<std::uint64_t> failed;
    // The worker making a large one.
    std::shared_ptr<CompositeJob> job;
    // The canvas last painted the composite in place of layers that do not
    // blend, for their cost.
    bool replaces_layers = false;
};

// The id the canvas keys its composite texture on; never a layer id.
inline constexpr std::uint64_t kCompositeTextureId = ~std::uint64_t{0};

void canvas_ui(App& app, FrameContext& ctx);
void options_panel(App& app, FrameContext& ctx);

}  // namespace kestro
