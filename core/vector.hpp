#pragma once
// The one vector-drawing layer every mark, frame, text and icon goes
// through: paths, anti-aliased fills and strokes (Cairo underneath) on
// premultiplied pixmaps, coverage masks, and the way back to straight-alpha
// images. Every paint uses the identity transform and the non-zero winding
// rule. Targets larger than the rasteriser's surface limit are drawn in
// tiles into the one buffer, so size alone never makes a drawing fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

struct PathPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const PathPoint&) const = default;
};

// Quadratic curves are stored raised to cubics, so three verbs suffice.
enum class PathVerb : std::uint8_t { Move, Line, Cubic, Close };

// Edges of the smallest box holding every point of a path (control points
// included, so the drawn curve always lies inside).
struct PathBounds {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// A finished path: at least two verbs and only finite coordinates.
class Path {
public:
    const std::vector<PathVerb>& verbs() const { return verbs_; }
    // Move and Line take one point each, Cubic three (two controls, the end);
    // Close takes none.
    const std::vector<PathPoint>& points() const { return points_; }
    const PathBounds& bounds() const { return bounds_; }
    // The same path moved by (dx, dy); none when that makes a coordinate
    // infinite.
    std::optional<Path> translated(float dx, float dy) const;

private:
    friend class PathBuilder;
    std::vector<PathVerb> verbs_;
    std::vector<PathPoint> points_;
    PathBounds bounds_;
};

class PathBuilder {
public:
    // A move straight after a move replaces it.
    void move_to(float x, float y);
    // Without a current contour, lines and curves start at the last move
    // point (or the origin).
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
    // Closing an already closed or empty contour does nothing.
    void close();

    bool empty() const { return verbs_.empty(); }
    std::size_t verb_count() const { return verbs_.size(); }
    // The end of the last verb; none while empty.
    std::optional<PathPoint> last_point() const;

    // None when the path has at most one verb or a coordinate is not finite.
    // The builder is left empty either way.
    std::optional<Path> finish();

private:
    void inject_move_if_needed();
    std::vector<PathVerb> verbs_;
    std::vector<PathPoint> points_;
    PathPoint contour_start_;
    bool contour_open_ = false;  // a Move began the current contour and no Close ended it
};

// Ready-made closed paths; none when a value is not finite or a radius or
// size is negative.
std::optional<Path> circle_path(float cx, float cy, float radius);
std::optional<Path> rect_path(float x, float y, float width, float height);
// The oval inscribed in the rectangle.
std::optional<Path> oval_path(float x, float y, float width, float height);

// Appends a closed rounded-rectangle outline with `radius` used as given:
// starts at (x + r, y), runs clockwise with 0.5523 · r cubic corners.
void push_rounded_rect(PathBuilder& pb, float x, float y, float width, float height, float radius);
// The rounded rectangle with its radius clamped to 0..min(w, h) / 2; none
// when a coordinate is not finite.
std::optional<Path> rounded_rect_path(float x, float y, float width, float height, float radius);

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

// Solid stroke description; never dashed.
struct Stroke {
    float width = 1.0f;
    float miter_limit = 4.0f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
};

// The widest pixmap or mask side the drawing layer accepts (row byte counts
// stay within the rasteriser's signed 32-bit stride).
inline constexpr std::uint32_t kMaxPixmapWidth = (1u << 29) - 1;

class Mask;

// Straight to premultiplied, as every conversion here does it:
// (c × a + 127) / 255.
inline std::uint8_t premultiply_channel(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((unsigned{c} * a + 127) / 255);
}

// Premultiplied RGBA pixels in the rasteriser's native layout: one 32-bit
// ARGB word per pixel in native byte order (bytes B, G, R, A on x86-64),
// rows packed at width × 4 bytes.
class Pixmap {
public:
    // Transparent; fails when the size overflows, passes the image cap or
    // is wider than kMaxPixmapWidth, or memory runs out.
    static Result<Pixmap> create(std::uint64_t width, std::uint64_t height);
    // Premultiplied copy of straight-alpha pixels: each colour channel
    // becomes (c × a + 127) / 255.
    static Result<Pixmap> from_rgba(const RgbaImage& image);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t stride() const { return std::size_t{width_} * 4; }
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    // Premultiplied (r, g, b, a) of one pixel.
    Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;

    // Paints with a straight-alpha solid colour, anti-aliased, source-over.
    void fill_path(const Path& path, Rgba8 color);
    void stroke_path(const Path& path, Rgba8 color, const Stroke& stroke);
    // Keeps only what lies inside the path (edges anti-aliased).
    void clip_to_path(const Path& path);
    // Clears what lies inside the path to transparent (edges anti-aliased).
    void clear_path(const Path& path);
    // Scales every premultiplied channel by the mask's coverage (same size
    // required; a mask of another size does nothing).
    void apply_mask(const Mask& mask);
    // Every pixel transparent.
    void clear();
    // Every pixel set to a straight-alpha colour (premultiplied as in
    // from_rgba).
    void fill(Rgba8 color);

private:
    friend RgbaImage pixmap_to_rgba(Pixmap&& pixmap);
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelBuffer data_;
};

// 8-bit anti-aliased coverage, 0 outside and 255 inside. Rows are padded to
// a multiple of 4 bytes.
class Mask {
public:
    // All zero; fails as Pixmap::create does.
    static Result<Mask> create(std::uint64_t width, std::uint64_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t stride() const { return stride_; }
    const std::uint8_t* row(std::uint32_t y) const { return data_.data() + std::size_t{y} * stride_; }
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }

    // Adds the path's coverage (source-over of full coverage).
    void fill_path(const Path& path);
    // Adds the stroke's coverage: the alpha an opaque stroke_path would give.
    void stroke_path(const Path& path, const Stroke& stroke);

private:
    friend class Pixmap;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t stride_ = 0;
    PixelBuffer data_;
};

// Straight alpha again: for alpha a > 0 each colour channel becomes
// round(c / (a / 255)) clamped to 0..255; alpha 0 gives 0, 0, 0, 0.
// The copying form throws ImageAllocError when the image cannot be
// allocated; the consuming form converts in place and cannot fail.
RgbaImage pixmap_to_rgba(const Pixmap& pixmap);
RgbaImage pixmap_to_rgba(Pixmap&& pixmap);

}  // namespace kestro::core
