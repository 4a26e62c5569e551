#pragma once
// Bringing documents in and out: open by path or dialog, replace, discard,
// add as a layer, save the project file, open the feedback page.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;
struct WaitingOpen;
struct DroppedItem;

inline constexpr std::string_view kFeedbackAddress = "https://github.com/fennelgate/kestro/issues";

// Opens a file: an image becomes the document, or a layer of the open one;
// a layered file replaces the document, but over unsaved work it is
// refused with a notice (a drop, a paste, the command line). Posts its
// outcome; answers why the file was not opened, none when it was.
std::optional<std::string> open_path(App& app, const std::filesystem::path& path);
// Opens the files one after the other (the command line, a pasted list),
// the failures of several kept on the status line together.
void open_paths(App& app, std::span<const std::filesystem::path> paths);

// Files dropped on the window, in order: each opened as open_path does, or
// from its bytes when it is no regular file. With the open-instead
// modifier an unmodified document is closed first; over unsaved work the
// files become layers beside a notice. Every failure of a drop of several
// files stays on the status line.
void open_dropped(App& app, const std::vector<DroppedItem>& items);
// Opens the files the user chose (Open dialog, recent list) in order. A
// layered file over unsaved work asks with the unsaved-changes prompt
// first; the files after it wait for the answer with it.
void open_paths_asking(App& app, std::vector<std::filesystem::path> paths);
// The prompt's answer let the work go: opens what waited for it.
void open_waiting(App& app, WaitingOpen waiting);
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
// Hands a web page or a folder to the desktop's opener; the outcome is
// posted when the opener ends ("Opened {}" for a page, nothing for a
// folder), or at once when it cannot be started.
void open_url(App& app, std::string_view address);
void open_folder(App& app, const std::filesystem::path& folder);
// Posts the outcome of every opener that ended; polled while any runs.
void poll_openings(App& app, FrameContext& ctx);

}  // namespace kestro
