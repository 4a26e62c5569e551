/*
 * Switches the blend mode inside a draw list by queued callbacks, and premultiplies images in
 * place.
 */
#include "app/ui/premultiplied_draw.hpp"

// Must precede the include, which declares glBlendFuncSeparate only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace kestro {
namespace {

void set_premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void begin_premultiplied(ImDrawList* draw_list) { draw_list->AddCallback(set_premultiplied_blend, nullptr); }

void end_premultiplied(ImDrawList* draw_list) { draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr); }

void premultiply(core::RgbaImage& image) {
    core::parallel_rows(0, image.height, [&](std::size_t y) {
        std::uint8_t* px = image.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < image.width; ++x, px += 4) {
            // Alpha is read but never changed; a second call would darken translucent pixels
            // again.
            for (int c = 0; c < 3; ++c) px[c] = core::premultiply_channel(px[c], px[3]);
        }
    });
}

}  // namespace kestro
