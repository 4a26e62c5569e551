/*
 * Runs the crop tool on the canvas: pointer input shapes a rectangle kept in image coordinates,
 * and the overlay draws it in screen coordinates. The functions gathered in kCropTool share
 * app.tools.crop, which the first pointer call creates and deactivation discards. A starting drag
 * records the handle, the press point and the rectangle as it was; later frames work from these.
 * Ending the drag clears that state but keeps the rectangle, and a double click applies it.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.hpp"
#include "app/canvas/loupe.hpp"
#include "app/commands/transform.hpp"
#include "app/tools/crop_geometry.hpp"
#include "app/tools/tool.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/numeric.hpp"

namespace kestro {

namespace {

CropRect canvas_bounds(const core::Document& doc) {
    return {0.0f, 0.0f, static_cast<float>(doc.width), static_cast<float>(doc.height)};
}

CanvasCursor crop_cursor(CropHandle h) {
    switch (h) {
        case CropHandle::TopLeft:
        case CropHandle::BottomRight: return CanvasCursor::ResizeNWSE;
        case CropHandle::TopRight:
        case CropHandle::BottomLeft: return CanvasCursor::ResizeNESW;
        case CropHandle::Top:
        case CropHandle::Bottom: return CanvasCursor::ResizeNS;
        case CropHandle::Left:
        case CropHandle::Right: return CanvasCursor::ResizeEW;
        case CropHandle::MoveRect: return CanvasCursor::Move;
        default: return CanvasCursor::Crosshair;
    }
}

// Rebuilds the rectangle from the one at the press instead of the current one, so snaps and
// rounding do not pile up over a drag. c.handle must be set, since it is dereferenced unchecked.
void crop_drag(ToolFrame& f, CropState& c, PointF pointer) {
    App& app = f.app;
    const CropRect bounds = canvas_bounds(app.session.document);
    const PointF p{std::clamp(pointer.x, bounds.x0, bounds.x1), std::clamp(pointer.y, bounds.y0, bounds.y1)};
    c.guide_x.reset();
    c.guide_y.reset();
    // A fixed ratio skips snapping, because moving one edge onto a line would break the ratio.
    if (const auto ratio = target_ratio(c.target)) {
        c.set_rect(drag_rect_handle(c.rect_at_press, c.press, *c.handle, p, ratio, bounds));
        return;
    }
    const CropRect unsnapped = drag_rect_handle(c.rect_at_press, c.press, *c.handle, p, std::nullopt, bounds);
    CropRect r = unsnapped;
    if (c.lines) {
        // Dividing by the zoom keeps the snap reach constant on screen: at a zoom of 2 it is 4
        // image pixels.
        const SnapResult snapped = snap_rect(r, *c.handle, *c.lines, 8.0f / screen_zoom(app.view));
        r = snapped.rect;
        c.guide_x = snapped.guide_x;
        c.guide_y = snapped.guide_y;
    }
    r.x0 = std::max(r.x0, 0.0f);
    r.y0 = std::max(r.y0, 0.0f);
    r.x1 = std::min(r.x1, bounds.x1);
    r.y1 = std::min(r.y1, bounds.y1);
    // A snap (or the clamp after it) that would leave less than a pixel on
    // an axis is not taken there: the rectangle never collapses.
    if (r.x1 - r.x0 < 1.0f) {
        // Both edges of the axis go back together: if 10 to 14 snapped to 13.5 to 14, it returns
        // to 10 to 14 without a guide, while a snap on the other axis stands.
        r.x0 = unsnapped.x0;
        r.x1 = unsnapped.x1;
        c.guide_x.reset();
    }
    if (r.y1 - r.y0 < 1.0f) {
        r.y0 = unsnapped.y0;
        r.y1 = unsnapped.y1;
        c.guide_y.reset();
    }
    c.set_rect(r);
}

void crop_pointer(ToolFrame& f) {
    App& app = f.app;
    const CanvasInput& in = f.input;
    const core::Document& doc = app.session.document;
    // The content rectangle is found while the user aims, not at the press.
    if (app.settings.snap) prefetch_content_rect(app);
    // The first call only makes the whole canvas the rectangle; pointer handling begins with the
    // next one.
    if (!app.tools.crop) {
        CropState fresh;
        fresh.set_rect(canvas_bounds(doc));
        app.tools.crop = fresh;
        return;
    }
    CropState& c = *app.tools.crop;
    const PointF a = f.to_screen({c.x0, c.y0});
    const PointF b = f.to_screen({c.x1, c.y1});
    if (in.drag_started && in.primary_down) {
        // Tested at the press origin, as the pointer may have left the handle by the time the drag
        // counts as started.
        c.handle = hit_crop_handle(in.press_origin, a, b);
        c.press = f.to_image(in.press_origin);
        c.rect_at_press = c.rect();
        c.guide_x.reset();
        c.guide_y.reset();
        c.lines.reset();
        // Collected once per drag; with snapping off it stays empty and crop_drag skips the snap.
        if (app.settings.snap) c.lines = snap_lines(app, canvas_bounds(doc));
    }
    const auto pointer = f.pointer_image();
    if (c.handle && in.dragged && in.primary_down && pointer) crop_drag(f, c, *pointer);
    // The held handle decides the cursor during a drag, even when the pointer strays off it.
    if (c.handle) {
        f.cursor = crop_cursor(*c.handle);
    } else if (in.hovered && in.pointer) {
        f.cursor = crop_cursor(hit_crop_handle(*in.pointer, a, b));
    }
    if (in.drag_stopped) {
        c.handle.reset();
        c.lines.reset();
        c.guide_x.reset();
        c.guide_y.reset();
    }
    if (in.double_clicked) apply_crop(app);
}

// Skips empty and inverted rectangles, which the shading below relies on when the crop lies partly
// or wholly out of view.
void fill(ImDrawList* dl, float x0, float y0, float x1, float y1, ImU32 colour, float rounding = 0.0f) {
    if (x1 > x0 && y1 > y0) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), colour, rounding);
}

void crop_overlay(ToolFrame& f) {
    if (f.dl == nullptr || f.palette == nullptr || !f.app.tools.crop) return;
    App& app = f.app;
    const CropState& c = *app.tools.crop;
    const core::Document& doc = app.session.document;
    const Palette& pal = *f.palette;
    ImDrawList* dl = f.dl;
    const PointF a = f.to_screen({c.x0, c.y0});
    const PointF b = f.to_screen({c.x1, c.y1});
    const float w = b.x - a.x, h = b.y - a.y;

    const auto visible = visible_image_rect(app.view, f.area, doc.width, doc.height);
    if (visible) {
        const ImU32 shade = to_imgui(pal.overlay_shade);
        const AreaRect& v = *visible;
        // Top and bottom strips span the full width and the side strips fill only the height
        // between them, so no shade is laid twice. With 0 to 600 visible and a crop from 100 to
        // 400, the sides cover just 100 to 400.
        fill(dl, v.min.x, v.min.y, v.max.x, std::min(a.y, v.max.y), shade);
        fill(dl, v.min.x, std::max(b.y, v.min.y), v.max.x, v.max.y, shade);
        const float top = std::max(a.y, v.min.y), bottom = std::min(b.y, v.max.y);
        fill(dl, v.min.x, top, std::min(a.x, v.max.x), bottom, shade);
        fill(dl, std::max(b.x, v.min.x), top, v.max.x, bottom, shade);
    }
    if (app.settings.show_thirds) {
        const ImU32 guide = to_imgui(pal.overlay_guide);
        for (float k : {1.0f / 3.0f, 2.0f / 3.0f}) {
            dl->AddLine(ImVec2(a.x + w * k, a.y), ImVec2(a.x + w * k, b.y), guide, 1.0f);
            dl->AddLine(ImVec2(a.x, a.y + h * k), ImVec2(b.x, a.y + h * k), guide, 1.0f);
        }
    }
    const ImU32 handle = to_imgui(pal.overlay_handle);
    dl->AddRect(ImVec2(a.x - 0.5f, a.y - 0.5f), ImVec2(b.x + 0.5f, b.y + 0.5f), handle, 0.0f, 0, 1.0f);

    // Brackets: bars from 1 point inside to 3 outside, L long from the
    // bracket's outer corner.
    const float L = std::max(6.0f, std::min({22.0f, w / 2.0f, h / 2.0f}));
    const float xs[2] = {a.x, b.x}, ys[2] = {a.y, b.y};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            // The signs point away from the rectangle, so one formula serves all four corners.
            // With a.x at 100 and L at 22, a left bracket has ox 97, ix 101 and lx 119; right
            // brackets mirror this, hence the min and max below.
            const float sx = i == 0 ? -1.0f : 1.0f, sy = j == 0 ? -1.0f : 1.0f;
            const float ox = xs[i] + 3.0f * sx, oy = ys[j] + 3.0f * sy;  // the outer corner
            const float ix = xs[i] - 1.0f * sx, iy = ys[j] - 1.0f * sy;
            const float lx = ox - L * sx, ly = oy - L * sy;
            fill(dl, std::min(ox, lx), std::min(oy, iy), std::max(ox, lx), std::max(oy, iy), handle, 2.0f);
            fill(dl, std::min(ox, ix), std::min(oy, ly), std::max(ox, ix), std::max(oy, ly), handle, 2.0f);
        }
    }
    // Edge bars, centred 1 point outside each edge.
    const float mx = (a.x + b.x) * 0.5f, my = (a.y + b.y) * 0.5f;
    fill(dl, mx - 11.0f, a.y - 3.0f, mx + 11.0f, a.y + 1.0f, handle, 2.0f);
    fill(dl, mx - 11.0f, b.y - 1.0f, mx + 11.0f, b.y + 3.0f, handle, 2.0f);
    fill(dl, a.x - 3.0f, my - 11.0f, a.x + 1.0f, my + 11.0f, handle, 2.0f);
    fill(dl, b.x - 1.0f, my - 11.0f, b.x + 3.0f, my + 11.0f, handle, 2.0f);

    if (c.handle && visible) {
        const ImU32 accent = to_imgui(pal.accent);
        if (c.guide_x) {
            const float x = f.to_screen({*c.guide_x, 0.0f}).x;
            dl->AddLine(ImVec2(x, visible->min.y), ImVec2(x, visible->max.y), accent, 1.0f);
        }
        if (c.guide_y) {
            const float y = f.to_screen({0.0f, *c.guide_y}).y;
            dl->AddLine(ImVec2(visible->min.x, y), ImVec2(visible->max.x, y), accent, 1.0f);
        }
    }

    const CropPixels px = crop_pixels(c.rect());
    // Sits 10 points inside the crop's corner, but at least 6 inside the canvas area, so the badge
    // stays in view when that corner is scrolled off to the left or top.
    const ImVec2 at(std::max(a.x + 10.0f, f.area.min.x + 6.0f), std::max(a.y + 10.0f, f.area.min.y + 6.0f));
    const float width = text_pill(dl, at, size_label(px.w, px.h), pal.overlay_badge).x;
    if (const auto* size = std::get_if<core::BatchCrop::Size>(&c.target.value)) {
        text_pill(dl, ImVec2(at.x + width + 6.0f, at.y), "→ " + size_label(size->width, size->height), pal.accent);
    }
}

// Drops an unapplied rectangle too, so the next use starts from the full canvas.
void crop_deactivate(App& app) { app.tools.crop.reset(); }

}  // namespace

const ToolHandlers kCropTool{crop_pointer, crop_overlay, crop_deactivate};

}  // namespace kestro
