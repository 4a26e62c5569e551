/*
 * Turns pen strokes, shapes, numbered badges and the selection into annotation layers, and erases
 * from the active layer. The commands share one pattern: work out the geometry and refuse what
 * cannot be done, then change the document inside edit_document, and touch the tool state and
 * status only if that succeeded. Rendering helpers in the unnamed namespace return finished
 * images; small pure functions give sizes and positions. Badge numbers live in the badge style and
 * can be recovered from the layer names, which carry them.
 */
#include "app/commands/annotate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "app/i18n.hpp"
#include "core/font_face.hpp"
#include "core/fonts.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"
#include "core/parallel.hpp"
#include "core/strokes.hpp"
#include "core/text.hpp"
#include "core/vector.hpp"

namespace kestro {
namespace {

// From this side on badge_side gives 0, which render_badge reports as too large.
constexpr std::uint32_t kMaxBadgeSide = 1u << 29;

void post_notice(App& app, std::string_view english) {
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr(english)));
}

// The selection clamped to the canvas; none without one or when nothing of
// it lies on the canvas.
std::optional<core::Span64> selection_on_canvas(const App& app) {
    if (!app.tools.selection) return std::nullopt;
    const core::Document& d = app.session.document;
    return clip_selection(*app.tools.selection, core::Span64{0, 0, d.width, d.height});
}

// Inserts an annotation layer, then moves it out of any group to `to` (none:
// the top) and makes it active; the move keeps every group contiguous.
void insert_outside_groups(core::Document& d, core::RgbaImage image, std::string name, std::int32_t x,
                           std::int32_t y, std::optional<std::size_t> to) {
    const std::uint64_t id = core::insert_layer(d, std::move(image), std::move(name), x, y, core::LayerKind::raster());
    const std::size_t at = *d.layer_index(id);
    // The insertion guarantees at least one layer, so size() - 1 cannot wrap. A `to` beyond the
    // end is cut to the top: asking for index 1 works whether or not there was a layer before.
    core::move_layer_to(d, at, to ? std::min(*to, d.layers.size() - 1) : d.layers.size() - 1, std::nullopt);
    // Looked up again by id, since the move may have changed the index.
    d.active = d.layer_index(id);
}

std::vector<core::PathPoint> path_points(std::span<const PointF> points) {
    std::vector<core::PathPoint> out(points.size());
    std::transform(points.begin(), points.end(), out.begin(), [](PointF p) { return core::PathPoint{p.x, p.y}; });
    return out;
}

// Lowers the alpha of `n` pixels by the coverage under them.
void erase_row(std::uint8_t* pixels, const std::uint8_t* coverage, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Most of a stroke's box is uncovered: eight pixels at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            // memcpy reads eight bytes at any alignment, and the byte order does not matter as the
            // word is only compared with zero. When it is not zero, one pixel is handled and the
            // test is repeated from the next one, so a run of zeros is picked up wherever it
            // starts.
            std::memcpy(&word, coverage + i, 8);
            if (word == 0) {
                i += 8;
                continue;
            }
        }
        // Only the fourth byte, alpha, is lowered; the colour under an erased pixel stays.
        if (coverage[i] > 0) pixels[i * 4 + 3] = erased_alpha(pixels[i * 4 + 3], coverage[i]);
        ++i;
    }
}

// Narrows the stroke's box first to the selection and then to the layer, and posts a notice if
// nothing is left. All of that happens before edit_document, so a stroke that erases nothing makes
// no edit. Inside it, a new image replaces the layer's, with alpha lowered where the mask covers
// it.
void erase_stroke(App& app, const core::PlacedMask& stroke) {
    core::Document& doc = app.session.document;
    const core::Layer* layer = doc.active_layer();
    if (layer == nullptr) {
        post_notice(app, "Select a layer to erase from");
        return;
    }
    const core::Mask& mask = stroke.mask;
    core::Span64 area{stroke.x, stroke.y, std::int64_t{stroke.x} + mask.width(),
                      std::int64_t{stroke.y} + mask.height()};
    const bool selected = app.tools.selection.has_value();
    if (selected) {
        const auto inside = clip_selection(*app.tools.selection, area);
        if (!inside) {
            post_notice(app, "Nothing to erase inside the selection");
            return;
        }
        area = *inside;
    }
    area = core::intersect(area, layer->span());
    if (area.empty()) {
        post_notice(app, selected ? "Nothing to erase inside the selection" : "The stroke misses the active layer");
        return;
    }
    // Must be read before the edit, which turns the layer into a raster one.
    const bool was_text = layer->kind.is_text();
    // An index rather than the `layer` pointer goes into the edit, which finds the layer in the
    // document it is handed.
    const std::size_t index = *doc.active;
    const bool done = edit_document(app, [&](core::Document& d) {
        core::Layer& target = d.layers[index];
        const core::RgbaImage& source = *target.image;
        // Copy and erase in one parallel pass: a serial copy of a large
        // layer would cost as much as the stroke itself.
        core::RgbaImage pixels = core::RgbaImage::create_uninit(source.width, source.height);
        const std::int64_t lx = target.x, ly = target.y;
        core::parallel_rows(0, source.height, [&](std::size_t row) {
            const auto y = static_cast<std::uint32_t>(row);
            // The new image starts uninitialised, so every row has to be copied in full before the
            // test below skips the rows the stroke does not reach.
            std::copy_n(source.row(y), source.stride(), pixels.row(y));
            const std::int64_t cy = ly + static_cast<std::int64_t>(row);
            if (cy < area.top || cy >= area.bottom) return;
            // One canvas column is expressed in two local systems: with the layer at x 100, the
            // stroke's box at 90 and the area starting at 100, erasing starts at layer pixel 0 and
            // mask column 10.
            erase_row(pixels.pixel(static_cast<std::uint32_t>(area.left - lx), y),
                      mask.row(static_cast<std::uint32_t>(cy - stroke.y)) + (area.left - stroke.x),
                      static_cast<std::size_t>(area.right - area.left));
        });
        target.kind = core::LayerKind::raster();
        core::set_layer_image(target, std::move(pixels));
    });
    if (done && was_text) post_notice(app, "Erasing turned the text into an image layer (undo to get the text back)");
}

// The badge image, drawn with the default font.
core::Result<core::RgbaImage> render_badge(const BadgeStyle& style, std::uint32_t number) {
    const std::uint32_t side = badge_side(style.size);
    if (side == 0) return core::ChainedError("badge too large");
    // The same lower bound of 8 as in badge_side, so disc and image agree: size 30 gives a side of
    // 34, centre 17 and radius 15, leaving two pixels around the disc for its smooth edge.
    const float d = std::max(style.size, 8.0f);
    const std::optional<core::FaceData>& font = core::default_font();
    if (!font) return core::ChainedError("no system font available");
    auto face = core::ParsedFace::parse_cached(*font);
    if (!face) return face.take_error();
    auto made = core::Pixmap::create(side, side);
    if (!made) return made.take_error();
    core::Pixmap pm = std::move(made).value();

    const float centre = static_cast<float>(side) / 2.0f;
    if (auto disc = core::circle_path(centre, centre, d / 2.0f)) pm.fill_path(*disc, style.color);

    const std::string label = std::to_string(number);
    const float font_size = badge_font_size(d, number);
    core::PathBuilder builder;
    // Laid out at the origin first, because the place can only be worked out once the outline's
    // bounds are known. Centring those bounds rather than the text advance puts the visible digits
    // in the middle, whatever space the font leaves around them.
    core::line_glyph_path(builder, **face, font_size, font_size, label, 0.0f, 0.0f);
    if (auto glyphs = builder.finish()) {
        const core::PathBounds& b = glyphs->bounds();
        const float dx = centre - (b.left + b.right) / 2.0f;
        const float dy = centre - (b.top + b.bottom) / 2.0f;
        if (auto placed = glyphs->translated(dx, dy)) {
            // A stroke in the text colour under the fill thickens the digits: 1.5 pixels for a
            // 30-pixel badge, and no less than 0.8 for small ones.
            const core::Stroke outline{std::max(d * 0.05f, 0.8f), 4.0f, core::LineCap::Butt, core::LineJoin::Round};
            pm.stroke_path(*placed, style.text_color, outline);
            pm.fill_path(*placed, style.text_color);
        }
    }
    return core::pixmap_to_rgba(std::move(pm));
}

// The magnifier's round call-out of a composited area; throws
// ImageAllocError when a piece cannot be allocated.
core::RgbaImage render_magnifier(const core::Document& doc, const core::Span64& area, std::uint64_t scaled_w,
                                 std::uint64_t scaled_h, std::uint64_t g) {
    const core::PixelRect rect{static_cast<std::int32_t>(area.left), static_cast<std::int32_t>(area.top),
                               static_cast<std::uint32_t>(area.right - area.left),
                               static_cast<std::uint32_t>(area.bottom - area.top)};
    // Composited before the new layer is inserted, so the magnifier does not show itself.
    const core::RgbaImage source = core::composite_document(doc, rect);
    const core::RgbaImage scaled = core::resample(source, static_cast<std::uint32_t>(scaled_w),
                                                  static_cast<std::uint32_t>(scaled_h), core::ResampleFilter::Lanczos3,
                                                  false);
    core::RgbaImage square = core::RgbaImage::create(g, g);
    // Centres the scaled picture in the square. An area of 40 × 20 is scaled to 80 × 40, so g is
    // 80, ox is 0 and oy is 20.
    const std::size_t ox = static_cast<std::size_t>((g - scaled.width) / 2);
    const std::size_t oy = static_cast<std::size_t>((g - scaled.height) / 2);
    core::parallel_rows(0, scaled.height, [&](std::size_t y) {
        std::copy_n(scaled.row(static_cast<std::uint32_t>(y)), scaled.stride(),
                    square.row(static_cast<std::uint32_t>(oy + y)) + ox * 4);
    });
    auto made = core::Pixmap::from_rgba(square);
    if (!made) throw core::ImageAllocError(made.error().display());
    core::Pixmap pm = std::move(made).value();
    // Gives up the square's pixels once the pixmap is made, so that g × g pixels are not held
    // twice through the drawing and the conversion back.
    square = core::RgbaImage();

    const float half = static_cast<float>(g) / 2.0f;
    const float longest = static_cast<float>(std::max(rect.width, rect.height));
    // Ring width by the area's longer side: 20 pixels give the minimum 2, 100 give 4, and from 250
    // on it stays at 10.
    const float q = std::min(10.0f, std::max(2.0f, 0.04f * longest));
    if (auto circle = core::circle_path(half, half, half)) pm.clip_to_path(*circle);
    // The rim is 1.5 wide and centred 0.75 inside the edge, so it covers the outermost 1.5 pixels;
    // the ring's radius is chosen so that its outer edge begins exactly where the rim ends.
    if (auto rim = core::circle_path(half, half, half - 0.75f)) {
        pm.stroke_path(*rim, core::Rgba8{0, 0, 0, 90}, core::Stroke{1.5f, 4.0f});
    }
    if (auto ring = core::circle_path(half, half, half - 1.5f - q / 2.0f)) {
        pm.stroke_path(*ring, core::Rgba8{255, 255, 255, 255}, core::Stroke{q, 4.0f});
    }
    return core::pixmap_to_rgba(std::move(pm));
}

// The canvas-sized dimming with the area cut out; throws ImageAllocError
// when it cannot be allocated.
core::RgbaImage render_spotlight(const core::Span64& area, std::uint32_t w, std::uint32_t h) {
    if (w > core::kMaxPixmapWidth) return core::RgbaImage::create(w, h);
    auto made = core::Pixmap::create(w, h);
    if (!made) throw core::ImageAllocError(made.error().display());
    core::Pixmap pm = std::move(made).value();
    // Black at alpha 140 of 255 dims what lies below by about 55 %; the hole is then cleared out
    // of this even layer.
    pm.fill(core::Rgba8{0, 0, 0, 140});
    const auto aw = static_cast<std::uint32_t>(area.right - area.left);
    const auto ah = static_cast<std::uint32_t>(area.bottom - area.top);
    if (auto hole = core::rounded_rect_path(static_cast<float>(area.left), static_cast<float>(area.top),
                                            static_cast<float>(aw), static_cast<float>(ah),
                                            spotlight_corner_radius(aw, ah))) {
        pm.clear_path(*hole);
    }
    return core::pixmap_to_rgba(std::move(pm));
}

}  // namespace

std::uint32_t badge_side(float size) {
    const float d = std::max(size, 8.0f);
    // Room for the disc plus at least two pixels on each side, rounded up: 20.5 gives 25. The
    // saturating cast turns a size beyond 32 bits into the largest value, which the next line
    // refuses.
    const auto side = core::saturate_cast<std::uint32_t>(std::ceil(d + 4.0f));
    return side >= kMaxBadgeSide ? 0 : side;
}

float badge_font_size(float d, std::uint32_t number) {
    // More digits get a smaller font to stay within the disc: for d = 30 it is 17.4, 15 and 12 for
    // one, two, and three or more digits.
    if (number < 10) return d * 0.58f;
    if (number < 100) return d * 0.5f;
    return d * 0.4f;
}

std::uint32_t next_badge_number(std::uint32_t number) {
    // Stays at the largest value instead of wrapping to 0.
    return number == std::numeric_limits<std::uint32_t>::max() ? number : number + 1;
}

CalloutPosition magnifier_position(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                   std::uint64_t g, std::uint64_t canvas_w, std::uint64_t canvas_h) {
    const auto gs = static_cast<std::int64_t>(g);
    const std::int64_t w = x1 - x0, h = y1 - y0;
    CalloutPosition at;
    // Tries the right of the area, then the left, each with a gap of 16, and otherwise centres the
    // call-out over the area. For an area from 100 to 200 and g = 200, a canvas 500 wide has room
    // for 416 and gives x = 216; one 400 wide has none, the left would be -116, and the result is
    // 100 + 50 - 100 = 50.
    if (static_cast<std::int64_t>(canvas_w) >= x1 + gs + 16) {
        at.x = x1 + 16;
    } else {
        at.x = x0 - gs - 16;
        if (at.x < 0) at.x = x0 + w / 2 - gs / 2;
    }
    // Kept at 0 or more, as std::clamp needs its upper bound not below the lower; a call-out
    // taller than the canvas starts at the top.
    const std::int64_t room = std::max<std::int64_t>(0, static_cast<std::int64_t>(canvas_h) - gs);
    at.y = std::clamp<std::int64_t>(y0 + h / 2 - gs / 2, 0, room);
    return at;
}

float spotlight_corner_radius(std::uint32_t w, std::uint32_t h) {
    // Eight percent of the shorter side within 2 to 24: 10 pixels give 2, 100 give 8, and 400 give
    // 24.
    return std::min(24.0f, std::max(2.0f, 0.08f * static_cast<float>(std::min(w, h))));
}

void commit_stroke(App& app, std::span<const PointF> points) {
    const PenMode mode = app.tools.styles.pen_mode;
    const float width = current_stroke_width(app.tools.styles);
    // A style without a colour is the eraser; that, rather than `mode`, decides the branch below.
    const std::optional<core::Rgba8> color = current_stroke_color(app.tools.styles);
    if (!color) {
        // Only coverage matters to the eraser: an 8-bit mask, not an image.
        if (const auto mask = core::stroke_coverage(path_points(points), width)) erase_stroke(app, *mask);
        return;
    }
    auto placed = core::rasterize_stroke(path_points(points), width, *color);
    // A stroke that rasterises to nothing makes no edit.
    if (!placed) return;
    const char* name = mode == PenMode::Pen ? "Pen" : "Highlight";
    edit_document(app, [&](core::Document& d) {
        core::insert_layer(d, std::move(placed->image), name, placed->x, placed->y, core::LayerKind::shape());
    });
}

bool add_shape_layer(App& app, core::ShapeKind kind, PointF start, PointF end, std::string name) {
    auto placed =
        core::rasterize_shape(kind, start.x, start.y, end.x, end.y, shape_params(app.tools.styles.shape));
    // False here means there was nothing to draw; below, the result is that of the edit.
    if (!placed) return false;
    return edit_document(app, [&](core::Document& d) {
        core::insert_layer(d, std::move(placed->image), std::move(name), placed->x, placed->y,
                           core::LayerKind::shape());
    });
}

// Finds the number to go on with from the layers' names: "Step 3", "Step 12" and "Step 7b" give
// 13, as a name with anything but digits after the prefix is passed over. Without a matching layer
// the result is 1.
std::uint32_t badge_number_after_layers(const core::Document& doc) {
    std::uint32_t largest = 0;
    for (const auto& layer : doc.layers) {
        std::string_view name = layer.name;
        // Must match the name place_step_badge gives its layers. That name is not translated,
        // unlike the status text, so the search works in any interface language.
        if (!name.starts_with("Step ")) continue;
        name.remove_prefix(5);
        if (!name.empty() && name.front() == '+') name.remove_prefix(1);
        if (name.empty()) continue;
        std::uint64_t n = 0;
        bool digits = true;
        for (char c : name) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked digit by digit so that the 64-bit value cannot wrap; a number beyond 32 bits
            // disqualifies the name.
            if (n > UINT32_MAX) {
                digits = false;
                break;
            }
        }
        if (digits && n > largest) largest = static_cast<std::uint32_t>(n);
    }
    return next_badge_number(largest);
}

void place_step_badge(App& app, float x, float y) {
    BadgeStyle& style = app.tools.styles.badge;
    const std::uint32_t number = style.next;
    // Rendered outside the edit, so a failure is reported with the document and the counter
    // unchanged.
    auto image = render_badge(style, number);
    if (!image) {
        set_status_error(app.status, tr_fmt("Badge render failed: {}", image.error().message()));
        return;
    }
    const std::int64_t half = image->width / 2;
    // Puts the badge's centre on the given point: x = 100 with a side of 34 gives left = 83. The
    // subtraction is done in 64 bits because it could overflow near the lowest 32-bit value, and
    // the result is then clamped.
    const std::int32_t left = core::clamp_to_i32(std::int64_t{core::round_to<std::int32_t>(x)} - half);
    const std::int32_t top = core::clamp_to_i32(std::int64_t{core::round_to<std::int32_t>(y)} - half);
    const bool done = edit_document(app, [&](core::Document& d) {
        core::insert_layer(d, std::move(*image), "Step " + std::to_string(number), left, top,
                           core::LayerKind::shape());
    });
    if (!done) return;
    set_status(app.status, tr_fmt("Step {} placed", number));
    // Moved on only after the layer is in, so a failed edit does not use up a number.
    style.next = next_badge_number(number);
}

// Adds a round call-out at twice the size of the selected area. Sizes are checked first, then the
// place is chosen, then any text edit is ended, and only then is the document changed; a refusal
// therefore leaves the text edit open and the selection in place.
void magnify_selection(App& app) {
    const auto area = selection_on_canvas(app);
    if (!area) return;
    const std::uint64_t w = static_cast<std::uint64_t>(area->right - area->left);
    const std::uint64_t h = static_cast<std::uint64_t>(area->bottom - area->top);
    // In 64 bits, as doubling a 32-bit canvas side can exceed 32 bits; the checks below run before
    // render_magnifier narrows these values.
    const std::uint64_t scaled_w = std::max<std::uint64_t>(1, 2 * w);
    const std::uint64_t scaled_h = std::max<std::uint64_t>(1, 2 * h);
    const std::uint64_t g = std::max(scaled_w, scaled_h);
    // Refuse before anything changes: the square is the largest piece.
    try {
        require_pixels(w, h);
        require_pixels(scaled_w, scaled_h);
        require_pixels(g, g);
    } catch (const core::ImageAllocError& e) {
        report_allocation_failure(app, e.what());
        return;
    }
    const core::Document& doc = app.session.document;
    const CalloutPosition at = magnifier_position(area->left, area->top, area->right, area->bottom, g, doc.width,
                                                  doc.height);
    end_text_edit(app);
    const bool done = edit_document(app, [&](core::Document& d) {
        core::RgbaImage image = render_magnifier(d, *area, scaled_w, scaled_h, g);
        insert_outside_groups(d, std::move(image), "Magnifier", core::clamp_to_i32(at.x), core::clamp_to_i32(at.y),
                              std::nullopt);
    });
    if (!done) return;
    // Cleared only on success, so the command can be tried again on the same selection.
    app.tools.selection.reset();
    set_status(app.status, tr("Magnifier added"));
}

void spotlight_selection(App& app) {
    const auto area = selection_on_canvas(app);
    if (!area) return;
    const core::Document& doc = app.session.document;
    // An empty canvas side counts as 1, so the image to be made has at least one pixel.
    const std::uint32_t w = std::max<std::uint32_t>(doc.width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(doc.height, 1);
    try {
        require_pixels(w, h);
    } catch (const core::ImageAllocError& e) {
        report_allocation_failure(app, e.what());
        return;
    }
    end_text_edit(app);
    const bool done = edit_document(app, [&](core::Document& d) {
        // Index 1 is directly above the bottom layer, so the dimming falls on that layer alone and
        // the layers higher up keep their brightness. The image has the canvas's size and
        // therefore sits at 0, 0.
        insert_outside_groups(d, render_spotlight(*area, w, h), "Spotlight", 0, 0, std::size_t{1});
    });
    if (!done) return;
    app.tools.selection.reset();
    set_status(app.status, tr("Spotlight added"));
}

}  // namespace kestro
