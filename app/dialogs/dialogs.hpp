#pragma once
// Dialog states held by the App, and the dialog host's entry point.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/actions/keymap.hpp"
#include "core/adjust.hpp"
#include "core/anchor.hpp"
#include "core/document.hpp"
#include "core/effects.hpp"
#include "core/formats/export.hpp"

namespace kestro {

struct App;
class FrameContext;
struct ExportEstimate;

struct ExportDialog {
    int format = 0;  // 0 PNG, 1 JPEG, 2 WebP, 3 PSD
    std::uint8_t jpeg_quality = 90;
    float webp_quality = 85.0f;
    bool lossless = false;
    float scale = 100.0f;  // percent
    std::shared_ptr<ExportEstimate> estimate;
};

struct ResizeDialog {
    enum class Unit : std::uint8_t { Pixels, Percent };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float aspect = 1.0f;
    bool keep_aspect = true;
    Unit unit = Unit::Pixels;
};

struct CanvasSizeDialog {
    enum class Mode : std::uint8_t { Size, Border };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    core::Anchor anchor;
    core::Rgba8 fill{255, 255, 255, 255};
    Mode mode = Mode::Size;
};

struct FrameDialog {
    core::FrameOpts opts;
    core::SharedImage preview;
    float preview_scale = 1.0f;
    std::vector<std::uint64_t> preview_textures;
};

struct AdjustDialog {
    std::uint64_t layer_id = 0;
    core::LayerKind kind = core::LayerKind::raster();
    core::SharedImage kept;
    std::optional<core::PixelRect> region;
    core::Adjustments values;
    core::Adjustments previewed;
};

struct BatchDialog {
    std::vector<std::filesystem::path> files;
    std::string suffix;
    std::optional<std::filesystem::path> out_dir;
    core::ExportFormat format;
    core::Anchor anchor;
    std::size_t crop_choice = 0;
    std::uint32_t custom_width = 1280, custom_height = 720;
    int resize_mode = 0;  // 0 none, 1 fit, 2 percent, 3 width
    std::uint32_t fit_width = 1920, fit_height = 1920;
    float percent = 50.0f;
    std::uint32_t resize_width = 1280;
    std::uint8_t jpeg_quality = 90;
    float webp_quality = 85.0f;
};

struct ShortcutsDialog {
    std::optional<Action> recording;
    std::optional<KeyCombo> captured;
};

struct AboutDialog {};

// Asks before unsaved work is lost; `close_after` closes the document
// instead of quitting.
struct UnsavedPrompt {
    bool close_after = false;
};

void show_dialogs(App& app, FrameContext& ctx);

}  // namespace kestro
