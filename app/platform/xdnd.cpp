/*
 * Follows a drag over the window through the X11 messages and keeps the current hover. XdndEnter
 * settles whether the source offers a URI list, the first XdndPosition requests it, and the
 * SelectionNotify that answers fills the hover; leave or drop clears it. Between those,
 * poll_modifiers() keeps the Alt state current. The functions that return bool report whether the
 * hover changed, so the caller knows when to redraw.
 */
#include "app/platform/xdnd.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/platform/uri_list.hpp"
#include "app/platform/x11_window.hpp"

namespace kestro {

std::vector<DraggedFile> dragged_files_from_uri_list(std::string_view text) {
    std::vector<DraggedFile> out;
    for (const std::string_view entry : uri_list_entries(text)) {
        DraggedFile file;
        // An entry that does not decode keeps its place with an empty path, so the number of items
        // still matches the list.
        if (auto path = file_uri_path(entry)) file.path = path->string();
        out.push_back(std::move(file));
    }
    return out;
}

namespace {

// A file list is a few kilobytes; anything past this is not read.
constexpr long kMaxListWords = 1L << 18;  // 1 MiB in 32-bit units

class X11Xdnd final : public XdndWatcher {
public:
    X11Xdnd(Display* display, Window window) : dpy_(display), window_(window) {
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        leave_ = atom("XdndLeave");
        drop_ = atom("XdndDrop");
        selection_ = atom("XdndSelection");
        type_list_ = atom("XdndTypeList");
        uri_list_ = atom("text/uri-list");
        peek_property_ = atom("KESTRO_DRAG_PEEK");
        // This window is not mapped; it exists to be the requestor of the list, so the answer is
        // addressed to it and not to SDL's window.
        peek_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    }
    ~X11Xdnd() override {
        // The connection belongs to SDL, so the watcher must be destroyed while that connection is
        // still open.
        if (peek_ != 0) XDestroyWindow(dpy_, peek_);
    }

    bool feed(const SDL_Event& event) override {
        if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
            event.syswm.msg->subsystem != SDL_SYSWM_X11) {
            return false;
        }
        const XEvent& x = event.syswm.msg->msg.x11.event;
        if (x.type == ClientMessage && x.xclient.window == window_) return client_message(x.xclient);
        // SDL makes selection requests of its own on the same connection; the requestor tells our
        // answers from those.
        if (x.type == SelectionNotify && x.xselection.requestor == peek_) return list_arrived(x.xselection);
        return false;
    }

    bool poll_modifiers() override {
        if (!hover_) return false;
        const bool alt = alt_held();
        if (alt == hover_->alt) return false;
        hover_->alt = alt;
        return true;
    }

    const std::optional<DragHover>& hover() const override { return hover_; }

private:
    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

    bool alt_held() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // XQueryPointer returns False when the pointer is on another screen, but the modifier mask
        // is what is wanted here; that case counts as Alt not held.
        if (XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask) == False) {
            return false;
        }
        return (mask & Mod1Mask) != 0;
    }

    bool source_offers_uri_list(const XClientMessageEvent& m) {
        const auto source = static_cast<Window>(m.data.l[0]);
        // Bit 0 of l[1] means the source has more than three types and lists them in XdndTypeList
        // on its own window. With the bit clear, l[2] to l[4] hold up to three types, and &l[5] is
        // the end of the range.
        if ((m.data.l[1] & 1) == 0) {
            return std::any_of(&m.data.l[2], &m.data.l[5], [&](long a) { return static_cast<Atom>(a) == uri_list_; });
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(dpy_, source, type_list_, 0, 1024, False, XA_ATOM, &type, &format, &count, &rest,
                               &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                // Xlib delivers format 32 data as an array of long, even where long has 64 bits,
                // so it can be read as Atoms.
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                found = std::find(atoms, atoms + count, uri_list_) != atoms + count;
            }
            XFree(data);
        }
        return found;
    }

    bool client_message(const XClientMessageEvent& m) {
        if (m.message_type == enter_) {
            dragging_ = true;
            requested_ = false;
            // Decided once per drag; the position messages that follow rely on it.
            offers_uri_list_ = source_offers_uri_list(m);
            const bool had = hover_.has_value();
            hover_.reset();
            if (!offers_uri_list_) {
                // Something other than files: one item without a name.
                hover_ = DragHover{{DraggedFile{}}, alt_held()};
                return true;
            }
            // A file drag has no hover until its list arrives, so the only change to report here
            // is a leftover hover being cleared.
            return had;
        }
        if (m.message_type == position_) {
            // Position messages repeat as the pointer moves, but one request per drag is enough.
            // The first of them is awaited because it carries the timestamp, in l[3], that the
            // conversion needs.
            if (dragging_ && offers_uri_list_ && !requested_) {
                requested_ = true;
                XConvertSelection(dpy_, selection_, uri_list_, peek_property_, peek_, static_cast<Time>(m.data.l[3]));
                // Sends the request now; otherwise it could wait in Xlib's buffer until some later
                // call.
                XFlush(dpy_);
            }
            return poll_modifiers();
        }
        if (m.message_type == leave_ || m.message_type == drop_) {
            dragging_ = false;
            const bool had = hover_.has_value();
            hover_.reset();
            return had;
        }
        return false;
    }

    bool list_arrived(const XSelectionEvent& s) {
        // The source may answer after the drag has left or dropped; such a late list must not
        // bring the hover back.
        if (!dragging_) return false;
        std::vector<DraggedFile> files;
        // A property of None means the source refused the conversion.
        if (s.property != None) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, rest = 0;
            unsigned char* data = nullptr;
            // True deletes the property once it has been read to its end, leaving the name free
            // for the next drag.
            if (XGetWindowProperty(dpy_, peek_, peek_property_, 0, kMaxListWords, True, AnyPropertyType, &type,
                                   &format, &count, &rest, &data) == Success &&
                data != nullptr) {
                if (format == 8) {
                    files = dragged_files_from_uri_list(
                        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)));
                }
                XFree(data);
            }
        }
        // A refused, unreadable or empty list still shows as one item without a name, so the hover
        // appears anyway.
        if (files.empty()) files.push_back(DraggedFile{});
        hover_ = DragHover{std::move(files), alt_held()};
        return true;
    }

    Display* dpy_;
    Window window_;
    Window peek_ = 0;
    Atom enter_ = 0, position_ = 0, leave_ = 0, drop_ = 0, selection_ = 0, type_list_ = 0, uri_list_ = 0,
         peek_property_ = 0;
    // Set by enter, cleared by leave or drop; requests and answers outside that span are ignored.
    bool dragging_ = false;
    bool offers_uri_list_ = false;
    // Reset by each enter, so every drag gets its own request.
    bool requested_ = false;
    std::optional<DragHover> hover_;
};

}  // namespace

std::unique_ptr<XdndWatcher> XdndWatcher::attach(SDL_Window* window) {
    const auto x11 = x11_window_of(window, true);
    if (!x11) return nullptr;
    return std::make_unique<X11Xdnd>(x11->display, x11->window);
}

}  // namespace kestro
