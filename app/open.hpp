#pragma once
// Bringing documents in: open by path, replace, discard, add as a layer;
// and opening web pages and folders with the system's opener.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

void open_path(App& app, const std::filesystem::path& path);
void replace_document(App& app, core::Document document);
void discard_document(App& app);
void add_image_layer(App& app, core::RgbaImage image, std::string name);
void new_document_from_image(App& app, core::RgbaImage image);
// Puts the path at the front of the recent list (at most 10, no duplicates)
// and saves the settings.
void remember_recent(App& app, const std::filesystem::path& path);

// Starts xdg-open for an https:// address or an existing folder; the
// launched process is reaped by a waiter thread.
core::Status shell_open(std::string_view target);
void open_url(App& app, std::string_view address);

// The RGBA of the composited canvas pixel under (x, y), or none.
std::optional<core::Rgba8> sample_color(const App& app, float x, float y);

}  // namespace kestro
