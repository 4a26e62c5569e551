#include "app/commands/annotate.hpp"

#include "app/app.hpp"

namespace kestro {

// Replaced by the annotation commands under construction.
void spotlight_selection(App&) {}
void magnify_selection(App&) {}

}  // namespace kestro
