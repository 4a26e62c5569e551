#pragma once
// Native open, save and folder dialogs. They run on the GTK thread and
// answer asynchronously, so the window keeps drawing while one is open: the
// caller keeps the returned handle and polls it once a frame; the window
// loop is woken when the answer arrives.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace kestro {

struct FileFilter {
    std::string name;                     // shown in the dialog's filter list
    std::vector<std::string> extensions;  // without the dot; "*" lists every file
};

enum class FileDialogKind : std::uint8_t { open_files, save_file, choose_folder };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::open_files;
    std::string title;                // empty: no title
    std::vector<FileFilter> filters;  // in this order, the first one selected; not for folders
    bool multiple = false;            // open_files: several files may be chosen
    // save_file: the name field starts as "{file_stem}.{save_extension}" and
    // the chosen path gets save_extension (with_extension_for_save). When
    // that rewrite names an existing file, the dialog opens again on the
    // rewritten name, so only a confirmed file is ever replaced.
    std::string file_stem;
    std::string save_extension;
    std::filesystem::path start_folder;  // empty: the dialog's own choice
};

class FileDialog {
public:
    // None while the dialog is open; then the chosen paths in the dialog's
    // order, empty when it was cancelled (or could not be shown).
    std::optional<std::vector<std::filesystem::path>> poll() const;

private:
    friend class FileDialogHost;
    void answer(std::vector<std::filesystem::path> paths);

    mutable std::mutex mutex_;
    std::optional<std::vector<std::filesystem::path>> answer_;
};

// The side that answers a dialog: the GTK thread, or a test standing in
// for the person choosing.
class FileDialogHost {
public:
    static void answer(FileDialog& dialog, std::vector<std::filesystem::path> paths);
};

// Shows the dialog, or answers cancel at once while native dialogs are
// disabled. Call on the window thread.
std::shared_ptr<FileDialog> start_file_dialog(FileDialogRequest request);

// The QA runner turns native dialogs off: every request then answers cancel.
void set_native_dialogs_enabled(bool enabled);

// Makes later dialogs transient for this window (X11 only; other video
// drivers leave dialogs without a parent). Call once after it is created.
void set_dialog_parent(SDL_Window* window);

// The glob GTK matches an extension with, case-insensitively ("png" gives
// "*.[pP][nN][gG]"); "*" stays "*".
std::string case_insensitive_pattern(std::string_view extension);

// The save rule for a chosen path: kept when its extension equals
// `extension` ignoring ASCII case ("a.KZP"), otherwise the extension is
// replaced ("a.png" → "a.kzp") or added ("a" → "a.kzp").
std::filesystem::path with_extension_for_save(const std::filesystem::path& chosen, std::string_view extension);

}  // namespace kestro
