#pragma once
// The persisted preferences and the settings file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/actions/keymap.hpp"
#include "app/i18n.hpp"
#include "core/batch.hpp"
#include "core/effects.hpp"

namespace kestro {

enum class ThemeMode : std::uint8_t { Dark = 0, Light = 1, System = 2 };

struct Settings {
    Keymap keymap = default_keymap();
    bool copy_after_crop = false;
    core::BatchJob batch = core::default_batch_job();
    ThemeMode theme = ThemeMode::System;
    bool panel_open = true;
    float panel_width = 260.0f;
    bool show_thirds = true;
    bool show_transform_box = true;
    bool show_grid = false;
    bool snap = true;
    std::vector<std::filesystem::path> recent;  // newest first, at most 10
    std::vector<std::string> recent_fonts;      // newest first, at most 5
    core::FrameOpts frame;
    std::optional<Lang> lang;
};

inline constexpr std::size_t kMaxRecent = 10;
inline constexpr std::size_t kMaxRecentFonts = 5;

// <config home>/Kestro/settings.json; none without a config home.
std::optional<std::filesystem::path> settings_path();

struct LoadedSettings {
    Settings settings;
    // Where a file that did not parse was copied before the first save
    // replaces it ("settings.json.bad" beside it); none when nothing was.
    std::optional<std::filesystem::path> kept_as;
};
// The stored record, its keymap merged with the current defaults; the
// defaults when there is no file, and with a warning when it does not parse.
// A leading UTF-8 byte-order mark is skipped. Starts a session: what it
// read is what the saves compare with.
LoadedSettings load_settings();
// Carries this session's changes onto the file as it is now (another
// editor may have written it since) and writes it through a temporary file
// and a rename, holding a lock on its folder meanwhile. A file that
// cannot be read is never replaced; failures are logged and kept for
// take_settings_problem. While another editor's save holds the lock past a
// moment, the record waits for retry_settings_save (a later save replaces
// it).
void save_settings(const Settings& settings);
// A saved record waits for the lock.
bool settings_save_waiting();
// Tries the waiting save again, waiting for the lock up to `patience`.
void retry_settings_save(std::chrono::milliseconds patience);
// Why the settings of this session cannot be kept (the file is a folder,
// a FIFO, a device, a link loop, cannot be read or written...), once: none
// when all is well or it was taken before in this session.
std::optional<std::string> take_settings_problem();
// Removes every entry naming the same path, compared component by component
// (separators and "." components do not matter, letter case does).
void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path);

}  // namespace kestro
