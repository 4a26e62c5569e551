#include "app/canvas/canvas.hpp"

namespace kestro {

// The canvas widget draws nothing yet.
void canvas_ui(App&, FrameContext&) {}

}  // namespace kestro
