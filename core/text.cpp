#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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

// A glyph's outline as the face sent it, to send again: a line repeats its
// glyphs, and loading one from the font costs far more than replaying it.
class RecordedOutline final : public OutlineSink {
public:
    void move_to(float x, float y) override { pieces_.push_back({Verb::Move, {x, y}}); }
    void line_to(float x, float y) override { pieces_.push_back({Verb::Line, {x, y}}); }
    void quad_to(float x1, float y1, float x, float y) override { pieces_.push_back({Verb::Quad, {x1, y1, x, y}}); }
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override {
        pieces_.push_back({Verb::Cubic, {x1, y1, x2, y2, x, y}});
    }

    void replay(OutlineSink& sink) const {
        for (const Piece& p : pieces_) {
            const auto& v = p.values;
            switch (p.verb) {
                case Verb::Move: sink.move_to(v[0], v[1]); break;
                case Verb::Line: sink.line_to(v[0], v[1]); break;
                case Verb::Quad: sink.quad_to(v[0], v[1], v[2], v[3]); break;
                case Verb::Cubic: sink.cubic_to(v[0], v[1], v[2], v[3], v[4], v[5]); break;
            }
        }
    }

private:
    enum class Verb : std::uint8_t { Move, Line, Quad, Cubic };
    struct Piece {
        Verb verb;
        std::array<float, 6> values;
    };
    std::vector<Piece> pieces_;
};

// The requested family or the chain, else the default font.
Result<FaceData> find_face(const TextProps& props) {
    std::optional<FaceData> face = resolve_font(props.font_family);
    if (!face) face = default_font();
    if (!face) return ChainedError("no system font available");
    return std::move(*face);
}

// One closed contour of a line's glyph path: its verbs and points there,
// and the box its points span.
struct GlyphContour {
    const Path* path = nullptr;
    std::size_t verb = 0;
    std::size_t verb_end = 0;
    std::size_t point = 0;
    PathBounds bounds;
};

// Every contour of every line, in drawing order. A glyph path starts each
// contour with a move, so the moves are where contours begin.
std::vector<GlyphContour> split_contours(std::span<const std::optional<Path>> line_paths) {
    std::vector<GlyphContour> out;
    for (const std::optional<Path>& line : line_paths) {
        if (!line) continue;
        const std::vector<PathVerb>& verbs = line->verbs();
        const std::vector<PathPoint>& pts = line->points();
        std::size_t at = 0;
        auto take = [&](PathPoint p) {
            PathBounds& b = out.back().bounds;
            b.left = std::fmin(b.left, p.x);
            b.top = std::fmin(b.top, p.y);
            b.right = std::fmax(b.right, p.x);
            b.bottom = std::fmax(b.bottom, p.y);
        };
        for (std::size_t v = 0; v < verbs.size(); ++v) {
            switch (verbs[v]) {
                case PathVerb::Move:
                    if (!out.empty() && out.back().path == &*line) out.back().verb_end = v;
                    out.push_back({&*line, v, v, at, {pts[at].x, pts[at].y, pts[at].x, pts[at].y}});
                    ++at;
                    break;
                case PathVerb::Line: take(pts[at++]); break;
                case PathVerb::Cubic:
                    for (int k = 0; k < 3; ++k) take(pts[at++]);
                    break;
                case PathVerb::Close: break;
            }
        }
        if (!out.empty() && out.back().path == &*line) out.back().verb_end = verbs.size();
    }
    return out;
}

// Appends a contour moved by (dx, dy).
void append_contour(PathBuilder& builder, const GlyphContour& c, float dx, float dy) {
    const std::vector<PathVerb>& verbs = c.path->verbs();
    const std::vector<PathPoint>& pts = c.path->points();
    std::size_t at = c.point;
    for (std::size_t v = c.verb; v < c.verb_end; ++v) {
        switch (verbs[v]) {
            case PathVerb::Move: builder.move_to(pts[at].x + dx, pts[at].y + dy); ++at; break;
            case PathVerb::Line: builder.line_to(pts[at].x + dx, pts[at].y + dy); ++at; break;
            case PathVerb::Cubic:
                builder.cubic_to(pts[at].x + dx, pts[at].y + dy, pts[at + 1].x + dx, pts[at + 1].y + dy,
                                 pts[at + 2].x + dx, pts[at + 2].y + dy);
                at += 3;
                break;
            case PathVerb::Close: builder.close(); break;
        }
    }
}

// A rectangle of the text image drawn as a pixmap of its own.
struct TextPiece {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    bool operator==(const TextPiece&) const = default;
};

// Everything besides its glyph path that decides a piece's pixels.
struct TextPaint {
    Rgba8 color{};
    Rgba8 outline_color{};
    std::optional<Rgba8> background;
    float outline_width = 0.0f;
    float bold_extra = 0.0f;
    float font_size = 0.0f;
    // The background box spans the whole image; without one the image size
    // plays no part.
    std::uint32_t box_width = 0;
    std::uint32_t box_height = 0;
    bool operator==(const TextPaint&) const = default;
};

TextPaint paint_of(const TextProps& props, const TextMetrics& m, std::uint32_t width, std::uint32_t height) {
    TextPaint p{props.color, props.outline_color, props.background, m.outline_width, m.bold_extra, m.font_size};
    if (props.background) {
        p.box_width = width;
        p.box_height = height;
    }
    return p;
}

bool same_path(const std::optional<Path>& a, const std::optional<Path>& b) {
    if (!a || !b) return !a && !b;
    return a->verbs() == b->verbs() && a->points() == b->points();
}

// Draws the background and the glyph path (already moved into the piece)
// into one piece of the text image.
Result<RgbaImage> draw_text_piece(const TextPaint& paint, const std::optional<Path>& glyphs, const TextPiece& piece) {
    auto pixmap = Pixmap::create(piece.width, piece.rows);
    if (!pixmap) return pixmap.take_error();
    if (paint.background) {
        if (auto box = rounded_rect_path(-static_cast<float>(piece.left), -static_cast<float>(piece.top),
                                         static_cast<float>(paint.box_width), static_cast<float>(paint.box_height),
                                         0.2f * paint.font_size)) {
            pixmap->fill_path(*box, *paint.background);
        }
    }
    if (glyphs) {
        const Stroke round{.width = 0.0f, .miter_limit = 4.0f, .cap = LineCap::Round, .join = LineJoin::Round};
        if (paint.outline_width > 0.0f && paint.outline_color[3] != 0) {
            Stroke s = round;
            s.width = 2.0f * (paint.outline_width + paint.bold_extra);
            pixmap->stroke_path(*glyphs, paint.outline_color, s);
        }
        if (paint.bold_extra > 0.0f) {
            Stroke s = round;
            s.width = 2.0f * paint.bold_extra;
            pixmap->stroke_path(*glyphs, paint.color, s);
        }
        pixmap->fill_path(*glyphs, paint.color);
    }
    return pixmap_to_rgba(std::move(*pixmap));
}

// The pieces the last text render drew, kept so that the next render with
// the same paint redraws only the pieces whose glyph paths changed: a
// keystroke in a long line changes a few of them.
struct DrawnPiece {
    TextPiece piece;
    std::optional<Path> glyphs;
    RgbaImage pixels;
};
struct DrawnText {
    TextPaint paint;
    std::vector<DrawnPiece> pieces;
};
// Kept only for texts up to this many bytes of pixels.
constexpr std::uint64_t kKeptTextBytes = 64u << 20;
std::mutex drawn_text_mutex;
std::optional<DrawnText> drawn_text;

// Taken out for the length of one render: a render on another thread
// meanwhile draws everything itself.
std::optional<DrawnText> take_drawn_text() {
    std::lock_guard lock(drawn_text_mutex);
    return std::exchange(drawn_text, std::nullopt);
}

void keep_drawn_text(DrawnText text) {
    std::lock_guard lock(drawn_text_mutex);
    drawn_text = std::move(text);
}

// The rasteriser fills one path on one thread, and its work grows with the
// whole path for every pixel row it covers. So the text is cut into pieces,
// columns of a line and bands of rows, drawn side by side, each with only
// the contours that can reach it: a long line costs what its glyphs cost,
// and a few tall lines still keep every worker busy.
Result<RgbaImage> draw_text_pieces(const TextProps& props, const TextMetrics& m,
                                   std::span<const std::optional<Path>> line_paths, std::uint32_t width,
                                   std::uint32_t height) {
    // How far a stroke (and its anti-aliased rim) reaches beyond a path.
    const float reach = m.outline_width + m.bold_extra + 2.0f;
    const std::vector<GlyphContour> contours = split_contours(line_paths);

    // A piece's paths are moved by its left edge in float arithmetic, which
    // is exact for every point right of half that distance: columns are at
    // least twice as wide as any contour with its reach. Powers of two, so
    // that the columns stay put while a line is typed.
    float widest = 0.0f;
    for (const GlyphContour& c : contours) widest = std::fmax(widest, c.bounds.width());
    const float needed = 2.0f * (widest + reach);
    std::uint64_t column_width = 128;
    while (static_cast<float>(column_width) < needed && column_width < width) column_width *= 2;
    column_width = std::min<std::uint64_t>(column_width, width);
    const std::uint64_t columns = (width + column_width - 1) / column_width;

    // Tall text is cut into bands of rows too. The cut depends on the text
    // alone, never on the machine, since the rasteriser's edge pixels
    // depend slightly on what else a piece holds.
    constexpr std::uint64_t kMinBandPixels = 1u << 14;
    const std::uint64_t bands = std::max<std::uint64_t>(1, column_width * height / kMinBandPixels);
    const std::uint32_t band_rows = static_cast<std::uint32_t>((height + bands - 1) / bands);

    // Each column's contours, found in one pass.
    std::vector<std::vector<std::size_t>> in_column(columns);
    auto column_of = [&](float x) {
        if (!(x > 0.0f)) return std::uint64_t{0};
        return std::min(columns - 1, static_cast<std::uint64_t>(x) / column_width);
    };
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const PathBounds& b = contours[i].bounds;
        for (std::uint64_t col = column_of(b.left - reach); col <= column_of(b.right + reach); ++col) {
            in_column[col].push_back(i);
        }
    }

    // The glyph path of a piece: the candidates that can reach it, moved
    // into it.
    auto piece_glyphs = [&](const TextPiece& piece, std::span<const std::size_t> candidates) {
        const float left = static_cast<float>(piece.left) - reach;
        const float right = static_cast<float>(piece.left + piece.width) + reach;
        const float top = static_cast<float>(piece.top) - reach;
        const float bottom = static_cast<float>(piece.top + piece.rows) + reach;
        PathBuilder builder;
        for (const std::size_t i : candidates) {
            const PathBounds& b = contours[i].bounds;
            if (b.right >= left && b.left <= right && b.bottom >= top && b.top <= bottom) {
                append_contour(builder, contours[i], -static_cast<float>(piece.left), -static_cast<float>(piece.top));
            }
        }
        return builder.finish();
    };

    const TextPaint paint = paint_of(props, m, width, height);
    const std::uint64_t count = columns * bands;
    if (count == 1) {
        std::vector<std::size_t> all(contours.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        const TextPiece whole{0, 0, width, height};
        return draw_text_piece(paint, piece_glyphs(whole, all), whole);
    }
    auto image = RgbaImage::try_create_uninit(width, height);
    if (!image) return image.take_error();
    std::optional<DrawnText> before = take_drawn_text();
    if (before && before->paint != paint) before.reset();
    DrawnText drawn{paint, std::vector<DrawnPiece>(count)};
    std::mutex failure_mutex;
    std::optional<ChainedError> failure;
    parallel_rows(0, count, [&](std::size_t index) {
        const std::uint64_t col = index / bands;
        DrawnPiece& out = drawn.pieces[index];
        TextPiece& piece = out.piece;
        piece.left = static_cast<std::uint32_t>(col * column_width);
        piece.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(column_width, width - piece.left));
        piece.top = static_cast<std::uint32_t>(index % bands) * band_rows;
        if (piece.top >= height) return;
        piece.rows = std::min(band_rows, height - piece.top);
        try {
            out.glyphs = piece_glyphs(piece, in_column[col]);
            DrawnPiece* same = before && index < before->pieces.size() ? &before->pieces[index] : nullptr;
            if (same != nullptr && same->piece == piece && same_path(same->glyphs, out.glyphs)) {
                out.pixels = std::move(same->pixels);
            } else {
                auto part = draw_text_piece(paint, out.glyphs, piece);
                if (!part) {
                    std::lock_guard lock(failure_mutex);
                    if (!failure) failure = part.take_error();
                    return;
                }
                out.pixels = std::move(*part);
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = ChainedError(e.what());
            return;
        }
        const std::size_t row_bytes = std::size_t{piece.width} * 4;
        for (std::uint32_t r = 0; r < piece.rows; ++r) {
            std::memcpy(image->row(piece.top + r) + std::size_t{piece.left} * 4, out.pixels.row(r), row_bytes);
        }
    });
    if (failure) return std::move(*failure);
    if (image->data.size() <= kKeptTextBytes) keep_drawn_text(std::move(drawn));
    return image;
}

}  // namespace

float normalised_rotation(float degrees) {
    float r = std::fmod(degrees, 360.0f);
    if (r < 0.0f) r += 360.0f;
    return r;
}

bool text_fits_an_image(const TextProps& props) {
    // In double, so no size a float holds overflows here.
    const double size = std::fmax(double{props.size}, 1.0);
    const double outline = std::fmax(double{props.outline}, 0.0);
    return 2.0 * (2.0 + outline) + 0.3 * size < kMaxTextSide;
}

TextProps scaled_text_props(TextProps props, float s) {
    props.size = std::min(4000.0f, std::max(1.0f, props.size * s));
    props.outline *= s;
    return props;
}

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
    std::unordered_map<std::uint32_t, RecordedOutline> outlines;
    float pen = x;
    std::uint32_t prev = 0;
    bool first = true;
    for (char32_t c : decode_utf8_lossy(line)) {
        const std::uint32_t glyph = face.glyph_index(c);
        if (!first) pen += face.kerning(prev, glyph) * scale_x;
        sink.set_pen(pen);
        const auto [at, added] = outlines.try_emplace(glyph);
        if (added) face.outline(glyph, at->second);
        at->second.replay(sink);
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
    auto image = draw_text_pieces(props, m, line_paths, width, height);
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
