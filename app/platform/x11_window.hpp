#pragma once
// The X11 side of the SDL window, for the services SDL does not offer.

#include <optional>

struct SDL_Window;
struct _XDisplay;

namespace kestro {

struct X11Window {
    _XDisplay* display;  // SDL's connection
    unsigned long window;
};

// None when the window is not an X11 window. With `events`, the X events
// arrive as SDL_SYSWMEVENT.
std::optional<X11Window> x11_window_of(SDL_Window* window, bool events = false);

}  // namespace kestro
