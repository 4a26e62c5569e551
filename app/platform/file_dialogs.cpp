#include "app/platform/file_dialogs.hpp"

#include <atomic>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/platform/desktop.hpp"
#include "app/platform/gtk_library.hpp"
#include "app/platform/window.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

// Last: Xlib's macros (Status, None, ...) would break the headers above.
#include <SDL.h>
#include <SDL_syswm.h>

namespace kestro {

std::optional<std::vector<std::filesystem::path>> FileDialog::poll() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

void FileDialog::answer(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(paths);
}

void FileDialogHost::answer(FileDialog& dialog, std::vector<std::filesystem::path> paths) {
    dialog.answer(std::move(paths));
}

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<unsigned long> g_parent_xid{0};

// One dialog in flight: what was asked and where the answer goes. Touched
// only on the GTK thread once posted.
struct Shown {
    FileDialogRequest request;
    std::string name;  // save_file: the name field's text
    std::shared_ptr<FileDialog> slot;
};

GdkWindow* parent_window() {
    // GTK thread only; remade when the parent window changes.
    static GdkWindow* foreign = nullptr;
    static unsigned long foreign_xid = 0;
    const unsigned long xid = g_parent_xid.load();
    if (xid != foreign_xid) {
        if (foreign != nullptr) g_object_unref(foreign);
        foreign = nullptr;
        foreign_xid = xid;
        GdkDisplay* display = gtk().gdk_display_get_default();
        if (xid != 0 && display != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(display, gtk().gdk_x11_display_get_type())) {
            foreign = gtk().gdk_x11_window_foreign_new_for_display(display, xid);
        }
    }
    return foreign;
}

void on_chooser_realize(GtkWidget* widget, gpointer) {
    GdkWindow* parent = parent_window();
    if (parent != nullptr) gtk().gdk_window_set_transient_for(gtk().gtk_widget_get_window(widget), parent);
}

std::unordered_set<gpointer> toplevels() {
    std::unordered_set<gpointer> set;
    GList* list = gtk().gtk_window_list_toplevels();
    for (GList* l = list; l != nullptr; l = l->next) set.insert(l->data);
    g_list_free(list);
    return set;
}

// A native chooser takes only a GtkWindow as its parent and ours is an SDL
// window. GTK 3 builds the chooser's fallback dialog window together with
// the native object, so we find that new toplevel and make its X window
// transient for ours when it is realized (before it is mapped). When GTK
// uses the desktop portal instead, that window is never shown and the
// portal's dialog has no parent.
void parent_new_choosers(const std::unordered_set<gpointer>& before) {
    GList* list = gtk().gtk_window_list_toplevels();
    for (GList* l = list; l != nullptr; l = l->next) {
        if (before.count(l->data) != 0 ||
            !G_TYPE_CHECK_INSTANCE_TYPE(l->data, gtk().gtk_file_chooser_dialog_get_type()))
            continue;
        g_signal_connect(l->data, "realize", G_CALLBACK(on_chooser_realize), nullptr);
    }
    g_list_free(list);
}

void show_on_gtk_thread(std::unique_ptr<Shown> shown);

// The cast macros' checked casts, through the loaded type functions.
GtkFileChooser* as_chooser(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, gtk().gtk_file_chooser_get_type(), GtkFileChooser);
}

GtkNativeDialog* as_native(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, gtk().gtk_native_dialog_get_type(), GtkNativeDialog);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
    std::vector<std::filesystem::path> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk().gtk_file_chooser_get_filenames(as_chooser(dialog));
        for (GSList* n = names; n != nullptr; n = n->next) paths.emplace_back(static_cast<const char*>(n->data));
        g_slist_free_full(names, g_free);
    }
    g_object_unref(dialog);

    const FileDialogRequest& request = shown->request;
    if (request.kind == FileDialogKind::save_file && !paths.empty()) {
        const std::filesystem::path chosen = paths.front();
        std::filesystem::path target = with_extension_for_save(chosen, request.save_extension);
        std::error_code ec;
        if (target != chosen && std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            // The user confirmed another name; ask about this one.
            gchar* name = g_filename_display_basename(target.c_str());
            shown->name = name;
            g_free(name);
            shown->request.start_folder = target.parent_path();
            show_on_gtk_thread(std::move(shown));
            return;
        }
        paths.front() = std::move(target);
    }
    FileDialogHost::answer(*shown->slot, std::move(paths));
    wake_window_loop();
}

GtkFileChooserAction chooser_action(FileDialogKind kind) {
    switch (kind) {
        case FileDialogKind::save_file: return GTK_FILE_CHOOSER_ACTION_SAVE;
        case FileDialogKind::choose_folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case FileDialogKind::open_files: break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void show_on_gtk_thread(std::unique_ptr<Shown> shown) {
    const GtkLibrary* lib = gtk_library();
    // Without GTK the loader has logged why; either way the dialog answers
    // cancel, as when GTK could not open the display.
    if (lib == nullptr || lib->gdk_display_get_default() == nullptr) {
        if (lib != nullptr) core::logger("kestro::app")->info("file dialog: no display");
        FileDialogHost::answer(*shown->slot, {});
        wake_window_loop();
        return;
    }
    const FileDialogRequest& request = shown->request;
    const auto before = toplevels();
    GtkFileChooserNative* native = lib->gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), nullptr, chooser_action(request.kind), nullptr, nullptr);
    parent_new_choosers(before);
    GtkFileChooser* chooser = as_chooser(native);
    lib->gtk_native_dialog_set_modal(as_native(native), TRUE);
    lib->gtk_file_chooser_set_local_only(chooser, TRUE);

    if (request.kind != FileDialogKind::choose_folder) {
        for (std::size_t i = 0; i < request.filters.size(); ++i) {
            GtkFileFilter* filter = lib->gtk_file_filter_new();
            lib->gtk_file_filter_set_name(filter, request.filters[i].name.c_str());
            for (const std::string& ext : request.filters[i].extensions) {
                lib->gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
            }
            lib->gtk_file_chooser_add_filter(chooser, filter);
            if (i == 0) lib->gtk_file_chooser_set_filter(chooser, filter);
        }
    }
    lib->gtk_file_chooser_set_select_multiple(chooser,
                                              request.kind == FileDialogKind::open_files && request.multiple);
    if (!request.start_folder.empty()) lib->gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    if (request.kind == FileDialogKind::save_file) {
        lib->gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        lib->gtk_file_chooser_set_current_name(chooser, shown->name.c_str());
    }
    g_signal_connect(native, "response", G_CALLBACK(on_response), shown.release());
    lib->gtk_native_dialog_show(as_native(native));
}

}  // namespace

std::shared_ptr<FileDialog> start_file_dialog(FileDialogRequest request) {
    auto slot = std::make_shared<FileDialog>();
    if (!g_enabled.load()) {
        FileDialogHost::answer(*slot, {});
        return slot;
    }
    auto shown = std::make_unique<Shown>();
    if (request.kind == FileDialogKind::save_file) shown->name = request.file_stem + "." + request.save_extension;
    shown->request = std::move(request);
    shown->slot = slot;
    start_desktop_thread();
    // An idle source on the default context runs only where that context is
    // iterated, the GTK thread; g_main_context_invoke would run the dialog
    // on this thread if the GTK thread had not yet taken the context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            show_on_gtk_thread(std::unique_ptr<Shown>(static_cast<Shown*>(data)));
            return G_SOURCE_REMOVE;
        },
        shown.release(), nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return slot;
}

void set_native_dialogs_enabled(bool enabled) { g_enabled.store(enabled); }

void set_dialog_parent(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        g_parent_xid.store(0);
        return;
    }
    g_parent_xid.store(static_cast<unsigned long>(info.info.x11.window));
}

std::string case_insensitive_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
            pattern += c;
            continue;
        }
        const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
        pattern += '[';
        pattern += l;
        pattern += static_cast<char>(l - 'a' + 'A');
        pattern += ']';
    }
    return pattern;
}

std::filesystem::path with_extension_for_save(const std::filesystem::path& chosen, std::string_view extension) {
    const auto current = core::file_extension(chosen);
    if (current && core::ascii_lower(*current) == core::ascii_lower(extension)) return chosen;
    std::filesystem::path out = chosen;
    out.replace_extension(std::string(".").append(extension));
    return out;
}

}  // namespace kestro
