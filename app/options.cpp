#include "app/canvas/canvas.hpp"

namespace kestro {

// The tool options bar draws nothing yet.
void options_panel(App&, FrameContext&) {}

}  // namespace kestro
