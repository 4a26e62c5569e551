#include "app/dialogs/dialogs.hpp"

namespace kestro {

// The dialog host draws nothing yet.
void show_dialogs(App&, FrameContext&) {}

}  // namespace kestro
