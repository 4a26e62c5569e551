/*
 * Writes the window title straight to the X server in both forms that window managers read, and
 * prepares the character locale. The WM_NAME conversion depends on that locale, so
 * use_utf8_character_locale() belongs before the first title.
 */
#include "app/platform/x11_title.hpp"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/platform/x11_window.hpp"

namespace kestro {

bool set_x11_title(SDL_Window* window, const std::string& title) {
    const auto x11 = x11_window_of(window);
    if (!x11) return false;
    Display* dpy = x11->display;
    const Window win = x11->window;
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty prop{};
    // A positive answer counts characters that had no encoding; the rest
    // is still right.
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &prop) >= Success && prop.value != nullptr) {
        // When the conversion fails, WM_NAME keeps its former value while _NET_WM_NAME is already
        // replaced, and the function still returns true.
        XSetWMName(dpy, win, &prop);
        XFree(prop.value);
    }
    XFlush(dpy);
    return true;
}

void use_utf8_character_locale() {
    const char* chosen = std::setlocale(LC_CTYPE, "");
    // nl_langinfo() reports on the locale just set, so the order of the two calls matters.
    if (chosen == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace kestro
