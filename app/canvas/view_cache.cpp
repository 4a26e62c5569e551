/*
 * Keeps a rendered canvas picture in an offscreen OpenGL target and copies it back, shifted by
 * whole device pixels. choose_view_cache_use picks the path: for Render, the tile commands go
 * between begin_view_target and end_view_target and draw_kept_picture follows; for Shift,
 * draw_kept_picture is enough. These functions only queue callbacks, which read the ViewCache when
 * the draw list is executed, so the cache must stay in place and its placements unchanged until
 * then. `last` and `last_at` are read here but are the caller's to update.
 */
#include "app/canvas/view_cache.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include "app/canvas/view.hpp"
#include "core/log.hpp"

namespace kestro {

namespace {

// A target holding at least width × height pixels; one made for a smaller
// region grows, never beyond the window.
bool ensure_target(ViewCache& cache, std::int64_t width, std::int64_t height) {
    ViewTarget& t = cache.target;
    if (t.framebuffer != 0 && t.width >= width && t.height >= height) return true;
    if (SDL_GL_GetCurrentContext() == nullptr || width <= 0 || height <= 0) return false;
    // Each side keeps the larger of the old and new size, so regions that are wide in one frame
    // and tall in another do not cause endless remaking. It has to come before release(), which
    // zeroes both.
    width = std::max(width, t.width);
    height = std::max(height, t.height);
    t.release();
    // The old pixels are gone with the old texture, even if making the new one fails below.
    cache.valid = false;
    // Drains errors left by earlier GL calls, so that the check after the framebuffer is made
    // reports only on the calls in between.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || glGetError() != GL_NO_ERROR) {
        core::logger("kestro::app")->warn("no offscreen target of {}x{} for the canvas", width, height);
        t.release();
        return false;
    }
    t.width = width;
    t.height = height;
    return true;
}

GLint gl(std::int64_t v) { return static_cast<GLint>(v); }

// The target's corner holds the kept region: the window's projection
// stays, its viewport moves by the region's offset (rows count from the
// bottom), and nothing outside the region reaches the target.
void bind_target(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto& cache = *static_cast<const ViewCache*>(cmd->UserCallbackData);
    const DeviceRect& k = cache.kept_at.region;
    const std::int64_t w = cache.kept.target_width, h = cache.kept.target_height;
    glBindFramebuffer(GL_FRAMEBUFFER, cache.target.framebuffer);
    // Scissor rectangles are in window coordinates and would cut the moved picture in the wrong
    // place; the test would also limit the clear.
    glDisable(GL_SCISSOR_TEST);
    // For a window 800 rows high and a region of x 100 to 500, y 200 to 600, the viewport starts
    // at (-100, -200), which brings the region's lower left corner to the target's (0, 0).
    glViewport(gl(-k.x0), gl(-(h - k.y1)), gl(w), gl(h));
    // It starts transparent, as the window's own pixels there show through
    // what does not cover them.
    GLfloat colour[4];
    // The clear colour is shared GL state, so it is read first and put back after the clear.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
}

void bind_window(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto& cache = *static_cast<const ViewCache*>(cmd->UserCallbackData);
    // Undoes the three things bind_target changed: framebuffer, viewport and scissor test.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, gl(cache.kept.target_width), gl(cache.kept.target_height));
    glEnable(GL_SCISSOR_TEST);
}

// A straight copy, cheaper on the software renderer than any textured
// pass; the kept region is opaque wherever the canvas would paint, as the
// canvas's own picture is.
void copy_kept_picture(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto& cache = *static_cast<const ViewCache*>(cmd->UserCallbackData);
    const CanvasPlacement& at = cache.shown_at;
    const DeviceRect& k = cache.kept_at.region;
    const std::int64_t dx = at.origin_x - cache.kept_at.origin_x;
    const std::int64_t dy = at.origin_y - cache.kept_at.origin_y;
    const DeviceRect& r = at.region;
    const std::int64_t h = cache.kept.target_height;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, cache.target.framebuffer);
    glDisable(GL_SCISSOR_TEST);
    // Rows are flipped on both sides: canvas row y lies at k.y1 - y in the target and at h - y in
    // the window. If the origin moved from 100 to 103, dx is 3 and window columns 10 to 400 are
    // read from kept columns 7 to 397, less the region's own x0.
    glBlitFramebuffer(gl(r.x0 - dx - k.x0), gl(k.y1 - (r.y1 - dy)), gl(r.x1 - dx - k.x0), gl(k.y1 - (r.y0 - dy)),
                      gl(r.x0), gl(h - r.y1), gl(r.x1), gl(h - r.y0), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

// Zeroing the source leaves its destructor nothing to delete, so each GL name has one owner.
ViewTarget::ViewTarget(ViewTarget&& other) noexcept
    : framebuffer(std::exchange(other.framebuffer, 0)),
      texture(std::exchange(other.texture, 0)),
      width(std::exchange(other.width, 0)),
      height(std::exchange(other.height, 0)) {}

ViewTarget& ViewTarget::operator=(ViewTarget&& other) noexcept {
    if (this != &other) {
        release();
        framebuffer = std::exchange(other.framebuffer, 0);
        texture = std::exchange(other.texture, 0);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
    }
    return *this;
}

ViewTarget::~ViewTarget() { release(); }

void ViewTarget::release() {
    // Without a context the names went with it.
    if ((framebuffer != 0 || texture != 0) && SDL_GL_GetCurrentContext() != nullptr) {
        if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
        if (texture != 0) glDeleteTextures(1, &texture);
    }
    framebuffer = texture = 0;
    width = height = 0;
}

ViewCacheUse choose_view_cache_use(const ViewCache& cache, const CanvasPictureKey& key, const CanvasPlacement& at) {
    if (cache.valid && key == cache.kept) {
        const std::int64_t dx = at.origin_x - cache.kept_at.origin_x;
        const std::int64_t dy = at.origin_y - cache.kept_at.origin_y;
        // The part of the kept picture this region would show, in the coordinates it was drawn at.
        // If any of it falls outside the kept region there are no pixels to copy, and the cache
        // cannot be used as it is.
        const DeviceRect source{at.region.x0 - dx, at.region.y0 - dy, at.region.x1 - dx, at.region.y1 - dy};
        if (rect_within(source, cache.kept_at.region)) return ViewCacheUse::Shift;
    }
    if (key == cache.last && at == cache.last_at) return ViewCacheUse::Render;
    return ViewCacheUse::Direct;
}

bool view_cache_enabled() {
    static const bool enabled = [] {
        // Read once per process; only the exact text "0" turns the cache off, and an empty value
        // leaves it on.
        const char* v = std::getenv("KESTRO_CANVAS_VIEW_CACHE");
        return v == nullptr || std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

bool begin_view_target(ImDrawList* dl, ViewCache& cache, const CanvasPictureKey& key, const CanvasPlacement& at) {
    if (!ensure_target(cache, at.region.x1 - at.region.x0, at.region.y1 - at.region.y0)) return false;
    // Set before anything is drawn: the callback takes its viewport from these fields when the
    // list runs.
    cache.kept = key;
    cache.kept_at = at;
    cache.valid = true;
    dl->AddCallback(bind_target, &cache);
    return true;
}

void end_view_target(ImDrawList* dl, ViewCache& cache) { dl->AddCallback(bind_window, &cache); }

void draw_kept_picture(ImDrawList* dl, ViewCache& cache, const CanvasPlacement& at) {
    // The callback holds a pointer to the cache, not a copy of `at`, so two placements queued in
    // one list would both be drawn at the last one.
    cache.shown_at = at;
    dl->AddCallback(copy_kept_picture, &cache);
}

}  // namespace kestro
