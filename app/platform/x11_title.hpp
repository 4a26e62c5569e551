#pragma once
// The window title as X11 window managers read it.

#include <string>

struct SDL_Window;

namespace kestro {

// Sets _NET_WM_NAME to the UTF-8 title and WM_NAME to its conversion into
// the ICCCM encodings (STRING when Latin-1 holds it, else COMPOUND_TEXT),
// which SDL would fill with UTF-8 bytes marked as Latin-1. False when the
// window is not an X11 window.
bool set_x11_title(SDL_Window* window, const std::string& title);

// Lets Xlib convert UTF-8 text: the character type follows the user's
// locale when that is UTF-8, else C.UTF-8. Numbers keep the C locale (the
// program formats them itself).
void use_utf8_character_locale();

}  // namespace kestro
