#include "app/panels/panels.hpp"

namespace kestro {

// Draws nothing yet.
void status_bar(App&, FrameContext&) {}

}  // namespace kestro
