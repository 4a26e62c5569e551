#pragma once
// The persisted preferences and the settings file.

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
// A leading UTF-8 byte-order mark is skipped.
LoadedSettings load_settings();
// Writes the whole record through a temporary file and a rename; failures
// are logged, never reported.
void save_settings(const Settings& settings);
// Removes every entry naming the same path, compared component by component
// (separators and "." components do not matter, letter case does).
void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path);

}  // namespace kestro
