// Batch process: collects files, edits one crop / resize / save job in
// three cards with a popup editor, runs it on a background thread and
// follows its progress.

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <tbb/info.h>

#include "app/app.hpp"
#include "app/commands/file.hpp"
#include "app/dialogs/canvas_size.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/host.hpp"
#include "app/dialogs/presets.hpp"
#include "app/i18n.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/formats/open.hpp"
#include "core/json/reader.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"

namespace kestro {

namespace fs = std::filesystem;

// Stops and waits for the run held so far before taking over the other's progress, so assigning
// over a live batch blocks until its worker ends or the wait times out. The self check matters:
// without it the object would cancel and drop its own run.
BatchRun& BatchRun::operator=(BatchRun&& other) noexcept {
    if (this != &other) {
        stop_and_wait();
        progress_ = std::move(other.progress_);
    }
    return *this;
}

// Blocks like stop_and_wait. Without a batch dialog, or with one that never ran, it returns at
// once.
void stop_batch_run(App& app) {
    if (app.dialogs.batch_state) app.dialogs.batch_state->run.stop_and_wait();
}

void BatchRun::stop_and_wait() {
    // An empty run, whether never started, moved from or already waited for, has nothing to stop,
    // which makes repeated calls harmless.
    if (!progress_) return;
    progress_->cancel.store(true);
    // Files already started finish writing; a minute bounds a reader that
    // hangs, so quitting never hangs with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Polls every 5 ms, because the worker reports its end only through the flag. The steady clock
    // keeps the deadline right when the system time is changed.
    while (!progress_->finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!progress_->finished.load()) core::logger("kestro::app")->warn("batch: files still being written at exit");
    // Gives up this side's share only. The worker holds its own shared pointer, so one that
    // outlives the deadline still writes into a live object.
    progress_.reset();
}

// Builds the job from the current state of the controls. The dialog calls it once a frame for the
// card texts, and start_batch_run calls it again so that the run gets the values as they stand at
// the click.
core::BatchJob batch_job_of(const BatchDialog& d) {
    core::BatchJob job;
    const auto choices = crop_presets();
    if (d.crop_choice < choices.size()) {
        job.crop = choices[d.crop_choice].second;
    } else {
        // An index at or past the end of the presets means the custom size. The crop editor gives
        // its extra last row exactly that index: with 8 presets they are 0 to 7 and the custom
        // size is 8.
        job.crop = core::BatchCrop{core::BatchCrop::Size{d.custom_width, d.custom_height}};
    }
    // The numbers are the segment positions of the resize editor, where 0 is Keep. Any other
    // number also keeps the size. The order there, here and in resize_card has to change together.
    switch (d.resize_mode) {
        case 1: job.resize = core::BatchResize{core::BatchResize::Fit{d.fit_width, d.fit_height}}; break;
        case 2: job.resize = core::BatchResize{core::BatchResize::Percent{d.percent}}; break;
        case 3: job.resize = core::BatchResize{core::BatchResize::Width{d.resize_width}}; break;
        default: job.resize = core::BatchResize{}; break;
    }
    job.anchor = d.anchor;
    job.format = d.format;
    job.suffix = d.suffix;
    job.out_dir = d.out_dir;
    return job;
}

// Returns the text to show, or nothing when the suffix is usable; an empty suffix is. The save
// editor calls it on each frame to warn while the user types, and start_batch_run calls it again
// to refuse the run.
std::optional<std::string> batch_suffix_problem(std::string_view suffix) {
    if (suffix.find('/') != std::string_view::npos || suffix.find("..") != std::string_view::npos ||
        suffix.find('\0') != std::string_view::npos) {
        return std::string(tr("The suffix cannot contain \"/\", \"..\" or a NUL character"));
    }
    return std::nullopt;
}

// Keeps the results of an earlier run from being processed again: with the suffix "_small",
// "cat_small.png" leaves the list and "cat.png" stays. The comparison looks at the stem, so the
// extension does not matter.
void drop_earlier_outputs(std::vector<fs::path>& files, std::string_view suffix) {
    // Each stem ends with the empty string, so without this return an empty suffix would clear the
    // whole list.
    if (suffix.empty()) return;
    std::erase_if(files, [&](const fs::path& f) {
        const std::string stem = f.stem().string();
        // A stem that is not valid UTF-8 is never taken for an earlier output and stays in the
        // list.
        return core::json::valid_utf8(stem) && std::string_view(stem).ends_with(suffix);
    });
}

// Sorts by path and removes repeats. std::unique drops only neighbours that are equal, so the sort
// has to come first. The dialog runs this at the end of each frame, which lets the pickers and
// drops append without looking for duplicates.
void tidy_batch_files(std::vector<fs::path>& files) {
    if (files.size() < 2) return;
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
}

// The number shown as "at a time": no more than there are files or processors, and at least 1. 3
// files on 8 processors give 3, 20 files give 8, and an empty list gives 1.
std::uint64_t batch_parallelism(std::uint64_t total, std::uint64_t processors) {
    return std::min(std::max<std::uint64_t>(total, 1), std::max<std::uint64_t>(processors, 1));
}

// A cancel that arrived too late to leave anything out still counts as finished: of 10 files, 6
// done and 1 failed read "Stopped", while 9 done and 1 failed read "Finished".
std::string_view batch_run_heading(const core::BatchProgress& progress, std::uint64_t total) {
    if (!progress.finished.load()) return tr("Processing");
    // Stop or Escape left files unstarted.
    const bool stopped = progress.cancel.load() && progress.done.load() + progress.failed.load() < total;
    return stopped ? tr("Stopped") : tr("Finished");
}

// Checks the suffix before it touches the list, so a refused run leaves the dialog as it was.
// After that the worker gets copies of the files and the job, and shares just the progress object
// with the dialog.
void start_batch_run(App& app, BatchDialog& d) {
    const core::BatchJob job = batch_job_of(d);
    if (auto problem = batch_suffix_problem(job.suffix)) {
        // A suffix from the settings file could otherwise write outside
        // the output folder.
        set_status_error(app.status, std::move(*problem));
        return;
    }
    drop_earlier_outputs(d.files, job.suffix);
    auto progress = std::make_shared<core::BatchProgress>();
    // Counted after the earlier outputs are gone, since the progress bar and the heading compare
    // done plus failed with this total. It can be 0 here even though the list had files at the
    // click.
    d.total = d.files.size();
    // The lambda owns what it uses, so the dialog may change its list or close while the worker
    // goes on.
    if (!start_worker([files = d.files, job, progress] { core::batch_worker(files, job, progress); })) {
        {
            std::lock_guard lock(progress->errors_mutex);
            progress->errors.push_back("could not start the batch worker thread");
        }
        // With no worker to report, the result is filled in here: each file counts as failed and
        // the run as finished. The dialog then shows its normal end state with the error in it,
        // and stop_and_wait has nothing to wait for.
        progress->failed.store(d.total);
        progress->finished.store(true);
    }
    // The move assignment first ends the run held before, if there is one.
    d.run = BatchRun(std::move(progress));
    // The job is remembered from the moment of starting, whatever becomes of the run.
    app.settings.batch = job;
    save_settings(app.settings);
}

namespace {

// Also the height of the gaps that hold the arrows, so that these sit halfway down the cards. The
// second text line starts 53 points from the top and has to fit above this edge.
constexpr float kCardHeight = 74.0f;
// With the popup's padding of 8 on both sides this leaves the 284 points set as its item width.
constexpr float kEditorWidth = 300.0f;

enum class RunState { Idle, Running, Finished };

// The dialog reads this once per frame and passes the result on, because the worker can finish at
// any moment: the cards, the buttons and the handling of requests then agree within one frame.
RunState run_state(const BatchDialog& d) {
    if (!d.run) return RunState::Idle;
    return d.run.running() ? RunState::Running : RunState::Finished;
}

// What the body asked for in this frame; the host acts on it afterwards.
struct BatchRequests {
    // The reason why a picked folder could not be listed; empty when there is nothing to report.
    std::string status;
    bool stop = false;
    bool show_folder = false;
    bool run = false;
    bool close = false;
};

std::string_view format_name(const core::ExportFormat& f) {
    if (f.as_jpeg()) return "JPEG";
    if (f.as_webp()) return "WebP";
    return "PNG";
}

// Opens the system's dialog without waiting for it. The purpose is stored next to the picker,
// since the answer arrives in some later frame, where take_picker_answer needs to know what it was
// for.
void start_picker(BatchDialog& d, BatchDialog::Pick pick) {
    // One picker at a time: a second request is ignored, which also keeps the stored purpose true
    // to the dialog that is open.
    if (d.picker) return;
    FileDialogRequest request;
    if (pick == BatchDialog::Pick::Files) {
        request.kind = FileDialogKind::open_files;
        request.multiple = true;
        request.filters = {FileFilter{"Images", {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "ico",
                                                 "psd", "psb"}}};
    } else {
        request.kind = FileDialogKind::choose_folder;
    }
    d.pick = pick;
    d.picker = start_file_dialog(std::move(request));
}

// Runs at the start of the frame, before anything is drawn, so that picked files appear in the
// same frame.
void take_picker_answer(BatchDialog& d, BatchRequests& req) {
    if (!d.picker) return;
    auto answer = d.picker->poll();
    // No answer yet means the picker is still open. An answer that holds no path ends the picker
    // and changes nothing.
    if (!answer) return;
    d.picker.reset();
    if (answer->empty()) return;
    switch (d.pick) {
        case BatchDialog::Pick::Files:
            d.files.insert(d.files.end(), answer->begin(), answer->end());
            break;
        case BatchDialog::Pick::Folder:
            // The images found are added to the list. A folder that cannot be read leaves the list
            // alone and sends its message to the status line.
            if (auto listed = core::collect_folder_images(answer->front())) {
                d.files.insert(d.files.end(), listed->begin(), listed->end());
            } else {
                req.status = listed.error().display();
            }
            break;
        case BatchDialog::Pick::OutDir:
            d.out_dir = answer->front();
            break;
    }
}

// The pills that pick files or a folder to add, side by side.
void add_buttons(BatchDialog& d, const Palette& p) {
    if (pill_button("batch_add_files", tr("Add files…"), {}, true, false, p).clicked) {
        start_picker(d, BatchDialog::Pick::Files);
    }
    ImGui::SameLine();
    if (pill_button("batch_add_folder", tr("Add folder…"), {}, true, false, p).clicked) {
        start_picker(d, BatchDialog::Pick::Folder);
    }
}

// Shown in place of the file buttons while the list is empty. The area itself senses nothing;
// take_drops reads the dropped items from the frame's input, wherever in the window they landed.
void drop_zone(BatchDialog& d, const Palette& p) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const Response zone = kit::claim("batch_drop", ImVec2(w, 116.0f), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 dash = to_imgui(p.separator);
    // Draws dashes of 5 with gaps of 4. The sides are horizontal or vertical, so the larger
    // component is the length. A side of 20 gets dashes at 0 to 5, 9 to 14 and 18 to 20, the last
    // cut at the corner. The lower bound of 1 avoids a division by zero.
    auto dashed = [&](ImVec2 a, ImVec2 b) {
        const ImVec2 dir = b - a;
        const float len = std::max(std::fabs(dir.x), std::fabs(dir.y));
        const ImVec2 unit = dir * (1.0f / std::max(len, 1.0f));
        for (float t = 0.0f; t < len; t += 9.0f) dl->AddLine(a + unit * t, a + unit * std::min(t + 5.0f, len), dash);
    };
    // Half a point inwards, so that the one-point lines lie inside the zone rather than across its
    // edge.
    const ImVec2 a = zone.min + ImVec2(0.5f, 0.5f), b = zone.max - ImVec2(0.5f, 0.5f);
    dashed(a, ImVec2(b.x, a.y));
    dashed(ImVec2(b.x, a.y), b);
    dashed(b, ImVec2(a.x, b.y));
    dashed(ImVec2(a.x, b.y), a);
    const KitFont font = kit_font(FontFamily::SansMedium, 13.0f);
    const std::string_view hint = tr("Drop images or a folder here");
    kit::text_at(dl, font, zone.min.x + std::round((w - text_width(font, hint)) * 0.5f), top.y + 34.0f,
                 p.text_secondary, hint);
    // The buttons are placed back on top of the area just claimed. The cursor is kept and restored
    // around them, or the cards would follow the buttons instead of the zone.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(zone.min.x + std::round((w - 260.0f) * 0.5f), top.y + 74.0f - 14.0f));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
    add_buttons(d, p);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(after);
}

void file_buttons(BatchDialog& d, const Palette& p) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, ImGui::GetStyle().ItemSpacing.y));
    add_buttons(d, p);
    ImGui::SameLine();
    // Emptying the list brings the drop zone back in the next frame.
    if (pill_button("batch_clear", tr("Clear"), {}, true, false, p).clicked) d.files.clear();
    ImGui::PopStyleVar();
}

struct CardText {
    std::string first;
    std::string second;
};

// The name of the choice comes from the dialog, the detail from the job: an exact size reads like
// "800 × 600 · " and the anchor, a ratio shows the anchor alone, and with neither the anchor does
// not matter and the whole image is named.
CardText crop_card(const BatchDialog& d, const core::BatchJob& job) {
    const auto choices = crop_presets();
    CardText t;
    t.first = d.crop_choice < choices.size() ? choices[d.crop_choice].first : std::string(tr("Custom size"));
    const std::string anchor(anchor_label(job.anchor.x, job.anchor.y));
    if (const auto* size = std::get_if<core::BatchCrop::Size>(&job.crop.value)) {
        t.second = std::to_string(size->width) + " × " + std::to_string(size->height) + " · " + anchor;
    } else if (std::holds_alternative<core::BatchCrop::Ratio>(job.crop.value)) {
        t.second = anchor;
    } else {
        t.second = tr("Whole image");
    }
    return t;
}

// Leaves the second line empty in each mode, which is what allows card() to wrap a long first line
// onto it.
CardText resize_card(const BatchDialog& d) {
    switch (d.resize_mode) {
        case 1: return {tr_fmt("Fit within {} × {}", d.fit_width, d.fit_height), {}};
        case 2: {
            char text[32];
            // std::round takes halves away from zero, so 12.5 shows as "13%"; the format alone
            // would round it to the even 12.
            std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(std::round(d.percent)));
            return {text, {}};
        }
        case 3: return {tr_fmt("Width {}", d.resize_width), {}};
        default: return {std::string(tr("Keep size")), {}};
    }
}

// Shows the naming pattern, with "name" standing for the file's own: a JPEG with the suffix
// "_small" reads "JPEG · name_small".
CardText save_card(const BatchDialog& d) {
    CardText t;
    t.first = std::string(format_name(d.format)) + " · name" + d.suffix;
    t.second = d.out_dir ? d.out_dir->string() : std::string(tr("next to each file"));
    return t;
}

// One card; true when clicked.
bool card(std::string_view id, FrameContext& ctx, App& app, IconId icon, std::string_view title,
          const CardText& text, float width, bool live, const Palette& p, Response& out) {
    // A card that is not live claims the same space without sensing clicks, so the layout stays
    // put when a run starts.
    const Response r = kit::claim(id, ImVec2(width, kCardHeight), live ? kit::Sense::Click : kit::Sense::None);
    // The caller needs the rectangle, clicked or not, to place the editor beside its card.
    out = r;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 9.0f, p.card_bg);
    if (live && r.hovered) kit::fill(dl, r.min, r.max, 9.0f, p.row_hover);
    kit::stroke_inside(dl, r.min, r.max, 9.0f, p.panel_edge, 1.0f);
    const ImVec2 ic = r.min + ImVec2(20.0f, 20.0f);
    paint_icon(dl, app.caches.icons, ctx, icon, ic - ImVec2(8.0f, 8.0f), ic + ImVec2(8.0f, 8.0f),
               ctx.input().pixels_per_point, p.accent_text);
    kit::text_at(dl, kit_font(FontFamily::SansSemibold, 13.0f), r.min.x + 36.0f, ic.y, p.text, title);
    const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
    const float line_h = kit::text_height(small);
    const float max_w = width - 24.0f;
    // A lone first line too wide for the card ("Fit within 1920 × 1080" in
    // a longer language) wraps onto the free second line at the last blank
    // that lets the first part fit, never beside a "×" (a size stays whole).
    std::string_view first = text.first;
    std::string_view wrapped;
    if (text.second.empty() && text_width(small, first) > max_w) {
        constexpr std::string_view kTimes = "\u00D7";
        std::size_t cut = std::string_view::npos;
        // Later blanks overwrite earlier ones, so the last one that fits wins. In "Fit within 1920
        // × 1080" the blanks around "×" are passed over, which leaves "Fit within" above "1920 ×
        // 1080" if that much fits. A blank at the very start is skipped because it would leave the
        // first line empty.
        for (std::size_t blank = first.find(' '); blank != std::string_view::npos; blank = first.find(' ', blank + 1)) {
            const bool by_times = first.substr(blank + 1).starts_with(kTimes) || first.substr(0, blank).ends_with(kTimes);
            if (!by_times && blank > 0 && text_width(small, first.substr(0, blank)) <= max_w) cut = blank;
        }
        if (cut != std::string_view::npos) {
            wrapped = first.substr(cut + 1);
            first = first.substr(0, cut);
        }
    }
    if (!first.empty()) {
        kit::text_at(dl, small, r.min.x + 12.0f, r.min.y + 36.0f + line_h * 0.5f, p.text,
                     layout_text(small, first, max_w));
    }
    if (!wrapped.empty()) {
        kit::text_at(dl, small, r.min.x + 12.0f, r.min.y + 53.0f + line_h * 0.5f, p.text,
                     layout_text(small, wrapped, max_w));
    }
    if (!text.second.empty()) {
        kit::text_at(dl, small, r.min.x + 12.0f, r.min.y + 53.0f + line_h * 0.5f, p.text_muted,
                     layout_text(small, text.second, max_w));
    }
    return r.clicked;
}

// The list scrolls in a child window of the height that editor_popup worked out, so a short window
// shrinks the list and not the controls under it.
void crop_editor(BatchDialog& d, float list_height, const Palette& p) {
    const auto choices = crop_presets();
    ImGui::BeginChild("batch_crop_list", ImVec2(0.0f, list_height), false);
    // Runs one past the presets: the extra row is the custom size, and its index is what
    // batch_job_of and crop_card recognise as such.
    for (std::size_t i = 0; i <= choices.size(); ++i) {
        // The rows share one name, so the index has to make their identifiers distinct.
        ImGui::PushID(static_cast<int>(i));
        const std::string_view label = i < choices.size() ? std::string_view(choices[i].first) : tr("Custom size");
        if (labelled_row("crop_choice", label, {}, true, d.crop_choice == i, true, p).clicked) d.crop_choice = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (d.crop_choice >= choices.size()) {
        chip_number_field("batch_custom_w", "W", d.custom_width, 90.0f, 1, 16384, p);
        ImGui::SameLine();
        chip_number_field("batch_custom_h", "H", d.custom_height, 90.0f, 1, 16384, p);
    }
    text_line(RichText{tr("Anchor"), FontFamily::Proportional, 12.0f, p.text_secondary}, 0.0f);
    anchor_picker(d.anchor, 16.0f, p);
}

void resize_editor(BatchDialog& d, const Palette& p) {
    const std::array<std::string_view, 4> modes = {tr("Keep"), tr("Fit"), tr("Percent"), tr("Width")};
    // The first member tells whether a segment was chosen, the second which one. The position
    // becomes the mode number, so a new segment in the middle would change the meaning of the
    // numbers after it.
    const Choice mode = segmented_control("batch_resize_mode", modes, static_cast<std::size_t>(d.resize_mode), true, p);
    if (mode.first) d.resize_mode = static_cast<int>(mode.second);
    switch (d.resize_mode) {
        case 1:
            chip_number_field("batch_fit_w", "W", d.fit_width, 90.0f, 1, 16384, p);
            ImGui::SameLine();
            chip_number_field("batch_fit_h", "H", d.fit_height, 90.0f, 1, 16384, p);
            break;
        case 2: chip_number_field("batch_percent", "%", d.percent, 90.0f, 1.0f, 400.0f, p); break;
        case 3: chip_number_field("batch_width", "W", d.resize_width, 90.0f, 1, 16384, p); break;
        default: wrapped_label(tr("Images keep their size."), p); break;
    }
}

// Rebuilds the format from the controls on each frame it shows. The two quality values live in the
// dialog beside the format, so a change to PNG and back does not lose them.
void save_editor(BatchDialog& d, FrameContext& ctx, const Palette& p) {
    static constexpr std::array<std::string_view, 3> kFormats = {"PNG", "JPEG", "WebP"};
    std::size_t selected = d.format.as_jpeg() ? 1 : d.format.as_webp() ? 2 : 0;
    const Choice choice = segmented_control("batch_format", kFormats, selected, true, p);
    if (choice.first) selected = choice.second;
    // While this editor shows, the format follows its controls.
    if (selected == 1) {
        // The slider works on a float while the stored quality is a whole number, so the value is
        // rounded back on each frame; 84.6 is stored as 85.
        float q = static_cast<float>(d.jpeg_quality);
        slider_row("batch_jpeg_q", q, 1.0f, 100.0f, 200.0f, p);
        ImGui::SameLine();
        text_line(RichText{std::to_string(static_cast<int>(std::round(q))), FontFamily::Proportional, 12.0f, p.text},
                  0.0f);
        d.jpeg_quality = core::saturate_cast<std::uint8_t>(std::round(q));
        d.format = core::ExportFormat::jpeg(d.jpeg_quality);
    } else if (selected == 2) {
        slider_row("batch_webp_q", d.webp_quality, 0.0f, 100.0f, 200.0f, p);
        ImGui::SameLine();
        text_line(RichText{std::to_string(static_cast<int>(std::round(d.webp_quality))), FontFamily::Proportional,
                           12.0f, p.text},
                  0.0f);
        d.format = core::ExportFormat::webp(d.webp_quality, false);
    } else {
        d.format = core::ExportFormat::png();
    }
    text_line(RichText{tr("Suffix"), FontFamily::Proportional, 12.0f, p.text_secondary}, 0.0f);
    text_field("batch_suffix", d.suffix, 120.0f, {}, false, ctx, p);
    // Only warns. The text stays as typed, and the refusal comes when the run is started.
    if (auto problem = batch_suffix_problem(d.suffix)) wrapped_label(*problem, p);
    if (chip("batch_next_to", tr("Next to each file"), !d.out_dir.has_value(), false, p).clicked) d.out_dir.reset();
    ImGui::SameLine();
    // The folder is set once the picker answers, so this chip lights up then and not at the click;
    // a picker closed without a choice leaves the earlier target.
    if (chip("batch_choose_folder", tr("Choose folder…"), d.out_dir.has_value(), false, p).clicked) {
        start_picker(d, BatchDialog::Pick::OutDir);
    }
}

// Where the editor popup lies, kept in the storage of the dialog's body
// between frames: its own height, the crop list's, and the height of what
// the dialog draws below the cards.
struct EditorLayout {
    ImGuiID popup_height = ImHashStr("##editor_popup_h");
    ImGuiID list_height = ImHashStr("##editor_list_h");
    ImGuiID below_height = ImHashStr("##editor_below_h");
};

// The crop list has its full height where there is room and gives it up down to the minimum, below
// which the popup no longer shrinks.
constexpr float kCropListHeight = 220.0f;
constexpr float kCropListMin = 60.0f;
constexpr float kEditorGap = 6.0f;

// The popup editor of the card that opened it, 6 points below it, inside
// the dialog: the dialog makes room for it under the cards, so it covers
// neither the Run button nor anything beside the dialog. Where the window
// is too short for that room it opens above the card instead, over the
// dialog's head. The crop list gives up height to fit. Closes on Escape or
// a press outside both the popup and the card.
void editor_popup(BatchDialog& d, FrameContext& ctx, const Response& card_r, bool below, float room, bool escape,
                  const Palette& p) {
    // Fetched before the popup begins, while the dialog's body is still the current window. After
    // Begin the same call would return the popup's own storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const EditorLayout keys;
    const float content_left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Starts at the card's left edge, moved left where the popup would pass the right edge of the
    // content: with that edge at 548, a card at 400 gives 248. The left edge is applied last and
    // wins in a dialog narrower than the popup.
    const float x = std::max(std::min(card_r.min.x, content_right - kEditorWidth), content_left);
    const float last_list = storage->GetFloat(keys.list_height, kCropListHeight);
    // What the popup needs besides the list, taken from the last frame. A height of 380 with a
    // list of 220 leaves 160, so a room of 300 gives a list of 140. In the first frame no height
    // is known and the list takes its full height.
    const float rest = storage->GetFloat(keys.popup_height, 0.0f) - last_list;
    const float list_height = rest > 0.0f ? std::clamp(room - rest, kCropListMin, kCropListHeight) : kCropListHeight;
    // Above the card the pivot is the popup's bottom edge, so it grows upwards and keeps its gap
    // to the card whatever its height.
    ImGui::SetNextWindowPos(below ? ImVec2(x, card_r.max.y + kEditorGap) : ImVec2(x, card_r.min.y - kEditorGap),
                            ImGuiCond_Always, ImVec2(0.0f, below ? 0.0f : 1.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kEditorWidth, 0.0f), ImVec2(kEditorWidth, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, p.popup_elevation.stroke_width);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(to_imgui(p.popup_bg)));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(to_imgui(p.popup_elevation.stroke_color)));
    ImGui::Begin("##batch_editor", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav);
    // Begin has already read these. Taking them off here keeps the padding, rounding and colours
    // of the popup away from the widgets inside it.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Repeated on each frame, so that the popup stays above the dialog even after a press has
    // raised the dialog.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    paint_window_shadow(p.popup_elevation);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 8.0f));
    ImGui::PushItemWidth(284.0f);
    if (d.editor_section == 0) {
        crop_editor(d, list_height, p);
    } else if (d.editor_section == 1) {
        resize_editor(d, p);
    } else {
        save_editor(d, ctx, p);
    }
    ImGui::PopItemWidth();
    ImGui::PopStyleVar();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max = min + ImGui::GetWindowSize();
    // This frame's height (the window's own size follows a frame later).
    const ImGuiWindow* popup = ImGui::GetCurrentWindow();
    // Measured from the content just laid out, plus the padding at the top and bottom. It includes
    // the list at its present height, which is why the two are stored as a pair.
    const float height = popup->DC.CursorMaxPos.y + popup->WindowPadding.y - popup->DC.CursorStartPos.y +
                         popup->WindowPadding.y;
    ImGui::End();
    storage->SetFloat(keys.popup_height, height);
    // The other sections have no list and store 0, so subtracting the list from the popup's height
    // holds for them too.
    storage->SetFloat(keys.list_height, d.editor_section == 0 ? list_height : 0.0f);
    const ImVec2 m = ImGui::GetIO().MousePos;
    auto inside = [&](ImVec2 a, ImVec2 b) { return m.x >= a.x && m.x < b.x && m.y >= a.y && m.y < b.y; };
    // A press on the card that owns the popup does not count as outside, because cards() already
    // treats its click as a toggle, and closing here as well would work against that.
    const bool pressed_outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !inside(min, max) &&
                                 !inside(card_r.min, card_r.max);
    if (escape || pressed_outside) d.editor_open = false;
}

// Below the cards: the room the open editor takes in the dialog (its last
// height), when the window has that room; otherwise it opens above.
void editor_room(BatchDialog& d, FrameContext& ctx, const Response& card_r, bool escape, const Palette& p) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const EditorLayout keys;
    const float popup_h = storage->GetFloat(keys.popup_height, 0.0f);
    const float list_h = storage->GetFloat(keys.list_height, 0.0f);
    // The popup at its full height, and the room for it below the card and above.
    const float full = popup_h - list_h + (d.editor_section == 0 ? kCropListHeight : 0.0f);
    // Below the popup its shadow's reach is kept clear too.
    const Elevation& e = p.popup_elevation;
    // How far the shadow reaches below the popup: an offset of 8, a blur of 24 and a spread of 0
    // give 20. The bound at zero covers a shadow that ends above the popup's edge.
    const float shadow = std::max(0.0f, static_cast<float>(e.shadow_offset_y) + e.shadow_blur * 0.5f + e.shadow_spread);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // What is left under the card once the gap, the shadow, the buttons under the cards and a
    // margin of 8 to the window's edge are taken off.
    const float room_below = ctx.input().height - 8.0f - (card_r.max.y + kEditorGap) - shadow - spacing -
                             storage->GetFloat(keys.below_height, 0.0f);
    const float room_above = card_r.min.y - kEditorGap - (ImGui::GetWindowPos().y + 8.0f);
    // Below is preferred even when the popup does not fit in full, as long as above offers no more
    // room; the crop list then makes up the difference.
    const bool below = full <= room_below || room_below >= room_above;
    if (below && popup_h > 0.0f) {
        // The toolkit has already put its item spacing under the cards, so that much is taken off:
        // the reserved space ends where the popup's shadow does. Opening above reserves nothing.
        ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, kEditorGap + popup_h + shadow - spacing)));
    }
    editor_popup(d, ctx, card_r, below, below ? room_below : room_above, escape, p);
}

// The cards of a running or finished batch, at 60 % opacity: every colour
// they paint, since they are drawn past the toolkit's style alpha.
Palette resting_cards_palette(const Palette& p) {
    constexpr float kResting = 0.6f;
    Palette d = faded_palette(p, kResting);
    // Scaled from the original palette and not from the faded copy, so the factor is applied to
    // these two exactly once.
    d.card_bg = scale_colour(p.card_bg, kResting);
    d.panel_edge = scale_colour(p.panel_edge, kResting);
    return d;
}

// Draws the row and handles its clicks, then the editor under it. The texts come from the job made
// at the start of the frame, so a change in the editor shows on its card in the next frame.
void cards(App& app, FrameContext& ctx, BatchDialog& d, const core::BatchJob& job, bool live, bool escape,
           const Palette& palette) {
    const Palette p = live ? palette : resting_cards_palette(palette);
    // The 48 are the two gaps between the cards: an arrow area of 16 with a spacing of 4 on each
    // side, 24 each. A width of 530 gives cards of 160, rounded down so that the row cannot
    // overflow.
    const float w = std::floor((ImGui::GetContentRegionAvail().x - 48.0f) / 3.0f);
    const std::array<IconId, 3> icons = {IconId::Crop, IconId::Resize, IconId::Export};
    const std::array<std::string_view, 3> titles = {tr("Crop"), tr("Resize"), tr("Save as")};
    const std::array<CardText, 3> texts = {crop_card(d, job), resize_card(d), save_card(d)};
    std::array<Response, 3> rects;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            ImGui::SameLine();
            const Response gap = kit::claim({}, ImVec2(16.0f, kCardHeight), kit::Sense::None);
            const ImVec2 c = kit::centre(gap);
            paint_icon(ImGui::GetWindowDrawList(), app.caches.icons, ctx, IconId::ChevRight, c - ImVec2(7.0f, 7.0f),
                       c + ImVec2(7.0f, 7.0f), ctx.input().pixels_per_point, p.text_muted);
            ImGui::SameLine();
        }
        const std::string id = "batch_card_" + std::to_string(i);
        if (card(id, ctx, app, icons[static_cast<std::size_t>(i)], titles[static_cast<std::size_t>(i)],
                 texts[static_cast<std::size_t>(i)], w, live, p, rects[static_cast<std::size_t>(i)])) {
            // A click on the card whose editor is open closes it; a click on another card switches
            // the editor to that one without closing it first.
            if (d.editor_open && d.editor_section == i) {
                d.editor_open = false;
            } else {
                d.editor_open = true;
                d.editor_section = i;
            }
        }
    }
    ImGui::PopStyleVar();
    // Starting a run freezes the job, so an editor still open goes away with it.
    if (!live) d.editor_open = false;
    if (d.editor_open) editor_room(d, ctx, rects[static_cast<std::size_t>(d.editor_section)], escape, palette);
}

// Needs a run to exist, finished or not; the caller checks that. The counts are read once, so that
// the text, the bar and the line below it show the same numbers while the worker goes on counting.
void progress_block(App& app, FrameContext& ctx, BatchDialog& d, const Palette& p) {
    core::BatchProgress& progress = *d.run.get();
    const std::uint64_t done = progress.done.load();
    const std::uint64_t failed = progress.failed.load();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    text_line(RichText{batch_run_heading(progress, d.total), FontFamily::SansSemibold, 13.0f, p.text}, 0.0f);
    const std::string count = std::to_string(done + failed) + " / " + std::to_string(d.total);
    const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
    ImGui::SameLine(left + avail - text_width(small, count));
    text_line(RichText{count, FontFamily::Proportional, 12.0f, p.text_secondary}, 0.0f);
    const Response bar = kit::claim({}, ImVec2(avail, 6.0f), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, bar.min, bar.max, 3.0f, p.well_fill);
    // Failed files fill the bar as well, since they are dealt with. A run with no files shows a
    // full bar instead of dividing by zero.
    const double fraction = d.total == 0 ? 1.0 : static_cast<double>(done + failed) / static_cast<double>(d.total);
    const float fill_w = avail * static_cast<float>(std::min(fraction, 1.0));
    if (fill_w > 0.0f) kit::fill(dl, bar.min, ImVec2(bar.min.x + fill_w, bar.max.y), 3.0f, p.accent);
    const auto processors = static_cast<std::uint64_t>(std::max(tbb::info::default_concurrency(), 1));
    wrapped_label(tr_fmt("{} done · {} failed · {} at a time", done, failed, batch_parallelism(d.total, processors)),
                  p);
    std::vector<std::string> first_errors;
    {
        // The worker adds errors under the same lock, so the first three are copied out and drawn
        // after it is released. Painting under the lock would hold the worker up.
        std::lock_guard lock(progress.errors_mutex);
        for (std::size_t i = 0; i < std::min<std::size_t>(progress.errors.size(), 3); ++i) {
            first_errors.push_back(progress.errors[i]);
        }
    }
    for (const std::string& e : first_errors) warning_box(app.caches.icons, ctx, e, p);
}

// The danger pill of a running batch.
bool stop_button(float right, const Palette& p) {
    const KitFont font = kit_font(FontFamily::SansMedium, 13.0f);
    const std::string_view label = tr("Stop");
    // The label plus 12 on each side. The width has to be known first, because the pill is placed
    // from its right edge.
    const float w = text_width(font, label) + 24.0f;
    ImGui::SetCursorScreenPos(ImVec2(right - w, ImGui::GetCursorScreenPos().y));
    const Response r = kit::claim("batch_stop", ImVec2(w, 28.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 6.0f, r.hovered ? scale_colour(p.danger_soft, 1.6f) : p.danger_soft);
    kit::stroke_inside(dl, r.min, r.max, 6.0f, scale_colour(p.danger, 0.5f), 1.0f);
    kit::text_at(dl, font, r.min.x + 12.0f, kit::centre(r).y, p.danger, label);
    return r.clicked;
}

// Only notes what was clicked; visit_batch_dialog acts on it once the window is closed. A running
// batch offers Stop alone, so the dialog cannot be closed from here while files are being written.
void buttons(BatchDialog& d, RunState state, const Palette& p, BatchRequests& req) {
    if (state == RunState::Running) {
        req.stop |= stop_button(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x, p);
        return;
    }
    RightButtons row(p);
    if (state == RunState::Idle) {
        // Disabled while the list is empty.
        req.run |= row.pill("batch_run", tr("Run"), {}, !d.files.empty(), true);
        req.close |= row.pill("batch_cancel", tr("Cancel"), {}, true, false);
    } else {
        req.close |= row.pill("batch_done", tr("Done"), {}, true, true);
        req.show_folder |= row.pill("batch_show", tr("Show in folder"), {}, true, false);
    }
}

// The folder named is that of the first file in the sorted list, also when the others come from
// elsewhere.
std::string subtitle_of(const BatchDialog& d) {
    if (d.files.empty()) return std::string(tr("Crop, resize and save many images at once"));
    const std::string folder = d.files.front().parent_path().string();
    if (d.files.size() == 1) return tr_fmt("1 image in {}", folder);
    return tr_fmt("{} images in {}", d.files.size(), folder);
}

std::vector<fs::path> dropped_images(const FrameInput& input) {
    std::vector<fs::path> files;
    for (const DroppedItem& item : input.dropped) {
        const fs::path path(item.path);
        std::error_code ec;
        // Looks at the entry itself and does not follow links, so a link to a folder is not
        // expanded here but goes through the check for supported files. A folder that cannot be
        // listed adds nothing.
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            if (auto listed = core::collect_folder_images(path)) files.insert(files.end(), listed->begin(), listed->end());
        } else if (core::is_supported_input(path)) {
            files.push_back(path);
        }
    }
    return files;
}

// The list of a running batch is the run's own. Images dropped on a
// finished one start a new list, ready to run with the same job. True when
// the list changed, after this frame's drawing.
bool take_drops(BatchDialog& d, const FrameInput& input) {
    if (input.dropped.empty() || d.run.running()) return false;
    std::vector<fs::path> files = dropped_images(input);
    // A drop without usable images changes nothing, so a finished run keeps its result on screen.
    if (files.empty()) return false;
    if (d.run) {
        // An empty run puts the dialog back into its idle state. The old files go too, or the next
        // run would process them a second time.
        d.run = BatchRun();
        d.total = 0;
        d.files.clear();
    }
    d.files.insert(d.files.end(), files.begin(), files.end());
    return true;
}

}  // namespace

// Draws first and acts afterwards: clicks are gathered in the requests and carried out after the
// window has ended, so the state that the widgets read does not change halfway through a frame.
bool visit_batch_dialog(App& app, FrameContext& ctx, BatchDialog& d, const Palette& p, const DialogKeys& keys) {
    BatchRequests req;
    take_picker_answer(d, req);
    const RunState state = run_state(d);
    const core::BatchJob job = batch_job_of(d);

    DialogWindow window{"batch", 560.0f, std::string(tr("Batch process")), subtitle_of(d), IconId::Batch};
    begin_dialog_window(app, ctx, window, p);
    // Kept because the button row may make another window current, while the height stored below
    // has to go into the storage where editor_room looks for it.
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    if (d.files.empty() && state == RunState::Idle) {
        drop_zone(d, p);
    } else if (state == RunState::Idle) {
        file_buttons(d, p);
    }
    cards(app, ctx, d, job, state == RunState::Idle, keys.escape, p);
    const float below_top = ImGui::GetCursorScreenPos().y;
    if (d.run) progress_block(app, ctx, d, p);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    buttons(d, state, p, req);
    const ImGuiWindow* dialog = ImGui::GetCurrentWindow();
    // The space from the end of the cards, and of any room made for the editor, down to the bottom
    // of the dialog. editor_room subtracts it in the next frame to keep the buttons in view.
    body->StateStorage.SetFloat(EditorLayout().below_height,
                                dialog->DC.CursorMaxPos.y + dialog->WindowPadding.y - below_top);
    end_dialog_window();
    // The worker changes its counters without waking the interface, so the dialog asks for a new
    // frame ten times a second while it runs. An open picker is polled in the same way.
    if (state == RunState::Running) ctx.request_repaint_after(std::chrono::milliseconds(100));
    if (d.picker) ctx.request_repaint_after(std::chrono::milliseconds(100));

    if (!req.status.empty()) set_status(app.status, req.status);
    // Raises the flag and returns; waiting here would freeze the interface. The dialog stays and
    // follows the run until the files already begun are through.
    if (req.stop && d.run) d.run.get()->cancel.store(true);
    if (req.show_folder) {
        // The chosen output folder, or else the folder of the first file, where its result was
        // saved next to it.
        std::optional<fs::path> target = d.out_dir;
        if (!target && !d.files.empty()) target = d.files.front().parent_path();
        if (target) open_folder(app, *target);
    }
    if (req.run && state == RunState::Idle && !d.files.empty()) start_batch_run(app, d);
    // An idle window would show the new list only at its next input.
    if (take_drops(d, ctx.input())) ctx.request_repaint();
    tidy_batch_files(d.files);

    if (keys.escape) {
        // During a run Escape acts like Stop and keeps the dialog open, so that the result can
        // still be read; a further Escape after the end closes it.
        if (state == RunState::Running) {
            d.run.get()->cancel.store(true);
        } else {
            // Escape with the editor open closes it, and in Idle and
            // Finished the dialog with it.
            return false;
        }
    }
    return !req.close;
}

}  // namespace kestro
