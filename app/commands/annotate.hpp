#pragma once
// Strokes, shapes, step badges, magnifier and spotlight.

namespace kestro {

struct App;

void spotlight_selection(App& app);
void magnify_selection(App& app);

}  // namespace kestro
