#include "app/platform/gtk_library.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "core/log.hpp"

// Last: Xlib's macros (Status, None, ...) would break the headers above.
#include <gdk/gdkx.h>

namespace kestro {
namespace {

static_assert(std::is_same_v<decltype(GtkLibrary::gdk_x11_display_get_type), decltype(&::gdk_x11_display_get_type)>);
static_assert(std::is_same_v<decltype(GtkLibrary::gdk_x11_window_foreign_new_for_display),
                             decltype(&::gdk_x11_window_foreign_new_for_display)>);

const GtkLibrary* load() {
    // Local: GTK's dependencies stay out of the global scope the GL driver
    // and everything else searches. Now: a library missing a symbol fails
    // here, not with a fatal look-up in the middle of a paste. Never
    // closed, as GTK cannot be unloaded.
    void* handle = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        core::logger("kestro::app")->warn("clipboard and file dialogs unavailable: {}", why != nullptr ? why : "");
        return nullptr;
    }
    static GtkLibrary lib;
    std::string missing;
    // GDK's functions are found through GTK's own dependencies.
    const auto resolve = [&](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(handle, name));
        if (pointer == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
    };
#define KESTRO_GTK_RESOLVE(name) resolve(lib.name, #name);
    KESTRO_GTK_FUNCTIONS(KESTRO_GTK_RESOLVE)
    KESTRO_GTK_RESOLVE(gdk_x11_display_get_type)
    KESTRO_GTK_RESOLVE(gdk_x11_window_foreign_new_for_display)
#undef KESTRO_GTK_RESOLVE
    if (!missing.empty()) {
        core::logger("kestro::app")->warn("clipboard and file dialogs unavailable: libgtk-3.so.0 lacks {}", missing);
        return nullptr;
    }
    return &lib;
}

}  // namespace

const GtkLibrary* gtk_library() {
    static const GtkLibrary* const lib = load();
    return lib;
}

}  // namespace kestro
