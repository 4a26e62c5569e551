/*
 * Rasterises icons and the application icon with Cairo, caches them as textures and paints them
 * through ImGui. A paint call converts points to device pixels and asks the cache for a texture; a
 * miss draws into a pixmap, converts it to RGBA bytes and uploads it through the frame context.
 * Drawing failures travel up as an empty image, then as texture 0, and the paint call then draws
 * nothing. Both kinds share the pixmap drawing, the byte conversion and the rasterisation counter.
 */
#include "app/ui/icons.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/platform/window.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "app/ui/svg_path.hpp"
#include "core/appicon.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro {
namespace {

// The pixmap's premultiplied words as RGBA bytes; a mask puts the coverage
// in every channel.
core::RgbaImage to_rgba_bytes(const core::Pixmap& pm, bool mask) {
    // Starts uninitialised, which is fine because the loop writes all four bytes of every pixel.
    core::RgbaImage out = core::RgbaImage::create_uninit(pm.width(), pm.height());
    core::parallel_rows(0, pm.height(), [&](std::size_t y) {
        // Cairo's ARGB32 pixels are native-endian words, so reading whole words and shifting gives
        // the right channels on any byte order.
        const auto* src = reinterpret_cast<const std::uint32_t*>(pm.data() + y * pm.stride());
        std::uint8_t* dst = out.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const std::uint32_t w = src[x];
            const auto a = static_cast<std::uint8_t>(w >> 24);
            dst[4 * x + 0] = mask ? a : static_cast<std::uint8_t>(w >> 16);
            dst[4 * x + 1] = mask ? a : static_cast<std::uint8_t>(w >> 8);
            dst[4 * x + 2] = mask ? a : static_cast<std::uint8_t>(w);
            dst[4 * x + 3] = a;
        }
    });
    return out;
}

// Keeps at least one pixel, so a zero request still yields a valid image.
std::uint32_t clamp_pixels(std::uint32_t pixels) { return std::clamp<std::uint32_t>(pixels, 1, kMaxIconPixels); }

std::uint32_t pixel_size(float points, float pixels_per_point) {
    return std::max<std::uint32_t>(1, core::round_to<std::uint32_t>(points * pixels_per_point));
}

void fill_circle(cairo_t* cr, double cx, double cy, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(cr);
}

void rgba(cairo_t* cr, int r, int g, int b, int a = 255) {
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void set_path(cairo_t* cr, const core::Path& path) {
    cairo_new_path(cr);
    append_to_cairo(cr, path);
}

// Colours are 0 to 255 straight RGBA. Beyond `y0` and `y1` Cairo extends the end colours, so a
// gradient may stop short of the shape it fills.
void vertical_gradient(cairo_t* cr, double y0, std::array<int, 4> c0, double y1, std::array<int, 4> c1) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0.0, y0, 0.0, y1);
    cairo_pattern_add_color_stop_rgba(g, 0.0, c0[0] / 255.0, c0[1] / 255.0, c0[2] / 255.0, c0[3] / 255.0);
    cairo_pattern_add_color_stop_rgba(g, 1.0, c1[0] / 255.0, c1[1] / 255.0, c1[2] / 255.0, c1[3] / 255.0);
    cairo_set_source(cr, g);
    // The context holds its own reference to the pattern, so this drops only the local one.
    cairo_pattern_destroy(g);
}

// Works in a 100-unit box and paints back to front, so the order of the steps matters.
void draw_detailed_app_icon(cairo_t* cr) {
    const core::Path body = core::icon_rounded_rect(10.0f, 10.0f, 80.0f, 80.0f, 18.0f);
    // The shadow is the body's shape moved down 2 units; the opaque body covers the rest, leaving
    // a faint rim between 90 and 92.
    set_path(cr, core::icon_rounded_rect(10.0f, 12.0f, 80.0f, 80.0f, 18.0f));
    rgba(cr, 10, 62, 143, 56);
    cairo_fill(cr);
    set_path(cr, body);
    vertical_gradient(cr, 10.0, {85, 163, 255, 255}, 90.0, {10, 91, 214, 255});
    cairo_fill(cr);
    set_path(cr, body);
    // A white gloss over the upper half: it fades out at 50 and stays transparent from there down.
    vertical_gradient(cr, 10.0, {255, 255, 255, 71}, 50.0, {255, 255, 255, 0});
    cairo_fill(cr);

    set_path(cr, core::icon_polyline({33.0f, 31.0f}, {67.0f, 31.0f}, {67.0f, 65.0f}));
    rgba(cr, 255, 255, 255, 153);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    const double dashes[] = {4.2, 3.4};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_stroke(cr);
    // Dashes persist in the context; without this reset the thick corner line would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0.0);

    set_path(cr, core::icon_polyline({33.0f, 26.0f}, {33.0f, 67.0f}, {74.0f, 67.0f}));
    rgba(cr, 255, 255, 255);
    cairo_set_line_width(cr, 7.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);

    // Uses the white source still set from the corner stroke; the blue set next is for the inner
    // dot.
    fill_circle(cr, 67.0, 31.0, 6.5);
    rgba(cr, 10, 108, 219);
    fill_circle(cr, 67.0, 31.0, 2.6);
}

// Bolder shapes for small sizes: at 16 pixels the 12-unit line is 1.92 pixels wide, where the
// detailed icon's 7 units would give 1.12.
void draw_simple_app_icon(cairo_t* cr) {
    set_path(cr, core::icon_rounded_rect(8.0f, 8.0f, 84.0f, 84.0f, 20.0f));
    rgba(cr, 47, 134, 246);
    cairo_fill(cr);
    set_path(cr, core::icon_polyline({31.0f, 24.0f}, {31.0f, 69.0f}, {76.0f, 69.0f}));
    rgba(cr, 255, 255, 255);
    cairo_set_line_width(cr, 12.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    fill_circle(cr, 68.0, 32.0, 10.0);
}

ImTextureID texture_id(std::uint64_t texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

}  // namespace

// The surface borrows the pixmap's memory and is destroyed before returning, so the pixmap need
// only outlive this call.
bool draw_on_pixmap(core::Pixmap& pixmap, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixmap.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()),
        static_cast<int>(pixmap.stride()));
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw(cr);
    // Cairo errors stick to the context, so one check after `draw` catches a failure in any
    // earlier call, surface creation included. It must be read before the context is destroyed.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Completes pending drawing so the caller can read the pixels directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        core::logger("kestro::icons")->warn("icons: drawing failed: {}", cairo_status_to_string(status));
        return false;
    }
    return true;
}

// Returns an empty image when the pixmap or the drawing fails. Fills are painted before strokes,
// both in white, so they merge into one coverage shape.
core::RgbaImage rasterise_icon(IconId icon, std::uint32_t pixels, float stroke_width) {
    pixels = clamp_pixels(pixels);
    auto pm = core::Pixmap::create(pixels, pixels);
    if (!pm) return {};
    const IconPaths paths = icon_paths(icon);
    const bool drawn = draw_on_pixmap(*pm, [&](cairo_t* cr) {
        // Scales the 20-unit grid to the pixmap, stroke width included: at 40 pixels a 1.5-unit
        // line is 3 pixels wide.
        cairo_scale(cr, pixels / 20.0, pixels / 20.0);
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
        if (auto fill = svg_path(paths.fill)) {
            set_path(cr, *fill);
            cairo_fill(cr);
        }
        if (auto stroke = svg_path(paths.stroke)) {
            set_path(cr, *stroke);
            cairo_set_line_width(cr, stroke_width);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_miter_limit(cr, 4.0);
            cairo_stroke(cr);
        }
    });
    if (!drawn) return {};
    return to_rgba_bytes(*pm, true);
}

core::RgbaImage rasterise_app_icon(std::uint32_t pixels) {
    pixels = clamp_pixels(pixels);
    auto pm = core::Pixmap::create(pixels, pixels);
    if (!pm) return {};
    const bool drawn = draw_on_pixmap(*pm, [&](cairo_t* cr) {
        cairo_scale(cr, pixels / 100.0, pixels / 100.0);
        if (pixels > 32)
            draw_detailed_app_icon(cr);
        else
            draw_simple_app_icon(cr);
    });
    if (!drawn) return {};
    return to_rgba_bytes(*pm, false);
}

std::uint64_t icon_texture(IconCache& cache, FrameContext& ctx, IconId icon, std::uint32_t pixels, bool heavy) {
    // Clamped before the key is built, so requests for 1500 and 2000 pixels share the 1024-pixel
    // entry.
    pixels = clamp_pixels(pixels);
    // The weight belongs in the key: 16 points at scale 2 and 32 points at scale 1 are both 32
    // pixels, but only the first is heavy.
    const IconCache::Key key{icon, pixels, heavy};
    if (auto it = cache.icons.find(key); it != cache.icons.end()) return it->second;
    const core::RgbaImage image = rasterise_icon(icon, pixels, heavy ? kSmallIconStroke : kIconStroke);
    ++cache.rasterisations;
    // A failed icon is not cached, so the next request rasterises it again and the counter,
    // already raised, goes up once more.
    if (image.empty()) return 0;
    const std::uint64_t texture = ctx.create_texture(image, false);
    cache.icons.emplace(key, texture);
    return texture;
}

std::uint64_t app_icon_texture(IconCache& cache, FrameContext& ctx, std::uint32_t pixels) {
    pixels = clamp_pixels(pixels);
    if (auto it = cache.app_icons.find(pixels); it != cache.app_icons.end()) return it->second;
    const core::RgbaImage image = rasterise_app_icon(pixels);
    ++cache.rasterisations;
    if (image.empty()) return 0;
    const std::uint64_t texture = ctx.create_texture(image, false);
    cache.app_icons.emplace(pixels, texture);
    return texture;
}

void paint_icon(ImDrawList* draw_list, IconCache& cache, FrameContext& ctx, IconId icon, ImVec2 rect_min,
                ImVec2 rect_max, float pixels_per_point, core::Rgba8 tint) {
    // The negated test also replaces NaN, which would otherwise reach the divisions below.
    if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
    const float side = std::min(rect_max.x - rect_min.x, rect_max.y - rect_min.y);
    const std::uint32_t pixels = pixel_size(side, pixels_per_point);
    // The weight follows the size in points, not pixels, so an icon keeps its look on every
    // display scale.
    const std::uint64_t texture = icon_texture(cache, ctx, icon, pixels, side <= kSmallIconPoints);
    if (texture == 0) return;
    // Whole device pixels on both edges: one texel per pixel, no blur.
    const float px = static_cast<float>(pixels);
    // Snaps the left edge in device pixels. For x from 10 to 30 at scale 1.25, `pixels` is 25 and
    // the edge 25 − 12.5 = 12.5 rounds to 13, so the image spans pixels 13 to 38, or 10.4 to 30.4
    // points.
    const float x0 = std::round((rect_min.x + rect_max.x) * 0.5f * pixels_per_point - px * 0.5f);
    const float y0 = std::round((rect_min.y + rect_max.y) * 0.5f * pixels_per_point - px * 0.5f);
    const ImVec2 p0(x0 / pixels_per_point, y0 / pixels_per_point);
    const ImVec2 p1((x0 + px) / pixels_per_point, (y0 + px) / pixels_per_point);
    // The blend change brackets just this image; the early return above comes before it, so begin
    // and end stay paired.
    begin_premultiplied(draw_list);
    draw_list->AddImage(texture_id(texture), p0, p1, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                        premultiplied_vertex_colour(tint));
    end_premultiplied(draw_list);
}

void paint_app_icon(ImDrawList* draw_list, IconCache& cache, FrameContext& ctx, ImVec2 rect_min, ImVec2 rect_max,
                    float pixels_per_point) {
    if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
    // Only the width picks the texture, and the image then fills the rectangle unsnapped, so a
    // rectangle that is not square stretches it.
    const std::uint64_t texture =
        app_icon_texture(cache, ctx, pixel_size(rect_max.x - rect_min.x, pixels_per_point));
    if (texture == 0) return;
    begin_premultiplied(draw_list);
    draw_list->AddImage(texture_id(texture), rect_min, rect_max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                        IM_COL32_WHITE);
    end_premultiplied(draw_list);
}

}  // namespace kestro
