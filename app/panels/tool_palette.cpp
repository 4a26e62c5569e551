#include "app/panels/panels.hpp"

namespace kestro {

// Draws nothing yet.
void tool_palette(App&, FrameContext&) {}

}  // namespace kestro
