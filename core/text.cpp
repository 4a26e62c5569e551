#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <tbb/task_arena.h>

#include "core/unicode.hpp"
#include "core/numeric.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

// Image sides from here on cannot be drawn or addressed safely.
constexpr std::uint32_t kMaxTextSide = 1u << 29;
// The same degrees-to-radians factor rotate_image uses, so the caret layout
// predicts the rotated image's size exactly.
constexpr float kRadiansPerDegree = 0.0174532924f;

ChainedError text_too_large() { return ChainedError("text too large"); }

// The rotation in 0..360; NaN stays NaN and so never rotates.
float normalised_rotation(float degrees) {
    float r = std::fmod(degrees, 360.0f);
    if (r < 0.0f) r += 360.0f;
    return r;
}

// The placement every render and caret layout shares.
struct BoxLayout {
    TextMetrics metrics;
    std::vector<std::string_view> lines;
    std::vector<float> widths;
    float content = 0.0f;  // the widest line, or 0.3 × size for a very short text
    float box_width = 0.0f;
    float box_height = 0.0f;
    float align = 0.0f;  // 0 left, 0.5 centre, 1 right

    float line_x(std::size_t i) const { return metrics.pad + (content - widths[i]) * align; }
    float line_top(std::size_t i) const {
        return metrics.pad + static_cast<float>(i) * metrics.line_height;
    }
};

BoxLayout box_layout(const TextProps& props, const ParsedFace& face) {
    BoxLayout l;
    l.metrics = text_metrics(props, face);
    const float size = l.metrics.font_size;
    l.lines = split_lines(props.text);
    float widest = 0.0f;
    l.widths.reserve(l.lines.size());
    for (std::string_view line : l.lines) {
        l.widths.push_back(measure_line(face, size, line));
        widest = std::fmax(widest, l.widths.back());
    }
    l.content = std::fmax(widest, 0.3f * size);
    const float pad = l.metrics.pad;
    l.box_width = std::ceil(2.0f * pad + l.content);
    l.box_height = std::ceil(static_cast<float>(l.lines.size()) * l.metrics.line_height + 2.0f * pad);
    switch (props.align) {
        case TextAlign::Left: l.align = 0.0f; break;
        case TextAlign::Center: l.align = 0.5f; break;
        case TextAlign::Right: l.align = 1.0f; break;
    }
    return l;
}

// Turns outline pieces in font units into path pieces in pixels. A piece
// that does not start where the previous one ended begins a new contour.
class GlyphPathSink final : public OutlineSink {
public:
    GlyphPathSink(PathBuilder& builder, float scale_x, float scale_y, float baseline)
        : builder_(builder), scale_x_(scale_x), scale_y_(scale_y), baseline_(baseline) {}

    void set_pen(float pen) { pen_ = pen; }
    void finish() {
        if (has_end_) builder_.close();
    }

    void move_to(float x, float y) override { cur_ = map(x, y); }
    void line_to(float x, float y) override {
        begin_piece();
        const PathPoint p = map(x, y);
        builder_.line_to(p.x, p.y);
        end_piece(p);
    }
    void quad_to(float x1, float y1, float x, float y) override {
        begin_piece();
        const PathPoint c = map(x1, y1);
        const PathPoint p = map(x, y);
        builder_.quad_to(c.x, c.y, p.x, p.y);
        end_piece(p);
    }
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override {
        begin_piece();
        const PathPoint c1 = map(x1, y1);
        const PathPoint c2 = map(x2, y2);
        const PathPoint p = map(x, y);
        builder_.cubic_to(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        end_piece(p);
    }

private:
    PathPoint map(float u, float v) const { return {pen_ + u * scale_x_, baseline_ - v * scale_y_}; }
    void begin_piece() {
        if (has_end_ && std::fabs(cur_.x - end_.x) < 0.001f && std::fabs(cur_.y - end_.y) < 0.001f) return;
        if (has_end_) builder_.close();
        builder_.move_to(cur_.x, cur_.y);
    }
    void end_piece(PathPoint p) {
        end_ = p;
        cur_ = p;
        has_end_ = true;
    }

    PathBuilder& builder_;
    float scale_x_, scale_y_, baseline_;
    float pen_ = 0.0f;
    PathPoint cur_{};
    PathPoint end_{};
    bool has_end_ = false;
};

// The requested family or the chain, else the default font.
Result<FaceData> find_face(const TextProps& props) {
    std::optional<FaceData> face = resolve_font(props.font_family);
    if (!face) face = default_font();
    if (!face) return ChainedError("no system font available");
    return std::move(*face);
}

// Draws the background and the glyph paths into rows [top, top + rows) of
// the text image, as one pixmap of its own.
Result<RgbaImage> draw_text_band(const TextProps& props, const TextMetrics& m,
                                 std::span<const std::optional<Path>> line_paths, float reach, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t top, std::uint32_t rows) {
    auto pixmap = Pixmap::create(width, rows);
    if (!pixmap) return pixmap.take_error();
    const float dy = -static_cast<float>(top);
    if (props.background) {
        if (auto box = rounded_rect_path(0.0f, dy, static_cast<float>(width), static_cast<float>(height),
                                         0.2f * m.font_size)) {
            pixmap->fill_path(*box, *props.background);
        }
    }
    // Every line that reaches the band, strokes included, joins its path;
    // the others cannot touch its pixels.
    PathBuilder builder;
    const float band_top = static_cast<float>(top) - reach;
    const float band_bottom = static_cast<float>(top + rows) + reach;
    for (const std::optional<Path>& line : line_paths) {
        if (!line || line->bounds().bottom < band_top || line->bounds().top > band_bottom) continue;
        const std::vector<PathPoint>& pts = line->points();
        std::size_t at = 0;
        for (PathVerb verb : line->verbs()) {
            switch (verb) {
                case PathVerb::Move: builder.move_to(pts[at].x, pts[at].y + dy); ++at; break;
                case PathVerb::Line: builder.line_to(pts[at].x, pts[at].y + dy); ++at; break;
                case PathVerb::Cubic:
                    builder.cubic_to(pts[at].x, pts[at].y + dy, pts[at + 1].x, pts[at + 1].y + dy, pts[at + 2].x,
                                     pts[at + 2].y + dy);
                    at += 3;
                    break;
                case PathVerb::Close: builder.close(); break;
            }
        }
    }
    if (auto glyphs = builder.finish()) {
        const Stroke round{.width = 0.0f, .miter_limit = 4.0f, .cap = LineCap::Round, .join = LineJoin::Round};
        if (m.outline_width > 0.0f && props.outline_color[3] != 0) {
            Stroke s = round;
            s.width = 2.0f * (m.outline_width + m.bold_extra);
            pixmap->stroke_path(*glyphs, props.outline_color, s);
        }
        if (m.bold_extra > 0.0f) {
            Stroke s = round;
            s.width = 2.0f * m.bold_extra;
            pixmap->stroke_path(*glyphs, props.color, s);
        }
        pixmap->fill_path(*glyphs, props.color);
    }
    return pixmap_to_rgba(std::move(*pixmap));
}

// The rasteriser fills one path on one thread; the text is cut into row
// bands drawn side by side, one a worker, so a few tall lines keep every
// worker busy too.
Result<RgbaImage> draw_text_bands(const TextProps& props, const TextMetrics& m,
                                  std::span<const std::optional<Path>> line_paths, std::uint32_t width,
                                  std::uint32_t height) {
    // How far a stroke (and its anti-aliased rim) reaches beyond a path.
    const float reach = m.outline_width + m.bold_extra + 2.0f;
    constexpr std::uint64_t kMinBandPixels = 1u << 16;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::uint64_t bands =
        std::max<std::uint64_t>(1, std::min(workers, pixels / kMinBandPixels));
    if (bands == 1) return draw_text_band(props, m, line_paths, reach, width, height, 0, height);

    auto image = RgbaImage::try_create_uninit(width, height);
    if (!image) return image.take_error();
    const std::uint32_t band_rows = static_cast<std::uint32_t>((height + bands - 1) / bands);
    std::mutex failure_mutex;
    std::optional<ChainedError> failure;
    parallel_rows(0, bands, [&](std::size_t band) {
        const std::uint32_t top = static_cast<std::uint32_t>(band) * band_rows;
        if (top >= height) return;
        const std::uint32_t rows = std::min(band_rows, height - top);
        Result<RgbaImage> part = ChainedError("text band not drawn");
        try {
            part = draw_text_band(props, m, line_paths, reach, width, height, top, rows);
        } catch (const std::exception& e) {
            part = ChainedError(e.what());
        }
        if (!part) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = part.take_error();
            return;
        }
        std::memcpy(image->row(top), part->data.data(), part->data.size());
    });
    if (failure) return std::move(*failure);
    return image;
}

}  // namespace

TextMetrics text_metrics(const TextProps& props, const ParsedFace& face) {
    TextMetrics m;
    // fmax ignores NaN: a NaN size renders at size 1, a NaN outline as none.
    m.font_size = std::fmax(props.size, 1.0f);
    m.scale = m.font_size / face.units_height();
    m.line_height = m.font_size + face.line_gap() * m.scale;
    m.baseline = face.ascender() * m.scale;
    m.bold_extra = props.bold ? std::fmax(0.035f * m.font_size, 0.6f) : 0.0f;
    m.outline_width = std::fmax(props.outline, 0.0f);
    const float background = props.background ? std::fmax(0.3f * m.font_size, 4.0f) : 0.0f;
    m.pad = background + 2.0f + m.bold_extra + m.outline_width;
    return m;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

float measure_line(const ParsedFace& face, float size, std::string_view line) {
    const float scale = size / face.units_height();
    float width = 0.0f;
    std::uint32_t prev = 0;
    bool first = true;
    for (char32_t c : decode_utf8_lossy(line)) {
        const std::uint32_t glyph = face.glyph_index(c);
        if (!first) width += face.kerning(prev, glyph) * scale;
        width += face.advance(glyph) * scale;
        prev = glyph;
        first = false;
    }
    return width;
}

void line_glyph_path(PathBuilder& builder, const ParsedFace& face, float size_x, float size_y, std::string_view line,
                     float x, float y) {
    const float scale_x = size_x / face.units_height();
    const float scale_y = size_y / face.units_height();
    GlyphPathSink sink(builder, scale_x, scale_y, y);
    float pen = x;
    std::uint32_t prev = 0;
    bool first = true;
    for (char32_t c : decode_utf8_lossy(line)) {
        const std::uint32_t glyph = face.glyph_index(c);
        if (!first) pen += face.kerning(prev, glyph) * scale_x;
        sink.set_pen(pen);
        face.outline(glyph, sink);
        pen += face.advance(glyph) * scale_x;
        prev = glyph;
        first = false;
    }
    sink.finish();
}

Result<RgbaImage> rasterize_text(const TextProps& props, const FaceData& face_data) {
    auto parsed = ParsedFace::parse_cached(face_data);
    if (!parsed) return parsed.take_error();
    const ParsedFace& face = **parsed;
    const BoxLayout layout = box_layout(props, face);
    const TextMetrics& m = layout.metrics;

    const std::uint32_t width = saturate_cast<std::uint32_t>(std::fmax(layout.box_width, 1.0f));
    const std::uint32_t height = saturate_cast<std::uint32_t>(std::fmax(layout.box_height, 1.0f));
    // Both sides and the byte count are checked before anything is drawn: a
    // huge size must fail cleanly, not allocate.
    if (width == 0 || width >= kMaxTextSide || height == 0 || height >= kMaxTextSide ||
        !checked_rgba_bytes(width, height)) {
        return text_too_large();
    }
    // One path per line, built here because a parsed face serves one thread
    // at a time; the bands below only read them.
    std::vector<std::optional<Path>> line_paths;
    line_paths.reserve(layout.lines.size());
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        PathBuilder builder;
        line_glyph_path(builder, face, m.font_size, m.font_size, layout.lines[i], layout.line_x(i),
                        layout.line_top(i) + m.baseline);
        line_paths.push_back(builder.finish());
    }
    auto image = draw_text_bands(props, m, line_paths, width, height);
    if (!image) return image.take_error();

    if (std::fabs(normalised_rotation(props.rotation)) > 0.01f) {
        try {
            return rotate_image(*image, props.rotation);
        } catch (const ImageAllocError& e) {
            return ChainedError("text too large", ChainedError(e.what()));
        }
    }
    return image;
}

Result<RgbaImage> render_text_layer(const TextProps& props) {
    auto face = find_face(props);
    if (!face) return face.take_error();
    return rasterize_text(props, *face);
}

Result<TextLayout> layout_text_caret(const TextProps& props) {
    auto face_data = find_face(props);
    if (!face_data) return face_data.take_error();
    auto parsed = ParsedFace::parse_cached(*face_data);
    if (!parsed) return parsed.take_error();
    const ParsedFace& face = **parsed;
    const BoxLayout layout = box_layout(props, face);
    const float scale = layout.metrics.scale;

    TextLayout out;
    out.line_height = layout.metrics.line_height;
    out.lines.reserve(layout.lines.size());
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        LineCaret caret;
        caret.top = layout.line_top(i);
        float x = layout.line_x(i);
        caret.xs.push_back(x);
        std::uint32_t prev = 0;
        bool first = true;
        for (char32_t c : decode_utf8_lossy(layout.lines[i])) {
            const std::uint32_t glyph = face.glyph_index(c);
            if (first) {
                x += face.advance(glyph) * scale;
            } else {
                x += face.kerning(prev, glyph) * scale + face.advance(glyph) * scale;
            }
            caret.xs.push_back(x);
            prev = glyph;
            first = false;
        }
        out.lines.push_back(std::move(caret));
    }
    out.box_width = std::fmax(layout.box_width, 1.0f);
    out.box_height = std::fmax(layout.box_height, 1.0f);
    const float r = normalised_rotation(props.rotation);
    if (r > 0.01f) {
        const float rad = r * kRadiansPerDegree;
        const float c = std::fabs(std::cos(rad));
        const float s = std::fabs(std::sin(rad));
        out.angle = r;
        out.rotated_width = std::fmax(1.0f, std::ceil(c * out.box_width + s * out.box_height - 0.001f));
        out.rotated_height = std::fmax(1.0f, std::ceil(s * out.box_width + c * out.box_height - 0.001f));
    } else {
        out.angle = 0.0f;
        out.rotated_width = out.box_width;
        out.rotated_height = out.box_height;
    }
    return out;
}

std::size_t caret_index_at(std::span<const LineCaret> lines, float x, float y) {
    if (lines.empty()) return 0;
    std::size_t line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].top <= y) line = i;
    }
    std::size_t index = 0;
    for (std::size_t i = 0; i < line; ++i) index += lines[i].xs.size();
    const std::vector<float>& xs = lines[line].xs;
    std::size_t best = 0;
    for (std::size_t k = 1; k < xs.size(); ++k) {
        if (std::fabs(xs[k] - x) < std::fabs(xs[best] - x)) best = k;
    }
    return index + best;
}

std::pair<std::size_t, float> caret_position(std::span<const LineCaret> lines, std::size_t index) {
    if (lines.empty()) return {0, 0.0f};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<float>& xs = lines[i].xs;
        if (index < xs.size()) return {i, xs[index]};
        index -= xs.size();
    }
    const std::vector<float>& last = lines.back().xs;
    return {lines.size() - 1, last.empty() ? 0.0f : last.back()};
}

}  // namespace kestro::core
