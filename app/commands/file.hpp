#pragma once
// Bringing documents in and out: open by path or dialog, replace, discard,
// add as a layer, save the project file, open the feedback page.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;

inline constexpr std::string_view kFeedbackAddress = "https://github.com/fennelgate/kestro/issues";

void open_path(App& app, const std::filesystem::path& path);
void open_file_dialog(App& app);
void new_document_from_image(App& app, core::RgbaImage image);
void replace_document(App& app, core::Document document);
void discard_document(App& app);
void add_image_layer(App& app, core::RgbaImage image, std::string name);
void save_project_file(App& app, bool save_as);
// Writes the project to `path`; on success it becomes the save target.
void save_project_to(App& app, const std::filesystem::path& path);
// Takes the answer of the native dialog in progress, once it has one.
void poll_file_dialog(App& app, FrameContext& ctx);
// Puts the path at the front of the recent list (at most 10, no duplicates)
// and saves the settings.
void remember_recent(App& app, const std::filesystem::path& path);
void open_url(App& app, std::string_view address);

}  // namespace kestro
