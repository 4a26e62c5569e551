/*
 * Connects the app to the desktop: it reads and sets the clipboard through GTK and follows the
 * light or dark preference through the D-Bus settings portal. One detached thread owns GTK and
 * GLib's default main context; launch starts it once, and ready tells whether GTK came up.
 * Clipboard calls pass ensure_started, then ask_gtk posts a request to that thread and waits a
 * limited time for its promise. The read callbacks fulfil the promise and free their request
 * holder. The colour preference needs no request, as portal callbacks store it in an atomic that
 * system_prefers_dark reads.
 */
#include "app/platform/desktop.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "app/platform/gtk_library.hpp"
#include "app/platform/window.hpp"
#include "core/formats/export.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

// Limits only the wait in ask_gtk; the wait for GTK to start, in ensure_started, has no limit.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// Shared between the GTK thread and the callers. ready may be read only after launch has returned,
// because its call_once block sets it. held and holder are written under hold_mutex; held is
// atomic as well, so it can be tested first without the lock.
struct DesktopState {
    std::once_flag started;
    std::promise<bool> ready_promise;
    std::shared_future<bool> ready;  // true when GTK came up
    std::atomic<int> dark{-1};        // -1 unknown, 0 light, 1 dark
    // Owned by the GTK thread once set as clipboard data.
    std::vector<std::uint8_t> offered_png;
    std::atomic<bool> offered{false};  // we put something on the clipboard
    // The window's hold on loading GTK (hold_gtk_until_first_frame).
    std::mutex hold_mutex;
    std::condition_variable hold_lifted;
    std::atomic<bool> held{false};
    std::thread::id holder;
};

DesktopState& state() {
    static DesktopState* s = new DesktopState();  // never destroyed: the GTK thread outlives exit
    return *s;
}

// --- portal -------------------------------------------------------------

bool session_bus_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    // Without an address GLib would try to autolaunch a bus; only use the
    // standard socket when it exists.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code ec;
    // With the error_code form, a path that cannot be examined counts as no bus instead of
    // throwing.
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Takes over the caller's reference to value and drops it on every path, so the caller must not
// use value afterwards.
void store_scheme(GVariant* value) {
    // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
    while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The inner value gets its own reference before the box is released, since the box may
        // hold the last one. A uint32 1 inside two boxes takes two turns to reach.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (value == nullptr) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        // Only 1 counts as dark; 0 and 2 both become light. After the first usable answer the
        // state therefore never returns to -1.
        const int dark = g_variant_get_uint32(value) == 1 ? 1 : 0;
        // exchange returns the former value, so the window loop is woken only by a change. The
        // first answer counts as one, because it replaces -1.
        if (state().dark.exchange(dark) != dark) wake_window_loop();
    }
    g_variant_unref(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from parameters, so ns and key are valid only during this callback
    // and are not freed.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    // The subscription has no argument filter, so changes of other settings arrive here too and
    // are passed over.
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
        store_scheme(g_variant_new_variant(value));
    } else if (value != nullptr) {
        g_variant_unref(value);
    }
}

void on_read_done(GObject* source, GAsyncResult* res, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    if (reply == nullptr) return;  // no portal: stays unknown
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // value holds a reference of its own, so the reply can go before store_scheme takes the value
    // over.
    g_variant_unref(reply);
    store_scheme(value);
}

void watch_portal() {
    if (!session_bus_reachable()) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    // Subscribing before the first Read means that a change between the two is not missed. Both
    // deliver their callbacks through the default main context, which gtk_thread_main runs.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    // Asynchronous and limited to 1000 ms, so a slow or absent portal does not delay the start of
    // GTK.
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, on_read_done, nullptr);
}

// --- the GTK thread -----------------------------------------------------

void lift_hold(std::lock_guard<std::mutex>&) {
    // The guard parameter makes callers hold hold_mutex. Clearing the flag without it could fall
    // between the waiting thread's test and its sleep, and the notification would be lost.
    state().held.store(false);
    state().hold_lifted.notify_all();
}

void gtk_thread_main() {
    GMainContext* ctx = g_main_context_default();
    // Own the default context from the start, so requests posted with
    // g_main_context_invoke always run here and never on the caller.
    g_main_context_acquire(ctx);
    // Comes before the hold because it needs only GLib, not GTK.
    watch_portal();
    {
        // Not before the window's first frame (hold_gtk_until_first_frame).
        DesktopState& s = state();
        std::unique_lock lock(s.hold_mutex);
        // The condition covers stray wake-ups, a hold lifted before this point and the case where
        // none was ever set.
        s.hold_lifted.wait(lock, [&] { return !s.held.load(); });
    }
    const GtkLibrary* lib = gtk_library();
    bool ok = false;
    if (lib != nullptr) {
        // This call and the next only count before gtk_init_check. The first keeps GTK from
        // changing the locale of the whole process.
        lib->gtk_disable_setlocale();
        lib->gdk_set_allowed_backends("x11");
        // The checking form returns FALSE when no display can be opened, where gtk_init would end
        // the process.
        ok = lib->gtk_init_check(nullptr, nullptr) != FALSE;
        if (!ok) core::logger("kestro::app")->info("clipboard: GTK could not open the display");
    }
    // Set on failure too, since ensure_started waits for it. The loop below runs in either case,
    // because the portal callbacks need it even without GTK.
    state().ready_promise.set_value(ok);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    g_main_loop_run(loop);
}

void launch() {
    DesktopState& s = state();
    std::call_once(s.started, [&] {
        // Taken before the thread starts. A second caller of launch waits until this block has
        // finished, so it also finds ready set.
        s.ready = s.ready_promise.get_future().share();
        try {
            std::thread(gtk_thread_main).detach();
        } catch (const std::exception& e) {
            core::logger("kestro::app")->error("clipboard: the desktop thread did not start: {}", e.what());
            // No thread exists to answer the promise now, and ensure_started would wait for ever
            // without this value.
            s.ready_promise.set_value(false);
        } catch (...) {
            core::logger("kestro::app")->error("clipboard: the desktop thread did not start");
            s.ready_promise.set_value(false);
        }
    });
}

bool ensure_started() {
    DesktopState& s = state();
    if (s.held.load()) {
        // The window thread would wait for a frame it cannot draw meanwhile.
        std::lock_guard lock(s.hold_mutex);
        // Only the thread that set the hold may lift it early. Other threads wait in ready.get()
        // until the first frame has been shown.
        if (s.holder == std::this_thread::get_id()) lift_hold(lock);
    }
    launch();
    return s.ready.get();
}

// Runs `fn` on the GTK thread; `fn` completes the promise, perhaps later
// from a GTK callback.
template <class T>
struct Request {
    std::promise<T> promise;
    std::function<void(std::shared_ptr<Request>)> body;
};

template <class T>
std::optional<T> ask_gtk(std::function<void(std::shared_ptr<Request<T>>)> body) {
    auto req = std::make_shared<Request<T>>();
    req->body = std::move(body);
    auto future = req->promise.get_future();
    // A heap copy of the shared pointer travels through GLib's untyped argument. It keeps the
    // promise alive after the caller has given up, so a late answer goes into a result nobody
    // reads and not into freed memory.
    auto* holder = new std::shared_ptr<Request<T>>(req);
    g_main_context_invoke(
        g_main_context_default(),
        [](gpointer data) -> gboolean {
            auto* h = static_cast<std::shared_ptr<Request<T>>*>(data);
            (*h)->body(*h);
            // Frees only this holder. A body that waits for a GTK callback has given the callback
            // a copy of its own, which that callback deletes.
            delete h;
            return G_SOURCE_REMOVE;
        },
        holder);
    // Must not be reached on the GTK thread: waiting there would stop the very loop that has to
    // deliver the clipboard's answer.
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Used only inside request bodies, so it runs on the GTK thread after GTK has come up.
GtkClipboard* clipboard() { return gtk().gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Image types we can decode, best first.
constexpr const char* kImageTargets[] = {"image/png", "image/bmp", "image/x-bmp", "image/jpeg", "image/gif",
                                         "image/webp", "image/tiff", "image/x-ico"};

using Bytes = core::Result<std::vector<std::uint8_t>>;

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
    auto* h = static_cast<std::shared_ptr<Request<Bytes>>*>(user);
    const gint length = data != nullptr ? gtk().gtk_selection_data_get_length(data) : -1;
    // GTK gives a negative length when the owner could not deliver the type; an empty answer is
    // treated as the same error.
    if (length <= 0) {
        (*h)->promise.set_value(core::ChainedError("the clipboard owner sent no image data"));
    } else {
        // The bytes belong to GTK and last only for this callback, hence the copy.
        const guchar* p = gtk().gtk_selection_data_get_data(data);
        (*h)->promise.set_value(std::vector<std::uint8_t>(p, p + length));
    }
    delete h;
}

void on_targets(GtkClipboard* clip, GdkAtom* atoms, gint count, gpointer user) {
    auto* h = static_cast<std::shared_ptr<Request<Bytes>>*>(user);
    // The order of kImageTargets decides, not the owner's: an offer of JPEG and then PNG is read
    // as PNG. An empty offer skips the inner loop and ends in the error below.
    for (const char* wanted : kImageTargets) {
        for (gint i = 0; i < count; ++i) {
            // gdk_atom_name returns a new string each time, so it is freed on every turn, match or
            // not.
            gchar* name = gtk().gdk_atom_name(atoms[i]);
            const bool match = g_strcmp0(name, wanted) == 0;
            g_free(name);
            if (match) {
                // The holder passes to on_contents, which fulfils the promise and deletes it, so
                // this path returns without doing either.
                gtk().gtk_clipboard_request_contents(clip, atoms[i], on_contents, h);
                return;
            }
        }
    }
    (*h)->promise.set_value(core::ChainedError("no image on the clipboard"));
    delete h;
}

void on_text(GtkClipboard*, const gchar* text, gpointer user) {
    auto* h = static_cast<std::shared_ptr<Request<core::Result<std::string>>>*>(user);
    // Null means that no text was available; an empty string is passed on as a valid result.
    if (text == nullptr) {
        (*h)->promise.set_value(core::ChainedError("no text on the clipboard"));
    } else {
        (*h)->promise.set_value(std::string(text));
    }
    delete h;
}

void on_uri_list(GtkClipboard*, GtkSelectionData* data, gpointer user) {
    auto* h = static_cast<std::shared_ptr<Request<core::Result<std::string>>>*>(user);
    const gint length = data != nullptr ? gtk().gtk_selection_data_get_length(data) : -1;
    if (length <= 0) {
        (*h)->promise.set_value(core::ChainedError("no file list on the clipboard"));
    } else {
        // The list is returned as raw text of the given length; splitting it into entries is left
        // to the caller.
        const guchar* p = gtk().gtk_selection_data_get_data(data);
        (*h)->promise.set_value(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length)));
    }
    delete h;
}

void on_get_png(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
    // Runs whenever a program asks for the image, perhaps long after clipboard_set_png has
    // returned, so the bytes have to stay in offered_png. The 8 is the number of bits per unit,
    // and the size fits a gint because clipboard_set_png has checked it.
    const auto& png = state().offered_png;
    gtk().gtk_selection_data_set(data, gtk().gdk_atom_intern_static_string("image/png"), 8, png.data(),
                                 static_cast<gint>(png.size()));
}

// Has to leave offered_png alone. When one image replaces another, GTK calls this for the old one
// after the new bytes are already in the buffer, so clearing it here would empty the new offer.
void on_clear_png(GtkClipboard*, gpointer) {}

core::ChainedError unavailable() { return core::ChainedError("clipboard unavailable (no display)"); }
core::ChainedError busy() { return core::ChainedError("clipboard busy: no answer in time"); }

}  // namespace

// Does not wait for GTK. A hold has to be set before this call, or the thread may already have
// gone past its wait.
void start_desktop_thread() { launch(); }

void hold_gtk_until_first_frame() {
    DesktopState& s = state();
    std::lock_guard lock(s.hold_mutex);
    // Written before held, under the mutex that ensure_started takes before it compares the thread
    // IDs.
    s.holder = std::this_thread::get_id();
    s.held.store(true);
}

void first_frame_shown() {
    DesktopState& s = state();
    // Once the hold is gone a call costs one atomic load; the handover itself relies on the mutex
    // below.
    if (!s.held.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(s.hold_mutex);
    lift_hold(lock);
}

core::Result<std::vector<std::uint8_t>> clipboard_read_image_bytes() {
    if (!ensure_started()) return unavailable();
    auto bytes = ask_gtk<Bytes>([](std::shared_ptr<Request<Bytes>> req) {
        // The callback gets a second holder, because ask_gtk deletes the first as soon as this
        // body returns.
        gtk().gtk_clipboard_request_targets(clipboard(), on_targets, new std::shared_ptr<Request<Bytes>>(req));
    });
    if (!bytes) return busy();
    return std::move(*bytes);
}

core::Result<std::string> clipboard_read_text() {
    using R = core::Result<std::string>;
    if (!ensure_started()) return unavailable();
    auto text = ask_gtk<R>([](std::shared_ptr<Request<R>> req) {
        gtk().gtk_clipboard_request_text(clipboard(), on_text, new std::shared_ptr<Request<R>>(req));
    });
    if (!text) return busy();
    return std::move(*text);
}

core::Result<std::string> clipboard_read_uri_list() {
    using R = core::Result<std::string>;
    if (!ensure_started()) return unavailable();
    auto list = ask_gtk<R>([](std::shared_ptr<Request<R>> req) {
        gtk().gtk_clipboard_request_contents(clipboard(), gtk().gdk_atom_intern_static_string("text/uri-list"),
                                             on_uri_list, new std::shared_ptr<Request<R>>(req));
    });
    if (!list) return busy();
    return std::move(*list);
}

core::Status clipboard_set_image(const core::RgbaImage& image) {
    // Asked before encoding, so no work is spent on an image that cannot be offered. The same
    // check in clipboard_set_png then returns at once.
    if (!ensure_started()) return unavailable();
    auto png = core::encode_image(image, core::ExportFormat::png());
    if (!png) return png.take_error();
    return clipboard_set_png(std::move(png.value()));
}

core::Status clipboard_set_png(std::vector<std::uint8_t> png) {
    // The toolkit hands the data on with a 32-bit length.
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<gint>::max())) {
        return core::ChainedError("the image is too large for the clipboard (its PNG is over 2 GiB)");
    }
    if (!ensure_started()) return unavailable();
    auto done = ask_gtk<bool>([bytes = std::move(png)](std::shared_ptr<Request<bool>> req) mutable {
        // Replaced on the GTK thread, where on_get_png also reads it, so the buffer needs no lock.
        // Moving the bytes out of the capture makes this body good for a single run.
        state().offered_png = std::move(bytes);
        static const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
        const gboolean ok =
            gtk().gtk_clipboard_set_with_data(clipboard(), targets, 1, on_get_png, on_clear_png, nullptr);
        // Marks the image as one that may outlive the app, which the store request in
        // clipboard_store_at_exit relies on.
        if (ok) gtk().gtk_clipboard_set_can_store(clipboard(), targets, 1);
        state().offered = ok != FALSE;
        req->promise.set_value(ok != FALSE);
    });
    if (!done) return busy();
    if (!*done) return core::ChainedError("the clipboard refused the image");
    return {};
}

core::Status clipboard_set_text(std::string text) {
    if (!ensure_started()) return unavailable();
    auto done = ask_gtk<bool>([t = std::move(text)](std::shared_ptr<Request<bool>> req) {
        gtk().gtk_clipboard_set_text(clipboard(), t.c_str(), static_cast<gint>(t.size()));
        // A null list stands for all the forms in which the text is offered.
        gtk().gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
        state().offered = true;
        req->promise.set_value(true);
    });
    if (!done) return busy();
    return {};
}

void clipboard_store_at_exit() {
    // The flag is set only in request bodies that ran after GTK came up, so passing this test also
    // means that the GTK thread is there to answer. The result is ignored, and the time limit in
    // ask_gtk bounds the wait at exit.
    if (!state().offered.load()) return;
    // A clipboard manager, when one runs, keeps the data after we are gone.
    ask_gtk<bool>([](std::shared_ptr<Request<bool>> req) {
        gtk().gtk_clipboard_store(clipboard());
        req->promise.set_value(true);
    });
}

std::optional<bool> system_prefers_dark() {
    const int dark = state().dark.load();
    // No answer has arrived, or there is no portal at all; the caller has to pick its own default.
    if (dark < 0) return std::nullopt;
    return dark == 1;
}

}  // namespace kestro
