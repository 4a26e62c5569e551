/*
 * Draws the crop tool's part of the options bar and turns its edits into a new crop rectangle or
 * target. Each frame the texts are measured and a layout is chosen for the room left; then the
 * size row with its popup, the number fields, the lock and the toggles are drawn from the left,
 * and the apply and cancel buttons from the right. The target is free, a ratio or a pixel size,
 * and anything but free counts as locked. Field edits pass through whole-pixel values and come
 * back as a rectangle kept inside the canvas. The layout and rectangle calculations draw nothing
 * and depend only on their arguments.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/crop_options.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/transform.hpp"
#include "app/dialogs/presets.hpp"
#include "app/panels/tool_options.hpp"
#include "app/tools/crop_geometry.hpp"
#include "app/ui/case_fold.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

constexpr float kPickerWidth = 312.0f;
// Stands for one preset row when the list's height is worked out before the rows are drawn.
constexpr float kRowHeight = 28.0f;

// Caps only the upper end, for fields that hold 32-bit values.
std::int32_t to_field(std::int64_t v) { return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX)); }

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "×" + std::to_string(h); }

// Null for a free or ratio target. The pointer reaches into `crop`, so it is valid only as long as
// that object and its current alternative.
const core::BatchCrop::Size* size_of(const core::BatchCrop& crop) {
    return std::get_if<core::BatchCrop::Size>(&crop.value);
}

// The ratio glyph's outline size in points, by the ratio list's index.
ImVec2 ratio_glyph(std::size_t index) {
    // In the order of crop_ratios(). The index is not checked, so that list may have at most eight
    // entries.
    static constexpr std::array<std::array<float, 2>, 8> kSizes = {
        {{18, 18}, {16, 16}, {20, 15}, {21, 14}, {24, 14}, {10, 18}, {14, 18}, {24, 10}}};
    return ImVec2(kSizes[index][0], kSizes[index][1]);
}

void dashed_square(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour) {
    // Dashes 3 long with gaps of 2 along each side, clockwise from the corner.
    const ImVec2 corners[5] = {min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y), min};
    for (int side = 0; side < 4; ++side) {
        const ImVec2 a = corners[side];
        const ImVec2 b = corners[side + 1];
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        const ImVec2 dir((b.x - a.x) / len, (b.y - a.y) / len);
        // The pattern starts afresh at each corner, and the last dash is cut there: a side of 18
        // gets dashes at 0, 5, 10 and 15, the last ending at 18.
        for (float t = 0.0f; t < len; t += 5.0f) {
            const float e = std::min(t + 3.0f, len);
            dl->AddLine(a + dir * t, a + dir * e, colour, 1.5f);
        }
    }
}

std::optional<core::BatchCrop> ratio_grid(float content_width, const CropState& crop, const Palette& p) {
    std::optional<core::BatchCrop> chosen;
    const auto& ratios = crop_ratios();
    // Four chips share the width with three gaps of 6: a content width of 296 gives chips of 69.5.
    const float chip_w = (content_width - 18.0f) / 4.0f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const KitFont font = kit_font(FontFamily::Proportional, 11.0f);
    for (std::size_t i = 0; i < ratios.size(); ++i) {
        // Chip 5 lands in column 1 of the second row, 56 points below the first.
        const float x = origin.x + static_cast<float>(i % 4) * (chip_w + 6.0f);
        const float y = origin.y + static_cast<float>(i / 4) * (50.0f + 6.0f);
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        // The chips share one label, so the index is what keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        const Response r = kit::claim("##ratio", ImVec2(chip_w, 50.0f), kit::Sense::Click);
        ImGui::PopID();
        // A pixel size marks no chip, even when its proportions equal one of the ratios.
        const bool selected = !size_of(crop.target) && crop.target == ratios[i].crop;
        kit::fill(dl, r.min, r.max, 6.0f, selected ? p.accent : r.hovered ? p.row_hover : p.card_bg);
        const core::Rgba8 fg = selected ? p.on_accent : r.hovered ? p.text : p.text_secondary;
        const ImVec2 c((r.min.x + r.max.x) * 0.5f, r.min.y + 19.0f);
        const ImVec2 half = ratio_glyph(i) * 0.5f;
        if (i == 0) {
            dashed_square(dl, c - half, c + half, to_imgui(fg));
        } else {
            dl->AddRect(c - half, c + half, to_imgui(fg), 2.0f, 0, 1.5f);
        }
        const std::string_view text = preset_label(ratios[i].label);
        kit::text_at(dl, font, std::round(c.x - text_width(font, text) * 0.5f), r.max.y - 9.0f, fg, text);
        if (r.clicked) chosen = ratios[i].crop;
    }
    // The chips were placed by hand, so the cursor is set below both rows (50 + 6 + 50), and the
    // empty item makes the window count that space.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 2.0f * 50.0f + 6.0f));
    ImGui::Dummy(ImVec2(content_width, 0.0f));
    return chosen;
}

// A group with those of its presets that pass the search. The pointers reach into what
// crop_preset_groups() returns, which must stay in place until the list is drawn.
struct ShownGroup {
    const CropPresetGroup* group;
    std::vector<const CropPreset*> presets;
};

bool preset_row(const CropPreset& preset, const CropState& crop, const Palette& p) {
    const auto* size = size_of(preset.crop);
    const auto* target = size_of(crop.target);
    // Only pixel sizes are compared, so a preset without one never shows as selected.
    const bool selected = size != nullptr && target != nullptr && *size == *target;
    const Response r = options_list_row(preset.label, selected, p);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = kit::centre(r).y;
    const KitFont size_font = kit_font(FontFamily::Proportional, 12.0f);
    const std::string dims = size != nullptr ? size_text(size->width, size->height) : std::string();
    const float dims_w = text_width(size_font, dims);
    kit::text_at(dl, size_font, r.max.x - 8.0f - dims_w, cy, list_row_muted(selected, p), dims);
    const KitFont name_font = kit_font(FontFamily::Proportional, 13.0f);
    // What is left for the name between its start at 26 and the right-aligned dimensions: in a row
    // 296 wide with dimensions of 60, that is 296 - 8 - 60 - 8 - 26 = 194.
    const float room = r.max.x - 8.0f - dims_w - 8.0f - (r.min.x + 26.0f);
    const std::string name = layout_text(name_font, preset_label(preset_name(preset.label)), room);
    kit::text_at(dl, name_font, r.min.x + 26.0f, cy, selected ? p.on_accent : p.text, name);
    return r.clicked;
}

}  // namespace

CropFields crop_fields(const CropRect& rect) {
    const CropPixels px = crop_pixels(rect);
    return {px.x, px.y, to_field(px.w), to_field(px.h)};
}

// Settles the size first and the position last, since the allowed positions depend on the final
// size. With a ratio of 2:1 on a canvas of 1000 by 400, a typed width of 1200 gives a height of
// 600; the width limit makes it 1000 by 500, and the height limit then 800 by 400.
CropRect crop_rect_from_fields(const CropFields& f, const core::BatchCrop& target, std::uint32_t canvas_w,
                               std::uint32_t canvas_h) {
    // An empty canvas counts as one pixel, so the clamps below keep a valid range.
    const std::int64_t cw = std::max<std::uint32_t>(canvas_w, 1);
    const std::int64_t ch = std::max<std::uint32_t>(canvas_h, 1);
    std::int64_t w = f.w;
    std::int64_t h = f.h;
    const std::optional<float> ratio = target_ratio(target);
    const auto by_ratio = [](float v) { return std::max<std::int64_t>(1, core::round_to<std::int64_t>(v)); };
    if (ratio) {
        // The edited side leads and the other follows; width wins if both changed. An edit of the
        // position alone leaves both sides as they are here.
        if (f.w_changed) {
            h = by_ratio(static_cast<float>(w) / *ratio);
        } else if (f.h_changed) {
            w = by_ratio(*ratio * static_cast<float>(h));
        }
    }
    w = std::max<std::int64_t>(w, 1);
    h = std::max<std::int64_t>(h, 1);
    if (ratio) {
        // Both sides shrink together, so a later Apply never stretches one.
        if (w > cw) {
            w = cw;
            h = by_ratio(static_cast<float>(cw) / *ratio);
        }
        if (h > ch) {
            h = ch;
            w = by_ratio(static_cast<float>(ch) * *ratio);
        }
    }
    // Without a ratio, this is what holds the sides to the canvas.
    w = std::min(w, cw);
    h = std::min(h, ch);
    // The sides no longer exceed the canvas, so the upper bound is not negative. The position
    // gives way, not the size: X 900 with a width of 300 on a canvas of 1000 becomes 700.
    const std::int64_t x = std::clamp<std::int64_t>(f.x, 0, cw - w);
    const std::int64_t y = std::clamp<std::int64_t>(f.y, 0, ch - h);
    return CropRect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h)};
}

core::BatchCrop toggled_ratio_lock(const CropState& crop) {
    // A pixel size counts as a lock too, so the button releases it just as it releases a ratio.
    if (!std::holds_alternative<core::BatchCrop::None>(crop.target.value)) return core::BatchCrop{};
    // At least 1 on each side, which also keeps the divisor below from being zero.
    const auto w = static_cast<std::uint32_t>(std::max<std::int64_t>(1, core::round_to<std::int64_t>(crop.x1 - crop.x0)));
    const auto h = static_cast<std::uint32_t>(std::max<std::int64_t>(1, core::round_to<std::int64_t>(crop.y1 - crop.y0)));
    // Reduces the ratio to its lowest terms: 1920 by 1080 has the divisor 120 and locks as 16:9.
    const std::uint32_t g = std::gcd(w, h);
    return core::BatchCrop{core::BatchCrop::Ratio{w / g, h / g}};
}

// With a ratio or pixel size the target itself is turned and set_crop_ratio applies it. A free
// crop has no target to turn, so its rectangle is turned about its centre instead.
void swap_crop(App& app) {
    if (!app.tools.crop) return;
    CropState& crop = *app.tools.crop;
    if (auto* r = std::get_if<core::BatchCrop::Ratio>(&crop.target.value)) {
        set_crop_ratio(app, core::BatchCrop{core::BatchCrop::Ratio{r->height, r->width}});
        return;
    }
    if (auto* s = std::get_if<core::BatchCrop::Size>(&crop.target.value)) {
        set_crop_ratio(app, core::BatchCrop{core::BatchCrop::Size{s->height, s->width}});
        return;
    }
    const float W = static_cast<float>(app.session.document.width);
    const float H = static_cast<float>(app.session.document.height);
    const float cx = (crop.x0 + crop.x1) * 0.5f;
    const float cy = (crop.y0 + crop.y1) * 0.5f;
    // Each swapped side is capped at the canvas, so a long crop may come out shorter: 800 by 200
    // on a canvas of 1000 by 500 becomes 200 by 500.
    const float nw = std::min(crop.y1 - crop.y0, W);
    const float nh = std::min(crop.x1 - crop.x0, H);
    float x0 = cx - nw * 0.5f, x1 = cx + nw * 0.5f;
    float y0 = cy - nh * 0.5f, y1 = cy + nh * 0.5f;
    // Moves the turned rectangle back inside. As it is no larger than the canvas, at most one of
    // the two terms counts: a span of -150 to 350 on a height of 500 shifts by 150 to 0 to 500.
    const float dx = std::max(0.0f - x0, 0.0f) - std::max(x1 - W, 0.0f);
    const float dy = std::max(0.0f - y0, 0.0f) - std::max(y1 - H, 0.0f);
    crop.set_rect(CropRect{x0 + dx, y0 + dy, x1 + dx, y1 + dy});
}

// Gives the main text and a secondary one, which is filled only for pixel sizes. The first preset
// equal to the target lends its name; a size that matches none is shown as custom.
CropSizeTexts crop_size_texts(const core::BatchCrop& target) {
    if (const auto* r = std::get_if<core::BatchCrop::Ratio>(&target.value)) {
        return {std::to_string(r->width) + ":" + std::to_string(r->height), {}};
    }
    if (const auto* s = size_of(target)) {
        for (const auto& group : crop_preset_groups()) {
            for (const auto& preset : group.presets) {
                if (preset.crop == target) {
                    return {std::string(preset_label(preset_name(preset.label))), size_text(s->width, s->height)};
                }
            }
        }
        return {std::string(tr("Custom size")), size_text(s->width, s->height)};
    }
    return {std::string(tr("Free")), {}};
}


// Draws the popup's contents and returns what was clicked in this frame, if anything. It changes
// neither the crop nor the popup's open state; the caller does both.
std::optional<core::BatchCrop> crop_size_picker(float width, const CropState& crop, std::string& query,
                                                bool& focus_pending, FrameContext& ctx, const Palette& p) {
    const float content = width - 16.0f;
    ImGui::Dummy(ImVec2(content, 0.0f));
    // The exchange asks for the focus once and clears the caller's flag, so later frames do not
    // pull the focus back to the field.
    search_field("##crop_search", query, tr("Search sizes"), std::exchange(focus_pending, false), p.field_bg,
                 p.text_muted, ctx, p);
    std::optional<core::BatchCrop> chosen;
    // The ratio chips are not searched, so they show only while the query is empty.
    if (query.empty()) {
        caption_text(tr("Ratio"), p);
        chosen = ratio_grid(content, crop, p);
    }
    const std::string folded = fold_case(query);
    std::vector<ShownGroup> shown;
    float height = 0.0f;
    for (const auto& group : crop_preset_groups()) {
        auto presets = filter_presets(group.presets, group.name, folded);
        if (presets.empty()) continue;
        // Adds up what the loop below draws per group: a gap, a line, a caption and the rows. Five
        // presets make 29 + 140 = 169. A change to that loop has to be made here too, or the list
        // scrolls or ends in blank space.
        height += 4.0f + 1.0f + 24.0f + static_cast<float>(presets.size()) * kRowHeight;
        shown.push_back({&group, std::move(presets)});
    }
    // No list is opened when nothing matches.
    if (shown.empty()) return chosen;
    // The list gives way so that the popup ends inside the window (its
    // padding and the gap to the window's edge below it).
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float room = viewport->WorkPos.y + viewport->WorkSize.y - 8.0f - 8.0f - ImGui::GetCursorScreenPos().y;
    // The natural height, up to 300 and up to the room, but a tight window still leaves three
    // rows: height 600 with room for 50 gives 84. Longer lists scroll.
    const float list_height = std::min({height, 300.0f, std::max(room, 3.0f * kRowHeight)});
    ImGui::BeginChild("##crop_presets", ImVec2(content, list_height), false);
    for (const ShownGroup& g : shown) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(at, at + ImVec2(ImGui::GetContentRegionAvail().x, 1.0f),
                                                  to_imgui(p.panel_edge));
        ImGui::Dummy(ImVec2(0.0f, 1.0f));
        caption_text(preset_label(g.group->name), p);
        for (const CropPreset* preset : g.presets) {
            if (preset_row(*preset, crop, p)) chosen = preset->crop;
        }
    }
    // ImGui wants EndChild after BeginChild whatever that returned.
    ImGui::EndChild();
    return chosen;
}

namespace {

// The bar's right end; the crop bar grows leftwards from it.
float bar_right() { return ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 12.0f; }

// An empty label stands for an icon-only button of 30. The layout and the drawing both measure
// with this, so the room reckoned for a button is the room it takes.
float labelled_button_width(std::string_view label) {
    return label.empty() ? 30.0f : text_width(kit_font(FontFamily::SansMedium, 13.0f), label) + 44.0f;
}

// Everything after the crop size row: the separators, the four fields with
// the lock, the thirds and swap buttons and the gaps between them; in the
// compact arrangement without the separators, every gap 4.
constexpr float kCropFieldsWidth = 8.0f + (5.0f + 8.0f) + (70.0f + 4.0f + 30.0f + 4.0f + 70.0f + 8.0f) +
                                   (66.0f + 6.0f + 66.0f + 8.0f) + (5.0f + 8.0f) + (30.0f + 8.0f) * 2.0f;
// This comes to 394 against 442 for the full arrangement, so going compact frees 48 points among
// the fields. Both sums mirror the widths and gaps that crop_section places and have to change
// along with them.
constexpr float kCropFieldsCompactWidth =
    4.0f + (70.0f + 4.0f + 30.0f + 4.0f + 70.0f + 4.0f) + (66.0f + 4.0f + 66.0f + 4.0f) + (30.0f + 4.0f) * 2.0f;
// The row's usual full width; longer texts raise it.
constexpr float kSizeRowWidth = 236.0f;
// The floor for the last resort, applied even when the room is smaller.
constexpr float kSizeRowMinWidth = 72.0f;
// The size row's icon and the space after it.
constexpr float kSizeRowIcon = 22.0f;
// What each of the four fields may give up: four digits still show.
constexpr float kFieldMaxTrim = 14.0f;

}  // namespace

SizeRowNeeds size_row_needs(const CropSizeTexts& texts) {
    // The value row: the text from 30 after its left edge (after the icon),
    // 4 points before the chevron's 22; the unit 8 after the text.
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    // Rounded up so that a fraction of a point does not cut the text. A main text of 50 needs 106,
    // and a unit of 60 raises that to 174.
    const float text_only = std::ceil(30.0f + text_width(font, texts.main) + 4.0f + 22.0f);
    const float unit = texts.unit.empty() ? 0.0f : std::ceil(text_width(font, texts.unit) + 8.0f);
    return {text_only + unit, text_only};
}

// Gives things up in a fixed order until the size row fits: the copy label, the apply label, field
// width, the unit's room, the wide gaps and at last the icon. With 900 points of room, button
// widths of 90 and 140 and a full row of 236, 182 are left; dropping the copy label gives 110
// back, and the row fits.
CropBarLayout crop_bar_layout(float room, float apply_width, float apply_copy_width, SizeRowNeeds need) {
    const float full = std::max(kSizeRowWidth, need.with_unit);
    CropBarLayout l{full};
    // Reads the layout as it stands at the call, so each flag changed below counts in the next
    // try. The lone 30 is the cancel button.
    const auto spare = [&] {
        const float fields = (l.compact ? kCropFieldsCompactWidth : kCropFieldsWidth) - 4.0f * l.field_trim;
        const float gaps = l.compact ? 2.0f * OptionsRow::kCompactGap : 16.0f;
        return room - fields - (l.apply_label ? apply_width : 30.0f) -
               (l.apply_copy_label ? apply_copy_width : 30.0f) - 30.0f - gaps;
    };
    // Whether the row can be `width` wide, the fields narrowed as far as
    // that takes; it then takes what is left, up to its full width.
    const auto fits = [&](float width, bool trim) {
        // The trim is cleared first, so the shortage is measured with fields of full width. It is
        // then shared by the four fields: 20 points short takes 5 from each, and 14 from each is
        // the limit, 56 in all.
        l.field_trim = 0.0f;
        if (trim) l.field_trim = std::clamp((width - spare()) / 4.0f, 0.0f, kFieldMaxTrim);
        // Stored even when the try fails, so the layout holds the values of the last try.
        l.size_row = std::min(spare(), full);
        return spare() >= width;
    };
    if (fits(full, false)) return l;
    l.apply_copy_label = false;
    if (fits(full, false)) return l;
    l.apply_label = false;
    // The order matters, as the first success stops the chain and leaves its trim and width in the
    // layout. Untrimmed fields come first, then trimmed ones with the unit's room, then trimmed
    // ones for the main text alone.
    if (fits(full, false) || fits(need.with_unit, true) || fits(need.text_only, true)) return l;
    l.compact = true;
    if (fits(need.text_only, true)) return l;
    l.size_icon = false;
    // Called for the trim and width it stores; there is nothing further to give up, so the result
    // is not used.
    fits(need.text_only - kSizeRowIcon, true);
    l.size_row = std::max(l.size_row, kSizeRowMinWidth);
    return l;
}

namespace {

// Places the buttons from the right end inwards, so Apply, placed first, is the rightmost and
// Cancel the innermost. It needs the layout that sized the rest of the bar, or the two halves
// could overlap.
void crop_bar(const CropBarLayout& layout, App& app, FrameContext& ctx, float top, const Palette& p) {
    OptionsRow right{bar_right(), top, 8.0f, true};
    if (layout.compact) right.make_compact();
    const std::string_view apply = tr("Apply");
    const std::string_view apply_copy = tr("Apply & Copy");
    // A dropped label leaves only the icon, while the tooltip still gets the full text.
    const std::string_view apply_label = layout.apply_label ? apply : std::string_view();
    const std::string_view copy_label = layout.apply_copy_label ? apply_copy : std::string_view();
    right.place(labelled_button_width(apply_label), 26.0f);
    const Response a = icon_text_button("##crop_apply", app.caches.icons, ctx, IconId::Check, apply_label, true, p);
    shortcut_tooltip(a, apply, bound_shortcut(app, Action{Tag::CropApply, 0}), p, ctx);

    right.place(labelled_button_width(copy_label), 26.0f);
    const Response c =
        icon_text_button("##crop_apply_copy", app.caches.icons, ctx, IconId::Copy, copy_label, false, p);
    shortcut_tooltip(c, tr("Crop and copy the result"), bound_shortcut(app, Action{Tag::CropApplyCopy, 0}), p, ctx);

    right.place(30.0f, 26.0f);
    const Response x =
        icon_button("##crop_cancel", app.caches.icons, ctx, IconId::Close, 30.0f, 26.0f, 18.0f, true, false, p);
    const std::string cancel_key = bound_shortcut(app, Action{Tag::CropCancel, 0});
    // Shows Esc when no shortcut is bound to cancelling.
    shortcut_tooltip(x, tr("Cancel"), cancel_key.empty() ? std::string("Esc") : cancel_key, p, ctx);

    // Run after all three buttons are drawn, so an action that changes the crop does not do so
    // halfway through this bar.
    if (a.clicked) run_action(app, ctx, Action{Tag::CropApply, 0});
    if (c.clicked) run_action(app, ctx, Action{Tag::CropApplyCopy, 0});
    if (x.clicked) run_action(app, ctx, Action{Tag::CropCancel, 0});
}

}  // namespace

void crop_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    if (!app.tools.crop) return;
    DialogState& dialogs = app.dialogs;
    const core::Document& doc = app.session.document;
    // Capped because the fields' limits are signed 32-bit values.
    const auto cw = static_cast<std::int32_t>(std::min<std::uint32_t>(doc.width, INT32_MAX));
    const auto ch = static_cast<std::int32_t>(std::min<std::uint32_t>(doc.height, INT32_MAX));

    // Measured before the popup runs, so a size picked in this frame shows in the row from the
    // next one.
    const CropSizeTexts texts = crop_size_texts(app.tools.crop->target);
    const CropBarLayout layout = crop_bar_layout(bar_right() - row.x, labelled_button_width(tr("Apply")),
                                                 labelled_button_width(tr("Apply & Copy")), size_row_needs(texts));
    if (layout.compact) row.make_compact();
    const float size_width = layout.size_row;
    const float w_width = 70.0f - layout.field_trim, x_width = 66.0f - layout.field_trim;
    row.place(size_width, 26.0f);
    const std::optional<IconId> size_icon = layout.size_icon ? std::optional(IconId::Crop) : std::nullopt;
    const Response size_row = value_row("##crop_size", app.caches.icons, ctx, size_icon, "", texts.main, texts.unit,
                                        size_width, dialogs.size_picker_open, p, !layout.size_icon);
    shortcut_tooltip(size_row, tr("Crop size"), {}, p, ctx);
    if (size_row.clicked) {
        // Each toggle clears the old search, and the focus is requested only when the popup opens.
        dialogs.size_picker_open = !dialogs.size_picker_open;
        dialogs.picker_search.clear();
        dialogs.picker_search_focus = dialogs.size_picker_open;
    }
    if (dialogs.size_picker_open) {
        begin_options_popup("##crop_size_popup", size_row.min, size_row.max, kPickerWidth, p);
        const auto chosen = crop_size_picker(kPickerWidth, *app.tools.crop, dialogs.picker_search,
                                             dialogs.picker_search_focus, ctx, p);
        const bool dismissed = options_popup_dismissed(size_row.min, size_row.max);
        end_options_popup();
        // A pick takes precedence over a dismissal in the same frame; both close the popup.
        if (chosen) {
            set_crop_ratio(app, *chosen);
            dialogs.size_picker_open = false;
        } else if (dismissed) {
            dialogs.size_picker_open = false;
        }
    }
    options_separator(row, p);

    CropState& crop = *app.tools.crop;
    // Read after the popup, so the fields start from the rectangle that a new target has just
    // left.
    CropFields f = crop_fields(crop.rect());
    const bool locked = !std::holds_alternative<core::BatchCrop::None>(crop.target.value);
    // A gap follows the item placed next: 4 after the width and the lock, 8 after the height, 6
    // after X and 8 after Y, as summed in kCropFieldsWidth.
    row.set_gap(4.0f);
    row.place(w_width, 24.0f);
    // The limit is at least 1, so it does not fall below the field's minimum on an empty document.
    f.w_changed = letter_int_field("##crop_w", "W", f.w, w_width, 1, std::max(cw, 1), p).changed;
    row.place(30.0f, 26.0f);
    const Response link =
        icon_button("##crop_link", app.caches.icons, ctx, IconId::Link, 30.0f, 26.0f, 18.0f, true, locked, p);
    shortcut_tooltip(link, locked ? tr("Unlock the ratio") : tr("Lock the ratio"), {}, p, ctx);
    row.set_gap(8.0f);
    row.place(w_width, 24.0f);
    f.h_changed = letter_int_field("##crop_h", "H", f.h, w_width, 1, std::max(ch, 1), p).changed;
    row.set_gap(6.0f);
    row.place(x_width, 24.0f);
    // The field accepts values up to the canvas width; crop_rect_from_fields then pulls the
    // position back so that the whole crop fits.
    f.x_changed = letter_int_field("##crop_x", "X", f.x, x_width, 0, cw, p).changed;
    row.set_gap(8.0f);
    row.place(x_width, 24.0f);
    f.y_changed = letter_int_field("##crop_y", "Y", f.y, x_width, 0, ch, p).changed;
    // Written back only after an edit: the fields hold whole pixels, so doing it every frame would
    // round a crop that was dragged to fractions.
    if (f.w_changed || f.h_changed || f.x_changed || f.y_changed) {
        crop.set_rect(crop_rect_from_fields(f, crop.target, doc.width, doc.height));
    }
    // Comes after the field edits, so a new lock takes its ratio from the size just entered.
    if (link.clicked) crop.target = toggled_ratio_lock(crop);

    options_separator(row, p);
    row.place(30.0f, 26.0f);
    if (tool_button("##thirds", app.caches.icons, ctx, IconId::Anchor, app.settings.show_thirds, true,
                    tr("Rule-of-thirds grid"), p)
            .clicked) {
        app.settings.show_thirds = !app.settings.show_thirds;
        save_settings(app.settings);
    }
    row.place(30.0f, 26.0f);
    const Response swap =
        icon_button("##crop_swap", app.caches.icons, ctx, IconId::Rotate, 30.0f, 26.0f, 18.0f, true, false, p);
    shortcut_tooltip(swap, tr("Swap width and height"), {}, p, ctx);
    if (swap.clicked) swap_crop(app);

    crop_bar(layout, app, ctx, row.top, p);
}

}  // namespace kestro
