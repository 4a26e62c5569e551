#pragma once
// Text layers: the text tool options, the edit state and re-rendering.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

struct App;

enum class TextEditEnd : std::uint8_t { None, Ended, RolledBackNewLayer };

std::string text_layer_name(std::string_view text);
std::optional<std::uint64_t> add_text_layer(App& app, float x, float y, bool centred);
void edit_text_layer(App& app, std::uint64_t id, bool created);
// Ends the edit in progress; an emptied layer is removed (a layer this edit
// created is rolled back with its own undo step).
TextEditEnd end_text_edit(App& app);
void apply_text_style(App& app);
void sync_text_options(App& app);

}  // namespace kestro
