#pragma once
// Files dragged over the window before they are dropped. SDL 2.26 reports
// only the drop, so the X11 drag-and-drop messages (XdndEnter, Position,
// Leave, Drop) are read from SDL's window-manager events, and the dragged
// list is asked of the source as text/uri-list through a window of our own,
// so SDL never mistakes the answer for a drop. The drop itself stays SDL's.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/platform/input.hpp"

struct SDL_Window;
union SDL_Event;

namespace kestro {

// The dragged items of a text/uri-list: a path for each file URI that
// decodes, none for other entries.
std::vector<DraggedFile> dragged_files_from_uri_list(std::string_view text);

class XdndWatcher {
public:
    // None when the window is not on X11.
    static std::unique_ptr<XdndWatcher> attach(SDL_Window* window);
    virtual ~XdndWatcher() = default;

    // Reads one SDL_SYSWMEVENT; true when the hover changed.
    virtual bool feed(const SDL_Event& event) = 0;
    // Re-reads Alt while a drag hovers (the source holds the keyboard);
    // true when it changed.
    virtual bool poll_modifiers() = 0;
    // Set from the first XdndPosition until the drag leaves or drops.
    virtual const std::optional<DragHover>& hover() const = 0;
};

}  // namespace kestro
