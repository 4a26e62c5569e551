#pragma once
// Copy, cut and paste through the system clipboard.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

void copy_merged_image(App& app);
// The document's composite over `area`, scaled to width × height, put on
// the clipboard as PNG. It is made a band at a time, as an export is, so
// it never exists whole as pixels.
core::Status clipboard_set_composite(const core::Document& doc, core::PixelRect area, std::uint32_t width,
                                     std::uint32_t height);
// clipboard_set_composite, then says so, or posts why it could not.
void copy_composite(App& app, core::PixelRect area, std::uint32_t width, std::uint32_t height);
void cut_selection(App& app);
void paste_image(App& app);
// The openable files named by pasted text or a text/uri-list, one per
// line: local file:// URIs percent-decoded, other lines as literal paths.
std::vector<std::filesystem::path> pasted_file_paths(std::string_view text);
core::ChainedError paste_error(const core::ChainedError& clipboard_error);

}  // namespace kestro
