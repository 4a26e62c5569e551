#pragma once

#include <cstdint>

namespace kestro {
struct App;
// Moves every layer of the selected group, or else the active layer, and
// marks the document modified; pushes no undo snapshot.
void move_selected_by(App& app, std::int32_t dx, std::int32_t dy);
}  // namespace kestro
