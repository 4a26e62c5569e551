// Export: the flattened image as PNG, JPEG or WebP, or the layers as PSD,
// optionally scaled, with a live size estimate; Copy puts the flattened
// result on the clipboard.

#include "app/dialogs/export.hpp"

#include <imgui.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <new>
#include <string>

#include "app/app.hpp"
#include "app/commands/clipboard.hpp"
#include "app/dialogs/export_estimate.hpp"
#include "app/dialogs/host.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "core/formats/psd_write.hpp"
#include "core/numeric.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {
namespace {

// Shows the export choices with a size estimate, and writes the file or copies the picture. Each
// frame visit_export_dialog works out the output size, the limits and an estimate key from the
// choices and the document, asks the estimator for a new estimate when the key is new, draws the
// body and then acts on the buttons and keys. Saving spans several frames: start_save_dialog opens
// the native dialog, later frames poll it, and finish_save writes through export_to_path. While
// that dialog is open, the controls are disabled.
constexpr std::array<std::string_view, 4> kFormatLabels = {"PNG", "JPEG", "WebP", "PSD"};
constexpr std::array<std::string_view, 4> kScaleLabels = {"50%", "75%", "100%", "200%"};
// Runs parallel to kScaleLabels: the index of the chosen segment picks the percentage here, so
// both arrays must keep the same order.
constexpr std::array<float, 4> kScales = {50.0f, 75.0f, 100.0f, 200.0f};
constexpr auto kEstimatePoll = std::chrono::milliseconds(80);

// Rounds to the nearest pixel and never returns 0: 1001 at 50% is 500.5 and gives 501.
std::uint32_t scaled_side(std::uint32_t side, float scale) {
    const float v = std::round(static_cast<float>(side) * scale / 100.0f);
    return std::max<std::uint32_t>(core::saturate_cast<std::uint32_t>(v), 1);
}

std::string_view description(ExportChoice choice) {
    switch (choice) {
        case ExportChoice::Png: return tr("Lossless, keeps transparency.");
        case ExportChoice::Jpeg: return tr("Smallest. No transparency.");
        case ExportChoice::Webp: return tr("Smaller than PNG and keeps transparency.");
        case ExportChoice::Psd: return tr("Keeps every layer.");
    }
    return {};
}

// The quality as a slider with a number field; the field wins when both
// changed.
void quality_row(ExportDialog& d, const Palette& p) {
    const bool jpeg = d.format == ExportChoice::Jpeg;
    // Slider and number field both start from the stored quality, the field from its rounded
    // value.
    float value = jpeg ? static_cast<float>(d.jpeg_quality) : d.webp_quality;
    std::uint32_t typed = core::saturate_cast<std::uint32_t>(std::round(value));
    begin_dialog_row(tr("Quality"), p);
    const bool slid = slider_row("export_quality", value, 1.0f, 100.0f, 200.0f, p).changed;
    ImGui::SameLine();
    const bool entered = chip_number_field("export_quality_n", "", typed, 46.0f, 1, 100, p).changed;
    end_dialog_row();
    // Leaving early keeps a fractional WebP quality intact: a stored 82.4 appears as 82 in the
    // field but is not rounded until one of the two is changed.
    if (!entered && !slid) return;
    const float chosen = entered ? static_cast<float>(typed) : std::round(value);
    if (jpeg) {
        // The clamp guards the narrowing to eight bits; the range 1 to 100 comes from the two
        // controls.
        d.jpeg_quality = static_cast<std::uint8_t>(std::clamp(core::saturate_cast<std::int32_t>(chosen), 0, 255));
    } else {
        d.webp_quality = chosen;
    }
}

// The size, the estimate and the limit were worked out before the body ran, so a choice made here
// reaches the readout and the buttons on the next frame.
void export_body(App& app, FrameContext& ctx, ExportDialog& d, ExportSize size, std::string_view estimate,
                 bool limited, const Palette& p, bool& copy, bool& save, bool& cancel) {
    // The save answer is written with the choices made before asking: they
    // stay as they are while the native dialog is open.
    const bool asking = d.save_dialog != nullptr;
    ImGui::BeginDisabled(asking);
    begin_dialog_row(tr("Format"), p);
    // The segment index is cast to and from ExportChoice, so kFormatLabels must follow the order
    // of the enum.
    const Choice format = segmented_control("export_format", kFormatLabels, static_cast<std::size_t>(d.format), false, p);
    if (format.first) d.format = static_cast<ExportChoice>(format.second);
    end_dialog_row();

    begin_dialog_row({}, p);
    wrapped_label(description(d.format), p);
    end_dialog_row();

    // Hiding the row does not reset the quality; it is back unchanged when a lossy format is
    // chosen again.
    if (d.format == ExportChoice::Jpeg || (d.format == ExportChoice::Webp && !d.lossless)) quality_row(d, p);
    if (d.format == ExportChoice::Webp) {
        begin_dialog_row(tr("Lossless"), p);
        toggle_switch("export_lossless", d.lossless, app.window.switch_travel, ctx, p);
        end_dialog_row();
    }

    begin_dialog_row(tr("Scale"), p);
    // One past the last index stands for no selected segment, for a scale that matches none of the
    // presets.
    std::size_t selected = kScales.size();
    for (std::size_t i = 0; i < kScales.size(); ++i) {
        if (std::fabs(kScales[i] - d.scale) < 0.01f) {
            selected = i;
            break;
        }
    }
    const Choice scale = segmented_control("export_scale", kScaleLabels, selected, false, p);
    if (scale.first) d.scale = kScales[scale.second];
    end_dialog_row();

    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    const std::string output = std::to_string(size.width) + " × " + std::to_string(size.height);
    const std::array<ReadoutCell, 2> cells = {ReadoutCell{tr("Output"), output, false},
                                              ReadoutCell{tr("Estimated size"), estimate, true}};
    readout_card(cells, p);
    if (limited) {
        const std::uint32_t limit = core::export_side_limit(export_format_of(d)).value_or(0);
        const std::string ext = d.format == ExportChoice::Jpeg ? "JPG" : "WEBP";
        warning_box(app.caches.icons, ctx, tr_fmt("{} files are limited to {} × {} px — export as PNG.", ext, limit, limit),
                    p);
    }

    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // The disabled scope is closed and opened again so that begin_dialog_buttons runs outside it;
    // each BeginDisabled needs its own EndDisabled.
    ImGui::EndDisabled();
    begin_dialog_buttons();
    ImGui::BeginDisabled(asking);
    const Response copy_button = icon_button("export_copy", app.caches.icons, ctx, IconId::Copy, 34.0f, 28.0f, 18.0f,
                                             !limited, false, p);
    shortcut_tooltip(copy_button, tr("Copy to clipboard"), {}, p, ctx);
    copy = copy_button.clicked;
    ImGui::SameLine();
    RightButtons buttons(p);
    save = buttons.pill("export_save", tr("Save…"), "Enter", !limited, true);
    cancel = buttons.pill("export_cancel", tr("Cancel"), {}, true, false);
    ImGui::EndDisabled();
}

// Only opens the native dialog and keeps its handle in the dialog state; the answer is picked up
// by visit_export_dialog in a later frame.
void start_save_dialog(App& app, ExportDialog& d) {
    const std::string ext(export_extension(d.format));
    FileDialogRequest request;
    request.kind = FileDialogKind::save_file;
    std::string filter_name = ext;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : filter_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    request.filters = {{filter_name, {ext}}};
    request.file_stem = app.session.document_name;
    request.save_extension = ext;
    if (app.dialogs.last_export_dir && !app.dialogs.last_export_dir->empty()) {
        request.start_folder = *app.dialogs.last_export_dir;
    }
    d.save_dialog = start_file_dialog(std::move(request));
}

// True once the export was written.
bool finish_save(App& app, const ExportDialog& d, const std::filesystem::path& path) {
    // A failure goes to the status line, and the false return keeps the export dialog open for
    // another try.
    if (auto st = export_to_path(app.session.document, d, path); !st) {
        set_status_error(app.status, tr_fmt("Export failed: {}", st.error().display()));
        return false;
    }
    const std::filesystem::path parent = path.parent_path();
    // A path without a folder part clears the remembered folder instead of storing an empty one.
    app.dialogs.last_export_dir = parent.empty() ? std::nullopt : std::optional(parent);
    set_status_success(app.status, tr_fmt("Exported {}", path.string()));
    return true;
}

// Runs `make`; an image too large to allocate becomes the error it reports.
template <class Make>
core::Status without_throwing(Make&& make) {
    // Only running out of memory becomes a status; other exceptions pass through to the caller.
    try {
        make();
        return {};
    } catch (const core::ImageAllocError& e) {
        return core::ChainedError(e.what());
    } catch (const std::bad_alloc&) {
        return core::ChainedError("out of memory");
    }
}

}  // namespace

std::string_view export_extension(ExportChoice choice) {
    switch (choice) {
        case ExportChoice::Png: return "png";
        case ExportChoice::Jpeg: return "jpg";
        case ExportChoice::Webp: return "webp";
        case ExportChoice::Psd: return "psd";
    }
    return "png";
}

// PSD falls through to the PNG format, so callers for which the difference matters must test
// d.format themselves.
core::ExportFormat export_format_of(const ExportDialog& d) {
    switch (d.format) {
        case ExportChoice::Jpeg: return core::ExportFormat::jpeg(d.jpeg_quality);
        case ExportChoice::Webp: return core::ExportFormat::webp(d.webp_quality, d.lossless);
        case ExportChoice::Png:
        case ExportChoice::Psd: break;
    }
    return core::ExportFormat::png();
}

// The sides are rounded separately, so the proportions can shift slightly: 1001 × 333 at 50% gives
// 501 × 167.
ExportSize export_output_size(std::uint32_t width, std::uint32_t height, float scale) {
    return ExportSize{scaled_side(width, scale), scaled_side(height, scale)};
}

// Leaves PSD out: its size check sits in estimate_refused and, for the write itself, in
// export_to_path.
bool export_limit_exceeded(const ExportDialog& d, ExportSize size) {
    if (d.format == ExportChoice::Psd) return false;
    return !core::check_export_size(export_format_of(d), size.width, size.height);
}

bool estimate_refused(const ExportDialog& d, ExportSize size) {
    return export_limit_exceeded(d, size) ||
           (d.format == ExportChoice::Psd && !core::check_psd_size(size.width, size.height));
}

// Holds what the estimate depends on: format with its settings, output size and document
// fingerprint. The true or false part tells PSD from PNG, which share one export format here.
std::string estimate_key(const ExportDialog& d, ExportSize size, std::uint64_t fingerprint) {
    return core::debug_export_format(export_format_of(d)) + "|" + (d.format == ExportChoice::Psd ? "true" : "false") +
           "|" + std::to_string(size.width) + "x" + std::to_string(size.height) + "|" + std::to_string(fingerprint);
}

// A dash means the size is refused or the estimate failed; an ellipsis means no result for this
// key yet. A result for an older key is not shown.
std::string estimate_text(const ExportDialog& d, bool refused, std::string_view key) {
    if (refused) return "—";
    if (d.last_estimate && d.last_estimate->key == key) {
        return d.last_estimate->bytes ? "≈ " + format_estimate(*d.last_estimate->bytes) : "—";
    }
    return "…";
}

// Works out and checks the size itself, before any copying or writing, so it does not rely on the
// state of the buttons.
core::Status export_to_path(const core::Document& doc, const ExportDialog& d, const std::filesystem::path& path) {
    const ExportSize size = export_output_size(doc.width, doc.height, d.scale);
    if (d.format == ExportChoice::Psd) {
        if (auto st = core::check_psd_size(size.width, size.height); !st) return st;
        // Resizing changes the layers, so it is done on a clone and the open document keeps its
        // size.
        core::Document copy = core::clone_document(doc);
        if (size.width != copy.width || size.height != copy.height) {
            auto resized = without_throwing([&] { core::resize_document(copy, size.width, size.height); });
            if (!resized) return resized;
        }
        return core::save_psd(copy, path);
    }
    const core::ExportFormat format = export_format_of(d);
    if (auto st = core::check_export_size(format, size.width, size.height); !st) return st;
    // The canvas is composited (and scaled) into the file a band at a time.
    return core::save_document_encoded(path, doc, format, size.width, size.height);
}

// Returns whether the dialog stays open; Escape, Cancel and a finished save close it.
bool visit_export_dialog(App& app, FrameContext& ctx, ExportDialog& d, const Palette& p, const DialogKeys& keys) {
    // Read before the body draws: a field that Enter leaves still owns it.
    const bool typing = kit_text_field_focused() || app.tools.text_edit.layer.has_value();
    const core::Document& doc = app.session.document;
    const ExportSize size = export_output_size(doc.width, doc.height, d.scale);
    const bool limited = export_limit_exceeded(d, size);
    const bool refused = estimate_refused(d, size);
    const std::uint64_t fingerprint = doc_fingerprint(doc);
    const std::string key = estimate_key(d, size, fingerprint);

    if (!d.estimator) d.estimator = std::make_shared<ExportEstimator>();
    // Taken before the comparison below, so a result that has just arrived counts in this frame;
    // one for outdated choices is stored too but fails the key test.
    if (auto result = d.estimator->take_result()) d.last_estimate = std::move(result);
    const bool current = d.last_estimate && d.last_estimate->key == key;
    // Comparing with requested_key keeps a running estimate from being requested again, with a new
    // clone, on each frame. A failed estimate carries its key as well and is therefore not
    // repeated.
    if (!current && !refused && d.requested_key != key) {
        d.estimator->request(EstimateRequest{key, core::clone_document(doc), export_format_of(d),
                                             d.format == ExportChoice::Psd, size.width, size.height});
        d.requested_key = key;
    }
    // Keeps frames coming while the worker runs, so the result is picked up without any input from
    // the user.
    if (d.estimator->busy()) ctx.request_repaint_after(kEstimatePoll);

    DialogWindow window{"export", 440.0f, std::string(tr("Export")),
                        tr_fmt("{}.{} · all visible layers", app.session.document_name,
                               std::string(export_extension(d.format))),
                        IconId::Export};
    window.row_labels = {tr("Format"), tr("Quality"), tr("Lossless"), tr("Scale")};
    bool copy = false, save = false, cancel = false;
    begin_dialog_window(app, ctx, window, p);
    export_body(app, ctx, d, size, estimate_text(d, refused, key), limited, p, copy, save, cancel);
    end_dialog_window();

    // The native save dialog lies above: the keys and buttons are its.
    if (d.save_dialog) {
        const auto answer = d.save_dialog->poll();
        if (!answer) {
            ctx.request_repaint_after(std::chrono::milliseconds(100));
            return true;
        }
        // Dropped before the answer is used, so the controls are enabled again if the dialog stays
        // open.
        d.save_dialog.reset();
        // An empty answer keeps the dialog open and, through the short circuit, keeps front() from
        // being called on an empty list. Otherwise the dialog closes only if the file was written.
        return answer->empty() || !finish_save(app, d, answer->front());
    }
    if (keys.escape || cancel) return false;
    // Enter counts as Save only when no text is being edited, and never for a size over the limit.
    if (keys.enter && !typing && !limited) save = true;
    // The size may have changed in the body.
    const ExportSize now = export_output_size(doc.width, doc.height, d.scale);
    // Checked again because the format or scale chosen in the body may have put the output over
    // the limit after the buttons were drawn.
    if (export_limit_exceeded(d, now)) return true;
    // Copies the whole canvas at the output size and leaves the dialog open.
    if (copy) copy_composite(app, core::PixelRect{0, 0, doc.width, doc.height}, now.width, now.height);
    if (save) start_save_dialog(app, d);
    return true;
}

}  // namespace kestro
