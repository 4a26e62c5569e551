// Canvas size: a new canvas around an anchor, without scaling pixels, the
// new area transparent or filled; and the 3 × 3 anchor picker.

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "app/commands/edit.hpp"
#include "app/dialogs/canvas_size.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {

// Lets the user choose a new canvas size, an anchor and a fill, and applies them to the document
// as one edit. Each frame visit_canvas_size_dialog opens the window and canvas_size_body draws the
// rows, changing the dialog state in place and reporting Apply and Cancel through two flags; the
// document is changed only after Apply. The anchor is held as fractions, and anchor_cell turns
// them into columns and rows for both the picker and the label. Sizes stay within kMaxDialogSide
// whether they come from the border chips or from Reset.
void add_canvas_border(CanvasSizeDialog& d, std::uint32_t border) {
    // Widened to 64 bits so that neither the doubling nor the sum can wrap before the limit is
    // applied: 32700 with a border of 50 makes 32800, which becomes 32768.
    const std::uint64_t grow = std::uint64_t{border} * 2;
    d.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.width + grow, kMaxDialogSide));
    d.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.height + grow, kMaxDialogSide));
    d.anchor = core::Anchor{0.5f, 0.5f};
}

std::string canvas_change_text(const CanvasSizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height) {
    // Widened to signed before subtracting, because 800 - 1000 in unsigned arithmetic would wrap
    // to a huge positive number instead of giving -200.
    const std::int64_t dw = std::int64_t{d.width} - std::int64_t{canvas_width};
    const std::int64_t dh = std::int64_t{d.height} - std::int64_t{canvas_height};
    char text[64];
    std::snprintf(text, sizeof text, "%+lld , %+lld", static_cast<long long>(dw), static_cast<long long>(dh));
    return text;
}

std::int32_t anchor_cell(float fraction) { return core::saturate_cast<std::int32_t>(std::round(2.0f * fraction)); }

std::string_view anchor_label(float x, float y) {
    const std::int32_t i = anchor_cell(x);
    const std::int32_t j = anchor_cell(y);
    // The column comes first and the row second, so x = 0 with y = 1 reads kNames[0][2], "bottom
    // left".
    static constexpr std::array<std::array<std::string_view, 3>, 3> kNames = {{
        {"top left", "left", "bottom left"},
        {"top", "centre", "bottom"},
        {"top right", "right", "bottom right"},
    }};
    // An anchor outside the grid reads as the centre; the test has to come before the casts below,
    // which would turn a negative cell into a huge index.
    if (i < 0 || i > 2 || j < 0 || j > 2) return tr("centre");
    return tr(kNames[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
}

void anchor_picker(core::Anchor& anchor, float s, const Palette& p) {
    // A cell of 28 points gives a gap of 4 and a square of 3 × 28 + 2 × 4 = 92 points.
    const float g = std::round(s / 7.0f);
    const float side = 3.0f * s + 2.0f * g;
    const Response r = kit::claim("anchor_picker", ImVec2(side, side), kit::Sense::Pointer);
    const std::int32_t c = anchor_cell(anchor.x);
    const std::int32_t row = anchor_cell(anchor.y);
    const float radius = s >= 20.0f ? 6.0f : 3.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::int32_t j = 0; j < 3; ++j) {
        for (std::int32_t i = 0; i < 3; ++i) {
            const ImVec2 min = r.min + ImVec2((s + g) * static_cast<float>(i), (s + g) * static_cast<float>(j));
            const ImVec2 max = min + ImVec2(s, s);
            const ImVec2 centre = (min + max) * 0.5f;
            if (i == c && j == row) {
                kit::fill(dl, min, max, radius, p.accent);
                dl->AddCircleFilled(centre, 0.12f * s, IM_COL32(255, 255, 255, 255));
                continue;
            }
            kit::fill(dl, min, max, radius, p.field_bg);
            kit::stroke_inside(dl, min, max, radius, p.field_border, 1.0f);
            // Only the direct neighbours of the chosen cell get an arrow: eight around the centre,
            // three around a corner. Cells under 20 points get none.
            if (s < 20.0f || std::abs(i - c) > 1 || std::abs(j - row) > 1) continue;
            // The arrow points from the chosen cell towards this one. Scaling to length 1 keeps
            // diagonal arrows as long as straight ones: (1, 1) becomes about (0.71, 0.71).
            ImVec2 d(static_cast<float>(i - c), static_cast<float>(j - row));
            const float len = std::sqrt(d.x * d.x + d.y * d.y);
            d = d * (1.0f / (len > 0.0f ? len : 1.0f));
            // The direction turned by a right angle; the two strokes of the arrowhead run back
            // from the tip and out to either side along it.
            const ImVec2 across(-d.y, d.x);
            const ImVec2 tip = centre + d * (0.22f * s);
            const ImU32 col = to_imgui(p.text_muted);
            dl->AddLine(centre - d * (0.18f * s), tip, col, 1.5f);
            dl->AddLine(tip, tip - d * 4.0f + across * 3.5f, col, 1.5f);
            dl->AddLine(tip, tip - d * 4.0f - across * 3.5f, col, 1.5f);
        }
    }
    if (!r.clicked) return;
    // Clicks are handled after the drawing, so a new anchor shows from the next frame.
    const ImVec2 at = ImGui::GetIO().MousePos - r.min;
    for (std::int32_t j = 0; j < 3; ++j) {
        for (std::int32_t i = 0; i < 3; ++i) {
            const float x0 = (s + g) * static_cast<float>(i);
            const float y0 = (s + g) * static_cast<float>(j);
            // The gaps belong to no cell: with 28-point cells the second column spans 32 up to 60,
            // and a click at 30 leaves the anchor unchanged.
            if (at.x >= x0 && at.x < x0 + s && at.y >= y0 && at.y < y0 + s) {
                anchor = core::Anchor{static_cast<float>(i) / 2.0f, static_cast<float>(j) / 2.0f};
            }
        }
    }
}

namespace {

constexpr float kBorderChipGap = 4.0f;

// The border chips and Reset side by side, without their gaps.
float border_chips_width() {
    float width = chip_width(tr("Reset"), false);
    for (const std::uint32_t n : kBorderChips) width += chip_width("+" + std::to_string(n), false);
    return width;
}

void canvas_size_body(App& app, FrameContext& ctx, CanvasSizeDialog& d, std::uint32_t W, std::uint32_t H,
                      const Palette& p, bool& apply, bool& cancel) {
    begin_dialog_row(tr("Size"), p);
    chip_number_field("canvas_w", "W", d.width, 90.0f, 1, kMaxDialogSide, p);
    ImGui::SameLine(0.0f, 6.0f);
    chip_number_field("canvas_h", "H", d.height, 90.0f, 1, kMaxDialogSide, p);
    end_dialog_row();

    begin_dialog_row(tr("Anchor"), p);
    anchor_picker(d.anchor, 28.0f, p);
    end_dialog_row();

    begin_dialog_row(tr("Add border"), p);
    // A long translation of Reset first narrows the gaps between the chips
    // (down to 1 point), and only then goes below them.
    const float chips_w = border_chips_width();
    // The number of chips is also the number of gaps, since the one before Reset counts too.
    const float gaps = static_cast<float>(std::size(kBorderChips));
    // With 10 points left over, four gaps get 2.5 each; a negative remainder still gives 1.
    const float gap = std::clamp((ImGui::GetContentRegionAvail().x - chips_w) / gaps, 1.0f, kBorderChipGap);
    ImGui::BeginGroup();
    for (std::size_t k = 0; k < std::size(kBorderChips); ++k) {
        const std::uint32_t n = kBorderChips[k];
        if (k > 0) ImGui::SameLine(0.0f, gap);
        const std::string id = "border_" + std::to_string(n);
        const Response r = chip(id, "+" + std::to_string(n), false, false, p);
        shortcut_tooltip(r, tr_fmt("{} px on every side", n), {}, p, ctx);
        if (r.clicked) add_canvas_border(d, n);
    }
    ImGui::SameLine(0.0f, gap);
    // Measured after SameLine, so this is the room left on the chips' own line.
    if (ImGui::GetContentRegionAvail().x < chip_width(tr("Reset"), false)) ImGui::NewLine();
    if (chip("border_reset", tr("Reset"), false, true, p).clicked) {
        // Reset restores only the size and leaves the anchor and the fill as chosen. A document
        // side beyond the field limit comes back as the limit.
        d.width = std::clamp<std::uint32_t>(W, 1, kMaxDialogSide);
        d.height = std::clamp<std::uint32_t>(H, 1, kMaxDialogSide);
    }
    ImGui::EndGroup();
    end_dialog_row();

    begin_dialog_row(tr("Fill"), p);
    const std::array<std::string_view, 2> fills = {tr("Transparent"), tr("Color")};
    const Choice fill = segmented_control("canvas_fill", fills, d.fill_with_color ? 1 : 0, false, p);
    if (fill.first) d.fill_with_color = fill.second == 1;
    if (d.fill_with_color) {
        ImGui::SameLine(0.0f, 10.0f);
        color_button("canvas_fill_color", d.fill_color, true, 24.0f, p, ctx, app.dialogs.color_picker);
    }
    end_dialog_row();

    const std::string size = std::to_string(d.width) + " × " + std::to_string(d.height);
    const std::string change = canvas_change_text(d, W, H);
    const std::array<ReadoutCell, 2> cells = {ReadoutCell{tr("New canvas"), size, false},
                                              ReadoutCell{tr("Change"), change, true}};
    readout_card(cells, p);
    if (d.width < W || d.height < H) wrapped_label(tr("A smaller canvas hides content; layers keep their pixels."), p);

    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    RightButtons buttons(p);
    // A chosen fill colour enables Apply even at an unchanged size; moving the anchor alone does
    // not.
    apply = buttons.pill("canvas_apply", tr("Apply"), {}, d.width != W || d.height != H || d.fill_with_color, true);
    cancel = buttons.pill("canvas_cancel", tr("Cancel"), {}, true, false);
}

}  // namespace

// Returns whether the dialog stays open.
bool visit_canvas_size_dialog(App& app, FrameContext& ctx, CanvasSizeDialog& d, const Palette& p,
                              const DialogKeys& keys) {
    const std::uint32_t W = app.session.document.width;
    const std::uint32_t H = app.session.document.height;
    DialogWindow window{"canvas_size", 400.0f, std::string(tr("Canvas size")), tr_fmt("Now {} × {} px", W, H),
                        IconId::Frame};
    window.row_labels = {tr("Size"), tr("Anchor"), tr("Add border"), tr("Fill")};
    bool apply = false, cancel = false;
    begin_dialog_window(app, ctx, window, p);
    canvas_size_body(app, ctx, d, W, H, p, apply, cancel);
    end_dialog_window();
    // Tested before Apply, so Escape wins when both arrive in the same frame.
    if (keys.escape || cancel) return false;
    if (!apply) return true;
    // Without layers, Apply just closes the dialog and makes no edit.
    if (app.session.document.layers.empty()) return false;
    const CanvasSizeDialog v = d;
    const std::optional<core::Rgba8> fill = v.fill_with_color ? std::optional(v.fill_color) : std::nullopt;
    // Refused when the canvas cannot be allocated; the dialog then stays.
    if (!dialog_document_edit(app, [&](core::Document& doc) {
            // The size is checked before resize_canvas starts to change the document.
            require_pixels(v.width, v.height);
            core::resize_canvas(doc, v.width, v.height, v.anchor.x, v.anchor.y, fill);
        })) {
        return true;
    }
    set_status(app.status, tr_fmt("Canvas {}×{}", v.width, v.height));
    return false;
}

}  // namespace kestro
