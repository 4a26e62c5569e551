#pragma once
// Dialog states held by the App, and the dialog host's entry point.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/actions/keymap.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/platform/input.hpp"
#include "core/adjust.hpp"
#include "core/anchor.hpp"
#include "core/batch.hpp"
#include "core/document.hpp"
#include "core/effects.hpp"
#include "core/formats/export.hpp"

namespace kestro {

struct App;
class FrameContext;
class FileDialog;
class ExportEstimator;

// The order of the format segments.
enum class ExportChoice : std::uint8_t { Png, Jpeg, Webp, Psd };

// A finished size estimate for one estimate key; no bytes when building
// or encoding failed.
struct ExportEstimateResult {
    std::string key;
    std::optional<std::uint64_t> bytes;
};

struct ExportDialog {
    ExportChoice format = ExportChoice::Png;
    std::uint8_t jpeg_quality = 90;
    float webp_quality = 85.0f;
    bool lossless = false;
    float scale = 100.0f;  // percent
    std::optional<ExportEstimateResult> last_estimate;
    // The key of the newest request handed to the estimator.
    std::string requested_key;
    // Made on the first frame shown; its worker ends with the dialog.
    std::shared_ptr<ExportEstimator> estimator;
    // The save dialog being answered.
    std::shared_ptr<FileDialog> save_dialog;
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
    core::SharedImage preview;  // the flattened document, longer side at most 300
    float preview_scale = 1.0f;  // preview width / document width
    std::vector<std::uint64_t> preview_textures;  // the preview's one texture, once made
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
    // What the texture shows; none forces a refresh.
    std::optional<core::FrameOpts> preview_opts;
};

struct AdjustDialog {
    std::uint64_t layer_id = 0;
    core::LayerKind kind = core::LayerKind::raster();
    core::SharedImage kept;
    std::optional<core::PixelRect> region;
    core::Adjustments values;
    core::Adjustments previewed;
};

// A batch run the dialog started. Letting go of it (the dialog closing or
// being replaced, the App ending at quit) cancels the files not yet started
// and waits for those being written, so no output is left half-written.
class BatchRun {
public:
    BatchRun() = default;
    explicit BatchRun(std::shared_ptr<core::BatchProgress> progress) : progress_(std::move(progress)) {}
    BatchRun(BatchRun&& other) noexcept : progress_(std::move(other.progress_)) {}
    BatchRun& operator=(BatchRun&& other) noexcept;
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    ~BatchRun() { stop_and_wait(); }

    core::BatchProgress* get() const { return progress_.get(); }
    explicit operator bool() const { return progress_ != nullptr; }
    bool running() const { return progress_ && !progress_->finished.load(); }
    // Sets cancel and waits (at most a minute) for the files in flight.
    void stop_and_wait();

private:
    std::shared_ptr<core::BatchProgress> progress_;
};

struct BatchDialog {
    std::vector<std::filesystem::path> files;
    std::string suffix;
    std::optional<std::filesystem::path> out_dir;
    core::ExportFormat format;
    core::Anchor anchor;
    std::size_t crop_choice = 0;  // crop_presets() index; its size is "Custom size"
    std::uint32_t custom_width = 1280, custom_height = 720;
    int resize_mode = 0;  // 0 none, 1 fit, 2 percent, 3 width
    std::uint32_t fit_width = 1920, fit_height = 1920;
    float percent = 50.0f;
    std::uint32_t resize_width = 1280;
    std::uint8_t jpeg_quality = 90;
    float webp_quality = 85.0f;
    bool editor_open = false;
    int editor_section = 0;  // 0 Crop, 1 Resize, 2 Save as
    BatchRun run;
    std::uint64_t total = 0;  // files handed to the run
    // A native dialog being answered, and what its answer is for.
    enum class Pick : std::uint8_t { Files, Folder, OutDir } pick = Pick::Files;
    std::shared_ptr<FileDialog> picker;
};

// Stops the run of an open Batch dialog and waits for the files in
// progress; for the ways out of the process that skip destroying the App.
void stop_batch_run(App& app);

// The job the dialog's choices make.
core::BatchJob batch_job_of(const BatchDialog& d);
// Why a suffix cannot be used: it would name a file outside the output
// folder ("/", ".."), or could not be a file name at all (NUL).
std::optional<std::string> batch_suffix_problem(std::string_view suffix);
// The files that Run hands the worker: the ones whose stem already ends
// with the suffix (earlier outputs) are dropped.
void drop_earlier_outputs(std::vector<std::filesystem::path>& files, std::string_view suffix);
// Sorted by path, each path once.
void tidy_batch_files(std::vector<std::filesystem::path>& files);
// Run: refuses an unsafe suffix with an error; otherwise skips earlier
// outputs, starts the worker on a copy of the list and job, and saves the
// job in the settings.
void start_batch_run(App& app, BatchDialog& d);
// The progress block's heading: "Processing", "Finished", or "Stopped"
// when a stop left some of the `total` files unstarted.
std::string_view batch_run_heading(const core::BatchProgress& progress, std::uint64_t total);
// min(max(total, 1), max(processors, 1)).
std::uint64_t batch_parallelism(std::uint64_t total, std::uint64_t processors);

struct ShortcutConflict {
    KeyCombo combo;
    Action action;
    Action taken_by;
};

struct ShortcutsDialog {
    std::optional<Action> recording;
    std::optional<ShortcutConflict> pending_conflict;
};

// What one key press does to a recording.
struct ShortcutCapture {
    enum class Kind : std::uint8_t { Ignored, Stop, Clear, Record } kind = Kind::Ignored;
    KeyCombo combo;  // Record
};
// Delete or Backspace alone clear, Escape alone stops, a modifier key alone
// is ignored; anything else is recorded, Ctrl as the command modifier.
ShortcutCapture capture_of(const KeyEvent& key);
// Applies a recorded combination: bound at once and saved, or left as a
// conflict with the first other bindable action that holds it.
void record_shortcut(App& app, ShortcutsDialog& d, Action action, const KeyCombo& combo);
// The conflict strip's message: "{} is used by {}." with the combination and
// the holder's label, with one full stop after a label that ends in one.
std::string shortcut_conflict_text(std::string_view combo, std::string_view holder);
// Replace: every other action holding the combination is unbound, then the
// recorded one is bound; saved.
void replace_shortcut(App& app, const ShortcutConflict& conflict);

struct AboutDialog {
    // Made on the first frame shown: the program file is read once.
    std::optional<std::string> version_line;
};

// A layered file chosen over unsaved work and the files chosen after it:
// they open once the prompt's answer lets the work go.
struct WaitingOpen {
    std::filesystem::path path;
    std::vector<std::filesystem::path> rest;
};

// Asks before unsaved work is lost; `close_after` closes the document
// instead of quitting.
struct UnsavedPrompt {
    bool close_after = false;
    // Save was chosen and a save dialog is still being answered.
    bool awaiting_save = false;
    // Set: the answer opens this in place of closing the document.
    std::optional<WaitingOpen> open_after;
};

// Draws every open dialog, in the App's order, and carries out what each
// one's buttons and keys asked for.
void show_dialogs(App& app, FrameContext& ctx);

// ---- About and the unsaved-changes prompt --------------------------------------

// Whole kilobytes below 1,000,000 bytes (at least 1), else megabytes with
// one decimal.
std::string format_estimate(std::uint64_t bytes);

enum class PromptAnswer : std::uint8_t { Save, DontSave, Cancel };
// The frame's answer: Enter overrides a click, Escape (the dialog's, so
// never one a focused text field took) overrides both.
std::optional<PromptAnswer> prompt_answer(std::optional<PromptAnswer> clicked, bool enter, bool escape);

}  // namespace kestro
