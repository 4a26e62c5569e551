#pragma once
// Copy, cut and paste through the system clipboard.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

void copy_merged_image(App& app);
// Puts the image on the clipboard and says so, or posts why it could not.
void copy_image_to_clipboard(App& app, const core::RgbaImage& image);
void cut_selection(App& app);
void paste_image(App& app);
// The openable files named by pasted text, one per line.
std::vector<std::filesystem::path> pasted_file_paths(std::string_view text);
core::ChainedError paste_error(const core::ChainedError& clipboard_error);

}  // namespace kestro
