#include "app/panels/panels.hpp"

namespace kestro {

// Draws nothing yet.
void top_bar(App&, FrameContext&) {}

}  // namespace kestro
