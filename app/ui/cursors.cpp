/*
 * Draws the hand pointers with Cairo and turns them into SDL colour cursors, each kept by kind and
 * pixel size. A request becomes a pixel size, and on a map miss the outline is stroked into a
 * pixmap, wrapped in an SDL surface and made into a cursor. A failure at either stage is logged
 * and stored as null.
 */
#include "app/ui/cursors.hpp"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "app/ui/icons.hpp"
#include "app/ui/svg_path.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

// The hand icon with the fingers curled in, in the same 20-unit grid.
constexpr std::string_view kGrabbingHand =
    "M7 11V9.25a1.25 1.25 0 0 1 2.5 0V10.5M9.5 10V8.25a1.25 1.25 0 0 1 2.5 0V10.5M12 10.5V8.75a1.25 1.25 0 0 1 "
    "2.5 0V10.5M14.5 10.5V9.75a1.25 1.25 0 0 1 2.5 0V12c0 2.8-2.2 5-5 5h-1.2c-1.7 0-3-.7-4-2L5.3 13a1.3 1.3 0 0 1 "
    "1.7-1.9";

constexpr float kCursorPoints = 24.0f;
constexpr float kHalo = 1.25f;  // icon units on each side of the outline

std::string_view outline(HandCursor kind) {
    return kind == HandCursor::Open ? icon_paths(IconId::Hand).stroke : kGrabbingHand;
}

}  // namespace

core::Result<core::Pixmap> hand_cursor_image(HandCursor kind, std::uint32_t pixels) {
    auto pm = core::Pixmap::create(pixels, pixels);
    if (!pm) return pm.take_error();
    const auto path = svg_path(outline(kind));
    if (!path) return core::ChainedError("hand cursor outline does not parse");
    const bool drawn = draw_on_pixmap(*pm, [&](cairo_t* cr) {
        cairo_scale(cr, pixels / 20.0, pixels / 20.0);
        cairo_new_path(cr);
        append_to_cairo(cr, *path);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // The line straddles the path, so this stroke is 1.5 + 2 × 1.25 = 4 units wide and leaves
        // 1.25 white units on each side of the black one.
        cairo_set_line_width(cr, kIconStroke + 2.0f * kHalo);
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
        // Keeps the path for the black stroke below; a plain stroke would clear it and leave only
        // the halo.
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, kIconStroke);
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 1.0);
        cairo_stroke(cr);
    });
    if (!drawn) return core::ChainedError("hand cursor could not be drawn");
    return pm;
}

SDL_Cursor* hand_cursor(HandCursor kind, float pixels_per_point) {
    static std::map<std::pair<HandCursor, std::uint32_t>, SDL_Cursor*> made;
    // Written as a negation so that NaN falls back to 1 as well.
    if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
    // A scale of 1.5 gives 24 × 1.5 = 36 pixels; scales that round to the same size share one
    // cursor.
    const std::uint32_t pixels =
        std::clamp<std::uint32_t>(core::round_to<std::uint32_t>(kCursorPoints * pixels_per_point), 8, 256);
    const auto key = std::make_pair(kind, pixels);
    if (auto it = made.find(key); it != made.end()) return it->second;
    SDL_Cursor* cursor = nullptr;
    auto image = hand_cursor_image(kind, pixels);
    if (image) {
        // The surface borrows the image's pixels, so it must be freed before `image` goes out of
        // scope.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            image->data(), static_cast<int>(pixels), static_cast<int>(pixels), 32, static_cast<int>(image->stride()),
            SDL_PIXELFORMAT_ARGB8888);
        if (surface) {
            // The palm's middle is the hot spot.
            const int hot = static_cast<int>(pixels / 2);
            cursor = SDL_CreateColorCursor(surface, hot, hot);
            SDL_FreeSurface(surface);
        }
        if (!cursor) core::logger("kestro::app")->warn("hand cursor: {}", SDL_GetError());
    } else {
        core::logger("kestro::app")->warn("hand cursor: {}", image.error().display());
    }
    // Null is stored too, so a size that failed is neither retried nor logged again.
    made.emplace(key, cursor);
    return cursor;
}

}  // namespace kestro
