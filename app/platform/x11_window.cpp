/*
 * Fetches the X11 connection and window id behind an SDL window.
 */
#include "app/platform/x11_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace kestro {

std::optional<X11Window> x11_window_of(SDL_Window* window, bool events) {
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the struct, so it must be set ahead of the query.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.display == nullptr) {
        return std::nullopt;
    }
    if (events) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return X11Window{info.info.x11.display, info.info.x11.window};
}

}  // namespace kestro
