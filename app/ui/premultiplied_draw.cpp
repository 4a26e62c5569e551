#include "app/ui/premultiplied_draw.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

namespace kestro {
namespace {

void set_premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void begin_premultiplied(ImDrawList* draw_list) { draw_list->AddCallback(set_premultiplied_blend, nullptr); }

void end_premultiplied(ImDrawList* draw_list) { draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr); }

}  // namespace kestro
