// A minimal X11 drag-and-drop source for the tests: offers a text/uri-list
// to a target window, hovers over it until the file RELEASE exists (at most
// 20 s), then drops or leaves.
//
//   xdnd_source WINDOW X Y RELEASE drop|leave URI...

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

struct Drag {
    Display* dpy = nullptr;
    Window self = 0;
    Window target = 0;
    // Root position of the pointer, x in the high 16 bits and y in the low 16, as XdndPosition
    // carries it.
    long root_xy = 0;
    std::string list;
    // These have no defaults: main interns them before the first send or pump.
    Atom enter, position, status, leave, drop, finished, selection, uri_list, copy;
    bool finished_seen = false;

    // Every Xdnd message carries the source window in its first long, so callers pass only the
    // other four. With an empty event mask the X server delivers the event to the client that
    // created the target window.
    void send(Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = dpy;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(self);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &e);
        XFlush(dpy);
    }

    // Answers data requests and notes the target's replies for `ms`.
    void pump(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            // XNextEvent blocks on an empty queue, so it is called only when XPending reports an
            // event. Otherwise a silent target could hold the loop past its deadline.
            while (XPending(dpy) > 0) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == SelectionRequest) answer(e.xselectionrequest);
                if (e.type == ClientMessage && e.xclient.message_type == finished) finished_seen = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Hands the URI list to whoever asks for the selection. A reply goes out even for a refused
    // type, because the requestor waits for a SelectionNotify.
    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = r.display;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        // None tells the requestor that the conversion failed; it is replaced only once the data
        // has been stored.
        reply.xselection.property = None;
        if (r.target == uri_list && r.property != None) {
            // With format 8 the length counts bytes, so the string size fits as it is.
            XChangeProperty(dpy, r.requestor, r.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = r.property;
        }
        XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: xdnd_source WINDOW X Y RELEASE drop|leave URI...\n");
        return 2;
    }
    Drag d;
    d.dpy = XOpenDisplay(nullptr);
    if (d.dpy == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Base 0 accepts the window id in decimal or as 0x hex.
    d.target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    // X 300 and Y 200 give 300 * 65536 + 200 = 19661000. The mask keeps a negative Y from
    // overwriting the X half.
    d.root_xy = (std::atol(argv[2]) << 16) | (std::atol(argv[3]) & 0xffff);
    const std::string release = argv[4];
    const bool drop = std::string(argv[5]) == "drop";
    // A text/uri-list ends each line with CRLF, the last one included.
    for (int i = 6; i < argc; ++i) d.list += std::string(argv[i]) + "\r\n";

    d.enter = XInternAtom(d.dpy, "XdndEnter", False);
    d.position = XInternAtom(d.dpy, "XdndPosition", False);
    d.status = XInternAtom(d.dpy, "XdndStatus", False);
    d.leave = XInternAtom(d.dpy, "XdndLeave", False);
    d.drop = XInternAtom(d.dpy, "XdndDrop", False);
    d.finished = XInternAtom(d.dpy, "XdndFinished", False);
    d.selection = XInternAtom(d.dpy, "XdndSelection", False);
    d.uri_list = XInternAtom(d.dpy, "text/uri-list", False);
    d.copy = XInternAtom(d.dpy, "XdndActionCopy", False);
    d.self = XCreateSimpleWindow(d.dpy, DefaultRootWindow(d.dpy), 0, 0, 1, 1, 0, 0, 0);
    // Ownership comes before XdndEnter, so a target that asks for the data at once finds an owner.
    XSetSelectionOwner(d.dpy, d.selection, d.self, CurrentTime);

    // The top byte of the first value is the protocol version, 5. The low bit stays clear because
    // the one type offered fits in the message itself.
    d.send(d.enter, 5L << 24, static_cast<long>(d.uri_list), 0, 0);
    // Positions as a pointer moving a little, as real drags do.
    for (int step = 0; step < 200 && access(release.c_str(), F_OK) != 0; ++step) {
        // The added 0 or 1 lands in the low half, so Y alternates between two neighbouring pixels.
        // The pump paces the loop at about 100 ms a step and answers requests made during the
        // hover.
        d.send(d.position, 0, d.root_xy + (step % 2), CurrentTime, static_cast<long>(d.copy));
        d.pump(100);
    }
    if (drop) {
        // The target may fetch the list only after the drop, so events must still be pumped here.
        // The wait lasts the full two seconds even if XdndFinished comes early, and a missing
        // reply makes the exit code 1.
        d.send(d.drop, 0, CurrentTime, 0, 0);
        d.pump(2000);
        if (!d.finished_seen) {
            std::fprintf(stderr, "the target never finished the drop\n");
            return 1;
        }
    } else {
        d.send(d.leave, 0, 0, 0, 0);
        d.pump(200);
    }
    XCloseDisplay(d.dpy);
    return 0;
}
