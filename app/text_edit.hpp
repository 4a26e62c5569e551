#pragma once

namespace kestro {
struct App;
// Finishes the canvas text edit in progress; true when there was one.
bool end_text_edit(App& app);
}  // namespace kestro
