#include "app/canvas/painting.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/loupe.hpp"
#include "app/canvas/preview_quads.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/tile_painter.hpp"
#include "app/canvas/view_cache.hpp"
#include "app/platform/frame_stats.hpp"
#include "app/tools/transform_box.hpp"
#include "app/ui/covered_shadow.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"

namespace kestro {

namespace {

constexpr float kDash = 4.0f;
constexpr float kDashPeriod = 8.0f;
constexpr auto kAntsWake = std::chrono::milliseconds(250);
// Drawing a layer is a pass over its share of the view plus a draw
// command, which on the software renderer costs about as much as filling
// this many device pixels.
constexpr double kCommandPixels = 16384.0;
// Beyond this many passes over the view, one pass of the composite (and
// remaking it when the document changes) costs less.
constexpr double kCompositePasses = 4.0;

// The checkerboard's cost for a device pixel, and the cost beyond which
// the canvas keeps its picture, against showing a kept picture's (see
// TilePainter::drawing_cost).
constexpr double kCheckerPixelCost = 0.4;
constexpr double kKeepCost = 1.25;

ImVec2 iv(PointF p) { return {p.x, p.y}; }

LayerQuad layer_rect_quad(const core::Layer& layer) {
    return layer_quad(static_cast<float>(layer.x), static_cast<float>(layer.y),
                      static_cast<float>(layer.image->width), static_cast<float>(layer.image->height));
}

PaintedImage painted_layer(const core::Layer& layer, std::uint8_t alpha) {
    return PaintedImage{layer.id, layer.image.get(), layer.x, layer.y, alpha, layer.blend == core::BlendMode::Normal};
}

PaintedImage painted_composite(std::uint64_t id, const core::RgbaImage& image) {
    return PaintedImage{id, &image, 0, 0, 255, true};
}

// Offers the paintable layers [first, last) from the top down, each as
// `place` lays it out (its index, its painted form); false once nothing
// below them can show.
template <class Place>
bool offer_layers(const core::Document& doc, const core::GroupIndex& groups, std::size_t first, std::size_t last,
                  TilePainter& painter, Place&& place) {
    for (std::size_t i = last; i-- > first;) {
        const core::Layer& layer = doc.layers[i];
        const auto alpha = layer_paint_alpha(groups, layer);
        if (!alpha) continue;
        PaintedImage p = painted_layer(layer, *alpha);
        place(i, p);
        if (!painter.offer(p)) return false;
    }
    return true;
}

// The straighten preview's pivot, in image pixels.
PointF canvas_centre(const core::Document& doc) {
    return {static_cast<float>(doc.width) * 0.5f, static_cast<float>(doc.height) * 0.5f};
}

// Every paintable layer turned about the canvas centre, blend modes aside.
void paint_straighten_preview(App& app, TilePainter& painter, const AreaRect& area, float angle) {
    const core::Document& doc = app.session.document;
    const PointF origin = image_to_screen(app.view, area, {0.0f, 0.0f});
    const PointF pivot = canvas_centre(doc);
    offer_layers(doc, core::GroupIndex(doc), 0, doc.layers.size(), painter, [&](std::size_t i, PaintedImage& p) {
        p.quad = quad_to_screen(turned_quad(layer_rect_quad(doc.layers[i]), pivot, angle), origin,
                                screen_zoom(app.view));
    });
}

enum class CompositeSwitch { Cost, Always, Never };

CompositeSwitch composite_switch() {
    static const CompositeSwitch forced = [] {
        const char* v = std::getenv("KESTRO_CANVAS_COMPOSITE");
        if (v == nullptr) return CompositeSwitch::Cost;
        if (std::strcmp(v, "1") == 0) return CompositeSwitch::Always;
        if (std::strcmp(v, "0") == 0) return CompositeSwitch::Never;
        return CompositeSwitch::Cost;
    }();
    return forced;
}

void paint_grid(ImDrawList* dl, const CanvasView& view, const AreaRect& area, const AreaRect& visible,
                const core::Document& doc) {
    const float s = grid_step(screen_zoom(view));
    const PointF a = screen_to_image(view, area, visible.min);
    const PointF b = screen_to_image(view, area, visible.max);
    const PointF origin = image_to_screen(view, area, {0.0f, 0.0f});
    const ImU32 major = premultiplied_vertex_colour({75, 75, 75, 150});  // grey 128 at alpha 150
    const ImU32 minor = premultiplied_vertex_colour({35, 35, 35, 70});   // grey 128 at alpha 70
    // Filled one-pixel rectangles, not lines: the toolkit's anti-aliased
    // lines take their coverage from a texture whose colour is not
    // premultiplied, which the premultiplied blend would add, not blend.
    auto lines = [&](float lo, float hi, float extent, bool vertical) {
        const std::int64_t k0 = std::max<std::int64_t>(1, core::saturate_cast<std::int64_t>(std::floor(lo / s)));
        const std::int64_t k1 = core::saturate_cast<std::int64_t>(std::floor(std::min(hi, extent - 0.5f) / s));
        for (std::int64_t k = k0; k <= k1; ++k) {
            const ImU32 c = k % 5 == 0 ? major : minor;
            const float o = (vertical ? origin.x : origin.y) + screen_zoom(view) * s * static_cast<float>(k);
            const float at = std::round(o);
            if (vertical) {
                dl->AddRectFilled(ImVec2(at, visible.min.y), ImVec2(at + 1.0f, visible.max.y), c);
            } else {
                dl->AddRectFilled(ImVec2(visible.min.x, at), ImVec2(visible.max.x, at + 1.0f), c);
            }
        }
    };
    begin_premultiplied(dl);
    lines(a.x, b.x, static_cast<float>(doc.width), true);
    lines(a.y, b.y, static_cast<float>(doc.height), false);
    end_premultiplied(dl);
}

// Liang–Barsky: the part of p→q inside the rectangle as (t0, t1).
std::optional<std::pair<float, float>> clip_segment(PointF p, PointF q, const AreaRect& r) {
    float t0 = 0.0f, t1 = 1.0f;
    const float dx = q.x - p.x, dy = q.y - p.y;
    const float ps[4] = {-dx, dx, -dy, dy};
    const float qs[4] = {p.x - r.min.x, r.max.x - p.x, p.y - r.min.y, r.max.y - p.y};
    for (int i = 0; i < 4; ++i) {
        if (ps[i] == 0.0f) {
            if (qs[i] < 0.0f) return std::nullopt;
            continue;
        }
        const float t = qs[i] / ps[i];
        if (ps[i] < 0.0f) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return std::nullopt;
    }
    return std::make_pair(t0, t1);
}

}  // namespace

std::optional<std::uint8_t> layer_paint_alpha(const core::GroupIndex& groups, const core::Layer& layer) {
    if (!layer.image) return std::nullopt;
    const float opacity = core::effective_opacity(groups, layer);
    if (!(opacity > 0.0f)) return std::nullopt;
    return core::round_to<std::uint8_t>(std::clamp(opacity * 255.0f, 0.0f, 255.0f));
}

bool composite_replaces_layers(const core::Document& doc, const core::GroupIndex& groups, std::size_t first,
                               std::size_t last, const CanvasRect& shown, float zoom, bool already) {
    switch (composite_switch()) {
        case CompositeSwitch::Always: return true;
        case CompositeSwitch::Never: return false;
        case CompositeSwitch::Cost: break;
    }
    const double device = static_cast<double>(zoom) * static_cast<double>(zoom);
    const auto area = [](std::int64_t w, std::int64_t h) { return static_cast<double>(w) * static_cast<double>(h); };
    const double budget =
        kCompositePasses * (already ? 0.5 : 1.0) * area(shown.x1 - shown.x0, shown.y1 - shown.y0) * device;
    double cost = 0.0;
    last = std::min(last, doc.layers.size());
    for (std::size_t i = first; i < last; ++i) {
        const core::Layer& layer = doc.layers[i];
        if (!layer_paint_alpha(groups, layer)) continue;
        const std::int64_t x0 = std::max<std::int64_t>(layer.x, shown.x0);
        const std::int64_t y0 = std::max<std::int64_t>(layer.y, shown.y0);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{layer.x} + layer.image->width, shown.x1);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{layer.y} + layer.image->height, shown.y1);
        if (x1 <= x0 || y1 <= y0) continue;
        cost += area(x1 - x0, y1 - y0) * device + kCommandPixels;
        if (cost > budget) return true;
    }
    return false;
}

float grid_step(float zoom) {
    static constexpr float kSteps[] = {1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000};
    for (float s : kSteps) {
        if (s * zoom >= 12.0f) return s;
    }
    return kSteps[std::size(kSteps) - 1];
}

std::vector<std::pair<PointF, PointF>> visible_dashes(const std::vector<PointF>& outline, const AreaRect& clip,
                                                      float dash, float period, float offset) {
    std::vector<std::pair<PointF, PointF>> out;
    float along = 0.0f;  // distance from the outline's start to p
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
        const PointF p = outline[i], q = outline[i + 1];
        const float len = std::hypot(q.x - p.x, q.y - p.y);
        if (len > 0.0f) {
            if (auto t = clip_segment(p, q, clip)) {
                const float lo = along + t->first * len, hi = along + t->second * len;
                // The first dash that may reach into [lo, hi].
                float s = offset + std::floor((lo - offset) / period) * period;
                for (; s < hi; s += period) {
                    const float a = std::max(s, lo), b = std::min(s + dash, hi);
                    if (b <= a) continue;
                    auto at = [&](float d) {
                        const float u = (d - along) / len;
                        return PointF{p.x + (q.x - p.x) * u, p.y + (q.y - p.y) * u};
                    };
                    out.emplace_back(at(a), at(b));
                }
            }
        }
        along += len;
    }
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> moving_layer_range(const App& app) {
    if (!std::holds_alternative<drag::MoveLayer>(app.tools.drag)) return std::nullopt;
    const core::Document& doc = app.session.document;
    if (doc.selected_group) {
        if (const auto range = core::group_layer_range(doc.layers, *doc.selected_group)) return *range;
    }
    if (doc.active && *doc.active < doc.layers.size()) return std::make_pair(*doc.active, *doc.active + 1);
    return std::nullopt;
}

std::optional<LayerQuad> transform_preview_quad(const App& app, bool shift, bool alt) {
    const core::Document& doc = app.session.document;
    const core::Layer* layer = doc.active_layer();
    if (layer == nullptr || !layer->image) return std::nullopt;
    const LayerQuad rect = layer_rect_quad(*layer);
    if (const auto* r = std::get_if<drag::ResizeBox>(&app.tools.drag)) {
        return resized_quad(rect, r->box, live_box(doc, app.tools.drag, r->box, shift, alt));
    }
    if (const auto* t = std::get_if<drag::RotateBox>(&app.tools.drag)) {
        const PointF centre{rect.p0.x + rect.e1.x * 0.5f, rect.p0.y + rect.e2.y * 0.5f};
        return turned_quad(rect, centre, drag_angle(t->centre, t->press, t->current, shift));
    }
    return std::nullopt;
}

namespace {

// The image's origin and the clip in device pixels (both lie on whole
// device pixels: the origin is snapped, the clip made of pixels).
CanvasPlacement canvas_placement(PointF origin, const AreaRect& clip, float ppp) {
    const auto device = [&](float v) { return core::saturate_cast<std::int64_t>(std::round(v * ppp)); };
    return {device(origin.x), device(origin.y),
            DeviceRect{device(clip.min.x), device(clip.min.y), device(clip.max.x), device(clip.max.y)}};
}

// This frame's key made from the painter's draws, the frame's use of the
// kept picture chosen, and the frame remembered for the next.
ViewCacheUse plan_view_cache(ViewCache& cache, const TilePainter& painter, const App& app, bool checker,
                             const Palette& palette, const CanvasPlacement& at) {
    const CanvasView& view = app.view;
    CanvasPictureKey& key = cache.next;
    const ImGuiIO& io = ImGui::GetIO();
    key.zoom = view.zoom;
    key.pixels_per_point = view.pixels_per_point;
    key.target_width = core::saturate_cast<std::int64_t>(std::round(io.DisplaySize.x * io.DisplayFramebufferScale.x));
    key.target_height = core::saturate_cast<std::int64_t>(std::round(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    key.checker = checker;
    key.checker_dark = checker ? palette.checker_dark : core::Rgba8{};
    key.checker_light = checker ? palette.checker_light : core::Rgba8{};
    // Kept only where drawing costs clearly more than showing what was kept.
    const auto area = [](const DeviceRect& r) {
        return static_cast<double>(r.x1 - r.x0) * static_cast<double>(r.y1 - r.y0);
    };
    const double cost = painter.drawing_cost() + (checker ? kCheckerPixelCost * area(at.region) : 0.0);
    // A drag that changes the layers every few frames would only make a
    // kept picture at each pause.
    const bool layers_still = std::holds_alternative<drag::Idle>(app.tools.drag) ||
                              std::holds_alternative<drag::SelectRect>(app.tools.drag);
    const bool keepable = view_cache_enabled() && layers_still && cost > kKeepCost * area(at.region) &&
                          painter.describe(key.draws);
    const ViewCacheUse use = keepable ? choose_view_cache_use(cache, key, at) : ViewCacheUse::Direct;
    std::swap(cache.last, cache.next);
    // (An empty region: no later frame is the same as this one.)
    cache.last_at = keepable ? at : CanvasPlacement{};
    return use;
}

// Layers [first, last) are drawn one by one between the composite of those
// below them and the composite of those above them. Outside a Move drag
// that is all of them over nothing, or none over the document composite
// when layers blend or are too costly to draw one by one (while a worker
// makes a first composite of the costly ones, none over nothing). A Move
// drag keeps both composites while it moves the layers between them; the
// upper one only while some of its layers blend or are too costly,
// otherwise they are drawn as they are.
void paint_layers(App& app, TilePainter& painter, const CanvasRect& shown) {
    const core::Document& doc = app.session.document;
    const std::size_t count = doc.layers.size();
    std::size_t first = 0, last = count;
    const core::RgbaImage* below = nullptr;
    const core::RgbaImage* above = nullptr;
    const core::GroupIndex groups(doc);
    CompositeCache& cache = app.caches.composite;
    const auto& preview = app.caches.adjust_preview.current;
    const bool blended = core::has_blended_layer(doc);
    // The adjust dialog's preview stands in for its layer, which only
    // layer by layer shows.
    cache.replaces_layers = !blended && !preview &&
                            composite_replaces_layers(doc, groups, 0, count, shown, app.view.zoom, cache.replaces_layers);
    if (blended || cache.replaces_layers) {
        const auto moving = moving_layer_range(app);
        if (!moving) {
            below = cached_composite(app, doc);
            if (below != nullptr || (cache.replaces_layers && composite_pending(cache))) first = last;
        } else {
            if (moving->first > 0) {
                below = cached_composite(app, cache, doc, 0, moving->first);
                if (below != nullptr) first = moving->first;
            }
            const auto blends = [&](const core::Layer& l) {
                return l.blend != core::BlendMode::Normal && core::effective_opacity(groups, l) > 0.0f;
            };
            if (std::any_of(doc.layers.begin() + static_cast<std::ptrdiff_t>(moving->second), doc.layers.end(),
                            blends) ||
                composite_replaces_layers(doc, groups, moving->second, count, shown, app.view.zoom, true)) {
                above = cached_composite(app, app.caches.composite_above, doc, moving->second, count);
                if (above != nullptr) last = moving->second;
            }
        }
    }
    // Given up once unused, so its pixels and tiles go at the frame's end.
    if (above == nullptr && app.caches.composite_above.image) app.caches.composite_above = CompositeCache{};
    // From the top down, so what is hidden is known before it is reached.
    if (above != nullptr && !painter.offer(painted_composite(kAboveCompositeTextureId, *above))) return;
    const bool reached = offer_layers(doc, groups, first, last, painter, [&](std::size_t i, PaintedImage& p) {
        const core::Layer& layer = doc.layers[i];
        // Only while the layer still shows the pixels the preview is made from.
        if (!preview || preview->layer_id != layer.id || preview->source != layer.image) return;
        // The dialog's preview in the layer's place.
        if (const auto a =
                adjust_preview_image(app.caches.adjust_preview, *preview, layer.x, layer.y, shown, app.view.zoom)) {
            p.id = kAdjustPreviewTextureId;
            p.image = a->image;
            p.x = a->rect.x0;
            p.y = a->rect.y0;
            p.scale = a->scale;
            p.extent = std::make_pair(a->rect.x1 - a->rect.x0, a->rect.y1 - a->rect.y0);
        }
    });
    if (reached && below != nullptr) painter.offer(painted_composite(kCompositeTextureId, *below));
}

// The layers one by one, the active one through the transform drag's quad.
void paint_transform_preview(App& app, TilePainter& painter, const AreaRect& area, const LayerQuad& quad) {
    const core::Document& doc = app.session.document;
    const PointF origin = image_to_screen(app.view, area, {0.0f, 0.0f});
    offer_layers(doc, core::GroupIndex(doc), 0, doc.layers.size(), painter, [&](std::size_t i, PaintedImage& p) {
        if (i != doc.active) return;
        p.quad = quad_to_screen(quad, origin, screen_zoom(app.view));
        p.moved = true;
    });
}

// The device pixels whose centres lie in the rectangle: the scissor the
// renderer makes of a clip rectangle truncates its corners to whole pixels.
AreaRect pixel_clip(const AreaRect& r, float ppp) {
    const auto edge = [&](float v) { return std::ceil(v * ppp - 0.5f) / ppp; };
    return {{edge(r.min.x), edge(r.min.y)}, {edge(r.max.x), edge(r.max.y)}};
}

}  // namespace

bool straighten_preview_shown(const App& app) {
    return app.tools.rotate_panel && std::fabs(app.tools.rotate_panel->angle) >= 0.01f;
}

namespace {

PointF turned_about_canvas_centre(const App& app, const AreaRect& area, PointF screen, float degrees) {
    const core::Document& doc = app.session.document;
    const PointF c = image_to_screen(app.view, area, canvas_centre(doc));
    const PointF v = rotated({screen.x - c.x, screen.y - c.y}, degrees);
    return {c.x + v.x, c.y + v.y};
}

}  // namespace

PointF straighten_preview_turn(const App& app, const AreaRect& area, PointF screen) {
    if (!straighten_preview_shown(app)) return screen;
    return turned_about_canvas_centre(app, area, screen, app.tools.rotate_panel->angle);
}

PointF straighten_preview_unturn(const App& app, const AreaRect& area, PointF shown) {
    if (!straighten_preview_shown(app)) return shown;
    return turned_about_canvas_centre(app, area, shown, -app.tools.rotate_panel->angle);
}

void paint_document(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& palette) {
    const core::Document& doc = app.session.document;
    const CanvasView& view = app.view;
    const PointF a = image_to_screen(view, area, {0.0f, 0.0f});
    const PointF b = image_to_screen(view, area, {static_cast<float>(doc.width), static_cast<float>(doc.height)});

    const auto visible = visible_image_rect(view, area, doc.width, doc.height);
    // The canvas's ground and the image's shadow leave out the visible
    // image: the opaque checkerboard, or opaque tiles over the whole view,
    // paint every pixel there.
    const CoveredFill ground{iv(area.min), iv(area.max), to_imgui(palette.canvas_bg)};
    const bool covers = visible && !draw_hidden_tiles();
    const ImVec2 covered_min = covers ? iv(visible->min) : ImVec2();
    const ImVec2 covered_max = covers ? iv(visible->max) : ImVec2();
    if (app.tools.crop) {
        paint_covered_fills(dl, std::span(&ground, 1), covered_min, covered_max);
    } else {
        const Elevation& e = palette.canvas_elevation;
        paint_elevation_shadow(dl, iv(a), iv(b), static_cast<float>(e.shadow_spread), e, covered_min, covered_max,
                               &ground);
        begin_premultiplied(dl);
        dl->AddRect(ImVec2(a.x - 0.5f, a.y - 0.5f), ImVec2(b.x + 0.5f, b.y + 0.5f),
                    premultiplied_vertex_colour(e.stroke_color), 0.0f, 0, 1.0f);
        end_premultiplied(dl);
    }
    if (!visible) return;

    // Layer content never reaches outside the image in the document's own
    // painting; the straighten and transform previews show the layers as
    // the turn or the box will lay them out, beyond the image rectangle.
    const ImGuiIO& io = ImGui::GetIO();
    const bool turned = straighten_preview_shown(app);
    const auto quad = turned ? std::nullopt : transform_preview_quad(app, io.KeyShift, io.KeyAlt);
    const AreaRect clip = turned || quad ? area : pixel_clip(*visible, view.pixels_per_point);
    const CanvasRect shown = visible_canvas_pixels(view, area, *visible, doc.width, doc.height);
    // The turn brings any canvas pixel into view.
    TilePainter painter(app.caches, view, area, turned ? std::nullopt : std::optional(shown), clip);
    if (turned) {
        paint_straighten_preview(app, painter, area, app.tools.rotate_panel->angle);
    } else if (quad) {
        paint_transform_preview(app, painter, area, *quad);
    } else {
        paint_layers(app, painter, shown);
    }

    painter.prepare();
    // Under opaque tiles over the whole view the checkerboard would only be
    // overwritten.
    const bool checker = !painter.hides_view();
    const CanvasPlacement placement = canvas_placement(a, clip, view.pixels_per_point);
    const ViewCacheUse use = plan_view_cache(app.caches.view_cache, painter, app, checker, palette, placement);
    begin_premultiplied(dl);
    dl->PushClipRect(iv(clip.min), iv(clip.max), true);
    const bool shift = use == ViewCacheUse::Shift;
    const bool kept = use == ViewCacheUse::Render &&
                      begin_view_target(dl, app.caches.view_cache, app.caches.view_cache.last, placement);
    if (!shift) {
        if (checker) {
            const std::uint64_t texture = checker_texture(app.caches, palette.checker_dark, palette.checker_light);
            dl->AddImage(gl_texture_id(texture), iv(visible->min), iv(visible->max),
                         ImVec2((visible->min.x - a.x) / 16.0f, (visible->min.y - a.y) / 16.0f),
                         ImVec2((visible->max.x - a.x) / 16.0f, (visible->max.y - a.y) / 16.0f));
        }
        painter.draw(dl);
    }
    if (kept) end_view_target(dl, app.caches.view_cache);
    if (shift || kept) draw_kept_picture(dl, app.caches.view_cache, placement);
    note_canvas_reused(shift);
    dl->PopClipRect();
    end_premultiplied(dl);

    if (app.settings.show_grid) paint_grid(dl, view, area, *visible, doc);
    (void)ctx;
}

void paint_selection(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area) {
    if (!app.tools.selection) return;
    const Selection& s = *app.tools.selection;
    const CanvasView& view = app.view;
    const PointF p0 = image_to_screen(view, area, {static_cast<float>(s.x), static_cast<float>(s.y)});
    const PointF p1 = image_to_screen(
        view, area,
        {static_cast<float>(std::int64_t{s.x} + s.width), static_cast<float>(std::int64_t{s.y} + s.height)});
    const std::vector<PointF> outline{p0, {p1.x, p0.y}, p1, {p0.x, p1.y}, p0};
    // A little beyond the area so lines along its edge still show.
    const AreaRect clip{{area.min.x - 2.0f, area.min.y - 2.0f}, {area.max.x + 2.0f, area.max.y + 2.0f}};
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
        if (auto t = clip_segment(outline[i], outline[i + 1], clip)) {
            const PointF u = outline[i], v = outline[i + 1];
            auto at = [&](float k) { return ImVec2(u.x + (v.x - u.x) * k, u.y + (v.y - u.y) * k); };
            dl->AddLine(at(t->first), at(t->second), IM_COL32(0, 0, 0, 255), 1.0f);
        }
    }
    const double now = ImGui::GetTime();
    const float offset = 2.0f * static_cast<float>(core::saturate_cast<std::int64_t>(std::floor(4.0 * now)) % 4);
    const auto dashes = visible_dashes(outline, clip, kDash, kDashPeriod, offset);
    for (const auto& [from, to] : dashes) dl->AddLine(iv(from), iv(to), IM_COL32(255, 255, 255, 255), 1.0f);
    // The ants march only while some of them show.
    if (!dashes.empty()) ctx.request_animation_after(kAntsWake);

    if (app.tools.tool != Tool::Select) return;
    const std::string label = size_label(s.width, s.height);
    const ImVec2 pill = text_pill_size(label);
    const ImVec2 at(std::max(std::min(p0.x, p1.x), area.min.x + 6.0f),
                    std::max(std::min(p0.y, p1.y) - pill.y - 6.0f, area.min.y + 4.0f));
    text_pill(dl, at, label, current_palette(app).overlay_badge);
}

}  // namespace kestro
