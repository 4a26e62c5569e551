#pragma once
// The top bar's texts, apart from drawing.

#include <string>

namespace kestro {

struct App;

inline constexpr float kTopBarHeight = 52.0f;

// The zoom as a whole percentage: "33%" for 0.333.
std::string zoom_readout_text(float zoom);
// The project file's stem, else the document's name, else "Kestro".
std::string document_title(const App& app);
// "No image open", or the canvas size with "· Edited" while modified.
std::string document_subtitle(const App& app);

}  // namespace kestro
