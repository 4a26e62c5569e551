#pragma once
// GTK 3 and GDK, opened at run time on the desktop thread. Linked, they
// and their own libraries (pango, atk, epoxy, ...: twenty in all) would
// load before the first frame and lengthen every symbol look-up the GL
// driver makes; the window never needs them, so they load only for the
// clipboard and native dialogs. The headers give the types and the
// functions' signatures; the functions are called through the table.

#include <gtk/gtk.h>

namespace kestro {

// Every GTK and GDK function the desktop services call, including the
// type functions behind the cast and check macros.
#define KESTRO_GTK_FUNCTIONS(X)                         \
    X(gtk_disable_setlocale)                            \
    X(gdk_set_allowed_backends)                         \
    X(gtk_init_check)                                   \
    X(gdk_display_get_default)                          \
    X(gdk_atom_name)                                    \
    X(gdk_atom_intern_static_string)                    \
    X(gdk_window_set_transient_for)                     \
    X(gtk_clipboard_get)                                \
    X(gtk_clipboard_request_contents)                   \
    X(gtk_clipboard_request_targets)                    \
    X(gtk_clipboard_request_text)                       \
    X(gtk_clipboard_set_with_data)                      \
    X(gtk_clipboard_set_can_store)                      \
    X(gtk_clipboard_set_text)                           \
    X(gtk_clipboard_store)                              \
    X(gtk_selection_data_get_length)                    \
    X(gtk_selection_data_get_data)                      \
    X(gtk_selection_data_set)                           \
    X(gtk_widget_get_window)                            \
    X(gtk_window_list_toplevels)                        \
    X(gtk_native_dialog_get_type)                       \
    X(gtk_native_dialog_set_modal)                      \
    X(gtk_native_dialog_show)                           \
    X(gtk_file_chooser_get_type)                        \
    X(gtk_file_chooser_dialog_get_type)                 \
    X(gtk_file_chooser_native_new)                      \
    X(gtk_file_chooser_get_filenames)                   \
    X(gtk_file_chooser_set_local_only)                  \
    X(gtk_file_chooser_add_filter)                      \
    X(gtk_file_chooser_set_filter)                      \
    X(gtk_file_chooser_set_select_multiple)             \
    X(gtk_file_chooser_set_current_folder)              \
    X(gtk_file_chooser_set_do_overwrite_confirmation)   \
    X(gtk_file_chooser_set_current_name)                \
    X(gtk_file_filter_new)                              \
    X(gtk_file_filter_set_name)                         \
    X(gtk_file_filter_add_pattern)

struct GtkLibrary {
#define KESTRO_GTK_POINTER(name) decltype(&::name) name = nullptr;
    KESTRO_GTK_FUNCTIONS(KESTRO_GTK_POINTER)
#undef KESTRO_GTK_POINTER
    // From <gdk/gdkx.h>, whose Xlib macros must stay out of this header;
    // the loader checks these signatures against it. The X window is an
    // XID, an unsigned long.
    GType (*gdk_x11_display_get_type)() = nullptr;
    GdkWindow* (*gdk_x11_window_foreign_new_for_display)(GdkDisplay*, unsigned long) = nullptr;
};

// Opens the libraries and resolves every function, once: later calls
// answer the same. Null, after a warning in the log, when a library cannot
// be opened or lacks a function; the desktop services then behave as when
// GTK finds no display. Call on the desktop thread only.
const GtkLibrary* gtk_library();

// The table where GTK is known to be up: in its callbacks, and in requests
// made once it started.
inline const GtkLibrary& gtk() { return *gtk_library(); }

}  // namespace kestro
