// Image size: scales every layer, the canvas and the layer positions to a
// size entered in pixels or percent.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/app.hpp"
#include "app/dialogs/image_size.hpp"
#include "app/dialogs/host.hpp"
#include "app/commands/edit.hpp"
#include "app/i18n.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "core/numeric.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {

// Keeps an edited size in pixels in the dialog state and derives the rest from it on each frame:
// the percent fields, the selected preset and the pixel share. An edit to a field, in either unit,
// ends up as a pixel side limited to 1 through kMaxDialogSide, and with the aspect kept it
// recomputes the other side. Drawing changes only the dialog state. The document is touched once,
// after the window has been closed off, when Apply was clicked.
std::uint32_t dialog_side(double value) {
    // Percent input and a kept aspect can ask for far more than the fields
    // take; the size stays within what they could have been given.
    const auto side = core::saturate_cast<std::uint32_t>(std::round(value));
    return std::clamp<std::uint32_t>(side, 1, kMaxDialogSide);
}

// A reference of 0 counts as 1, so the division is always defined. The result is a whole percent
// and loses detail: 333 of 1000 gives 33, which converts back to 330.
std::uint32_t percent_of(std::uint32_t side, std::uint32_t reference) {
    const float ref = static_cast<float>(std::max<std::uint32_t>(reference, 1));
    return core::saturate_cast<std::uint32_t>(std::round(static_cast<float>(side) / ref * 100.0f));
}

// The smallest result is 1: 25 % of a side of 1 rounds to 0 and is raised by dialog_side.
std::uint32_t side_at_percent(std::uint32_t reference, float percent) {
    return dialog_side(std::round(static_cast<float>(reference) * percent / 100.0f));
}

// The aspect is width over height, so a width of 1920 at 1.5 gives a height of 1280. The edited
// side stays as entered even where the derived one is clamped.
void width_edited(ResizeDialog& d) {
    if (d.keep_aspect) d.height = dialog_side(std::round(static_cast<float>(d.width) / d.aspect));
}

void height_edited(ResizeDialog& d) {
    if (d.keep_aspect) d.width = dialog_side(std::round(static_cast<float>(d.height) * d.aspect));
}

void width_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width) {
    d.width = side_at_percent(canvas_width, static_cast<float>(percent));
    width_edited(d);
}

void height_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_height) {
    d.height = side_at_percent(canvas_height, static_cast<float>(percent));
    height_edited(d);
}

// Compares resulting pixel sizes instead of remembering a click, so a matching size typed by hand
// selects the preset too. On a tiny canvas several presets can give the same size; the first one
// wins.
std::optional<std::size_t> resize_preset_index(const ResizeDialog& d, std::uint32_t canvas_width,
                                               std::uint32_t canvas_height) {
    for (std::size_t i = 0; i < std::size(kResizePresets); ++i) {
        const auto p = static_cast<float>(kResizePresets[i]);
        if (side_at_percent(canvas_width, p) == d.width && side_at_percent(canvas_height, p) == d.height) return i;
    }
    return std::nullopt;
}

// Scales each side from the canvas on its own, whatever keep_aspect says, so that
// resize_preset_index finds the same size again. A 3 × 100 canvas at 50 % gives 2 × 50; deriving
// the height from the rounded width at an aspect of 0.03 would give 67.
void apply_resize_preset(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width,
                         std::uint32_t canvas_height) {
    d.width = side_at_percent(canvas_width, static_cast<float>(percent));
    d.height = side_at_percent(canvas_height, static_cast<float>(percent));
}

// Counts area, not side length: halving both sides gives 25. The products are formed in double
// because two large sides would overflow 32 bits, and the floor of 1 avoids dividing by zero for
// an empty canvas.
std::uint64_t pixel_share_percent(const ResizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height) {
    const double now = std::max(static_cast<double>(canvas_width) * canvas_height, 1.0);
    return core::saturate_cast<std::uint64_t>(std::round(100.0 * d.width * d.height / now));
}

namespace {

void resize_body(App& app, FrameContext& ctx, ResizeDialog& d, std::uint32_t W, std::uint32_t H, const Palette& p,
                 bool& apply, bool& cancel) {
    begin_dialog_row(tr("Size"), p);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    if (d.unit == ResizeDialog::Unit::Pixels) {
        if (chip_number_field("resize_w", "W", d.width, 84.0f, 1, kMaxDialogSide, p).changed) width_edited(d);
    } else {
        // Recomputed from the pixel width on each frame and written back only on a change. An
        // untouched 333 of 1000 therefore shows 33 but stays 333.
        std::uint32_t percent = percent_of(d.width, W);
        if (chip_number_field("resize_wp", "W", percent, 84.0f, 1, 1000, p).changed) {
            width_percent_edited(d, percent, W);
        }
    }
    ImGui::SameLine();
    const Response link = icon_button("resize_link", app.caches.icons, ctx, IconId::Link, 30.0f, 26.0f, 18.0f, true,
                                      d.keep_aspect, p);
    shortcut_tooltip(link, tr("Keep aspect ratio"), {}, p, ctx);
    // Turning this on leaves both sides as they are; the aspect takes effect at the next field
    // edit.
    if (link.clicked) d.keep_aspect = !d.keep_aspect;
    ImGui::SameLine();
    if (d.unit == ResizeDialog::Unit::Pixels) {
        if (chip_number_field("resize_h", "H", d.height, 84.0f, 1, kMaxDialogSide, p).changed) height_edited(d);
    } else {
        std::uint32_t percent = percent_of(d.height, H);
        if (chip_number_field("resize_hp", "H", percent, 84.0f, 1, 1000, p).changed) {
            height_percent_edited(d, percent, H);
        }
    }
    ImGui::PopStyleVar();
    end_dialog_row();

    begin_dialog_row(tr("Unit"), p);
    static constexpr std::array<std::string_view, 2> kUnits = {"px", "%"};
    const Choice unit = segmented_control("resize_unit", kUnits, static_cast<std::size_t>(d.unit), false, p);
    // Only the form of the fields changes; the stored size stays in pixels, so switching units
    // loses nothing.
    if (unit.first) d.unit = unit.second == 1 ? ResizeDialog::Unit::Percent : ResizeDialog::Unit::Pixels;
    end_dialog_row();

    begin_dialog_row({}, p);
    // Must keep the order and length of kResizePresets, since the clicked segment's index is used
    // to look up the percent there.
    static constexpr std::array<std::string_view, 4> kPresetLabels = {"25%", "50%", "75%", "200%"};
    // Without a match the index is 4, one past the last segment, so none is shown as selected.
    const std::size_t selected = resize_preset_index(d, W, H).value_or(kPresetLabels.size());
    const Choice preset = segmented_control("resize_presets", kPresetLabels, selected, false, p);
    if (preset.first) apply_resize_preset(d, kResizePresets[preset.second], W, H);
    end_dialog_row();

    const std::string size = std::to_string(d.width) + " × " + std::to_string(d.height);
    const std::string share = std::to_string(pixel_share_percent(d, W, H)) + "%";
    const std::array<ReadoutCell, 2> cells = {ReadoutCell{tr("New size"), size, false},
                                              ReadoutCell{tr("Pixels"), share, true}};
    readout_card(cells, p);

    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    RightButtons buttons(p);
    // RightButtons places from the right edge leftwards, so Apply, asked for first, ends up to the
    // right of Cancel. It is enabled once either side differs from the document's.
    apply = buttons.pill("resize_apply", tr("Apply"), {}, d.width != W || d.height != H, true);
    cancel = buttons.pill("resize_cancel", tr("Cancel"), {}, true, false);
}

}  // namespace

bool visit_resize_dialog(App& app, FrameContext& ctx, ResizeDialog& d, const Palette& p, const DialogKeys& keys) {
    const std::uint32_t W = app.session.document.width;
    const std::uint32_t H = app.session.document.height;
    DialogWindow window{"image_size", 400.0f, std::string(tr("Image size")), tr_fmt("Now {} × {} px", W, H),
                        IconId::Resize};
    // Needed before the window begins, as the label cell is sized from these. The preset row has
    // an empty label and adds nothing to the width.
    window.row_labels = {tr("Size"), tr("Unit")};
    bool apply = false, cancel = false;
    begin_dialog_window(app, ctx, window, p);
    resize_body(app, ctx, d, W, H, p, apply, cancel);
    end_dialog_window();
    // Tested only after end_dialog_window, so closing never skips the end of an opened window.
    // Leaving here drops the entered size and keeps the document as it was.
    if (keys.escape || cancel) return false;
    if (!apply) return true;
    // With no layers there is nothing to scale: Apply just closes the dialog, with no edit and no
    // status message.
    if (app.session.document.layers.empty()) return false;
    const std::uint32_t width = d.width, height = d.height;
    // A size that cannot be allocated is refused with an error and the
    // dialog stays, so a smaller size can be tried.
    if (!dialog_document_edit(app, [&](core::Document& doc) {
            // Comes before the resize so that a size it refuses stops the edit before any layer is
            // scaled.
            require_pixels(width, height);
            core::resize_document(doc, width, height);
        })) {
        return true;
    }
    set_status(app.status, tr_fmt("Resized to {}×{}", width, height));
    return false;
}

}  // namespace kestro
