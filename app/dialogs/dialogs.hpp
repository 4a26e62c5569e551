#pragma once
// Dialog states held by the App, and the dialog host's entry point.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The largest side the size fields take.
inline constexpr std::uint32_t kMaxDialogSide = 32768;

struct ResizeDialog {
    enum class Unit : std::uint8_t { Pixels, Percent };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float aspect = 1.0f;
    bool keep_aspect = true;
    Unit unit = Unit::Pixels;
};

struct CanvasSizeDialog {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    core::Anchor anchor;
    bool fill_with_color = false;
    core::Rgba8 fill_color{255, 255, 255, 255};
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

struct AboutDialog {
    // Made on the first frame shown: the program file is read once.
    std::optional<std::string> version_line;
};

// Asks before unsaved work is lost; `close_after` closes the document
// instead of quitting.
struct UnsavedPrompt {
    bool close_after = false;
    // Save was chosen and a save dialog is still being answered.
    bool awaiting_save = false;
};

void show_dialogs(App& app, FrameContext& ctx);

// ---- Image size ----------------------------------------------------------------

// max(1, round(value)), at most the field limit.
std::uint32_t dialog_side(double value);
// round(side / reference × 100) in single precision; the reference counts
// as at least 1.
std::uint32_t percent_of(std::uint32_t side, std::uint32_t reference);
// The side `percent` of `reference` gives.
std::uint32_t side_at_percent(std::uint32_t reference, float percent);
// After the width (or height) was edited in pixels: the other side follows
// when the aspect is kept.
void width_edited(ResizeDialog& d);
void height_edited(ResizeDialog& d);
// A percentage typed into the W (or H) field against the canvas W × H.
void width_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width);
void height_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_height);
inline constexpr std::uint32_t kResizePresets[] = {25, 50, 75, 200};
// The first preset matching the size, if any.
std::optional<std::size_t> resize_preset_index(const ResizeDialog& d, std::uint32_t canvas_width,
                                               std::uint32_t canvas_height);
void apply_resize_preset(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width,
                         std::uint32_t canvas_height);
// round(100 × w × h / max(W × H, 1)).
std::uint64_t pixel_share_percent(const ResizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height);

// ---- Canvas size ---------------------------------------------------------------

inline constexpr std::uint32_t kBorderChips[] = {10, 20, 50, 100};
// Adds `border` on every side, stopping at the field limit, and centres
// the anchor.
void add_canvas_border(CanvasSizeDialog& d, std::uint32_t border);
// "+20 , -10": the signed differences to the current size.
std::string canvas_change_text(const CanvasSizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height);
// The anchor's column or row 0..2.
std::int32_t anchor_cell(float fraction);
// The translated name of the nearest of the nine positions.
std::string_view anchor_label(float x, float y);

// ---- About and the unsaved-changes prompt --------------------------------------

// Whole kilobytes below 1,000,000 bytes (at least 1), else megabytes with
// one decimal.
std::string format_estimate(std::uint64_t bytes);

enum class PromptAnswer : std::uint8_t { Save, DontSave, Cancel };
// The frame's answer: Enter overrides a click, Escape (the dialog's, so
// never one a focused text field took) overrides both.
std::optional<PromptAnswer> prompt_answer(std::optional<PromptAnswer> clicked, bool enter, bool escape);

}  // namespace kestro
