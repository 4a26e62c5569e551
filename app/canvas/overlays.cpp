/*
 * Paints what the canvas shows around editing: a hint with shortcuts, a clickable paste card while
 * a clipboard image size is known, and a dashed frame with two lines of text while files hover.
 * Positions are worked out afresh from the area on each call, and later draws cover earlier ones.
 * The drop texts are built apart from the painting, from the file list and the Alt state. Only the
 * paste card takes clicks and acts on the application.
 */
#include "app/canvas/overlays.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/commands/clipboard.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/unicode.hpp"

namespace kestro {

namespace {

// A key chip: the text with 6 points left and right, 2 above and below.
void key_chip(ImDrawList* dl, const KitFont& font, ImVec2 text_min, std::string_view text, const Palette& p) {
    // The position given is the text's corner, not the chip's, so callers must allow for the 6
    // points that the chip reaches out to the left.
    const float w = text_width(font, text);
    const float h = kit::text_height(font);
    const ImVec2 min(text_min.x - 6.0f, text_min.y - 2.0f);
    const ImVec2 max(text_min.x + w + 6.0f, text_min.y + h + 2.0f);
    kit::fill(dl, min, max, 3.0f, p.well_fill);
    kit::stroke_inside(dl, min, max, 3.0f, p.hover_overlay, 1.0f);
    kit::text_at(dl, font, text_min.x, text_min.y + h * 0.5f, p.text_secondary, text);
}

void centred_text(ImDrawList* dl, const KitFont& font, float cx, float cy, core::Rgba8 colour, std::string_view text) {
    kit::text_at(dl, font, cx - text_width(font, text) * 0.5f, cy, colour, text);
}

// Claims, paints and serves the card in one pass. Its middle lies 96 points below the area's
// centre, and its height is fixed at 54.
void paste_card(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& p, std::uint32_t w,
                std::uint32_t h) {
    const PointF c = area.centre();
    const KitFont title_font = kit_font(FontFamily::SansMedium, 13.0f);
    const KitFont sub_font = kit_font(FontFamily::Proportional, 11.5f);
    const KitFont key_font = kit_font(FontFamily::Monospace, 11.5f);
    const std::string title = tr_fmt("Paste {}×{} image", w, h);
    const std::string_view subtitle = tr("from the clipboard");
    const std::string shortcut = shortcut_text(app.settings.keymap.bindings, Action{Tag::Paste, 0});
    const float shortcut_w = text_width(key_font, shortcut);
    // The 90 is made of 48 points left of the text for the icon, 20 right of the shortcut and 22
    // between the two, of which the key chip's padding takes 6. Change those offsets below and
    // this sum together.
    const float card_w = std::max(text_width(title_font, title), text_width(sub_font, subtitle)) + shortcut_w + 90.0f;
    const ImVec2 min(c.x - card_w * 0.5f, c.y + 96.0f - 27.0f);
    const ImVec2 max(min.x + card_w, min.y + 54.0f);

    // The cursor is moved first so that the claimed area lies under the painted card, and the
    // claim comes before the fills because its response picks their colours.
    ImGui::SetCursorScreenPos(min);
    const Response r = kit::claim("##paste_card", ImVec2(card_w, 54.0f), kit::Sense::Click);
    // Held is tested before hovered, since a pressed card is usually hovered too and would
    // otherwise never look pressed.
    const core::Rgba8 fill = r.held ? p.well_fill : r.hovered ? p.hover_overlay : p.side_panel_bg;
    kit::fill(dl, min, max, 8.0f, fill);
    kit::stroke_inside(dl, min, max, 8.0f, r.hovered || r.held ? p.accent : p.separator, 1.0f);
    const float mid = (min.y + max.y) * 0.5f;
    paint_icon(dl, app.caches.icons, ctx, IconId::Paste, ImVec2(min.x + 25.0f - 11.0f, mid - 11.0f),
               ImVec2(min.x + 25.0f + 11.0f, mid + 11.0f), ctx.input().pixels_per_point, p.accent_text);
    const float th = kit::text_height(title_font), sh = kit::text_height(sub_font);
    // Each line's middle is half its own height plus 1 point from the card's middle, which leaves
    // 2 points between title and subtitle.
    kit::text_at(dl, title_font, min.x + 48.0f, mid - 1.0f - th * 0.5f, p.text, title);
    kit::text_at(dl, sub_font, min.x + 48.0f, mid + 1.0f + sh * 0.5f, p.text_secondary, subtitle);
    const float kh = kit::text_height(key_font);
    key_chip(dl, key_font, ImVec2(max.x - 14.0f - 6.0f - shortcut_w, mid - kh * 0.5f), shortcut, p);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (r.clicked) paste_image(app);
}

}  // namespace

// With layers present and no Alt, a single cat.png gives "cat.png · hold Alt to open instead"
// under the add title; three files with Alt give "Drop to open" and "3 files". An empty list takes
// the plural branch.
DropOverlayTexts drop_overlay_texts(bool document_has_layers, bool open_instead, std::span<const DraggedFile> files) {
    const bool add = document_has_layers && !open_instead;
    std::string what;
    if (files.size() == 1) {
        what = "file";
        if (files[0].path) {
            // Only the last path component is shown. The generic word stays when that is empty, as
            // for a path ending in a slash, or is not valid UTF-8 and so could not be drawn as
            // text.
            const std::string name = std::filesystem::path(*files[0].path).filename().string();
            if (!name.empty() && core::valid_utf8(name)) what = name;
        }
    } else {
        what = tr_fmt("{} files", files.size());
    }
    if (!add) return {std::string(tr("Drop to open")), what};
    return {std::string(tr("Drop to add as layer")), tr_fmt("{} · hold {} to open instead", what, "Alt")};
}

void paint_empty_state(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& p) {
    const PointF c = area.centre();
    paint_icon(dl, app.caches.icons, ctx, IconId::Image, ImVec2(c.x - 22.0f, c.y - 56.0f - 22.0f),
               ImVec2(c.x + 22.0f, c.y - 56.0f + 22.0f), ctx.input().pixels_per_point,
               scale_colour(p.text_disabled, 0.8f));
    centred_text(dl, kit_font(FontFamily::SansSemibold, 22.0f), c.x, c.y - 12.0f, p.text_secondary,
                 tr("Drop an image here"));

    struct Segment {
        std::string text;
        bool chip;
    };
    const Segment segments[] = {{"Ctrl+V", true},
                                {std::string(tr("paste from clipboard")), false},
                                {"·", false},
                                {"Ctrl+O", true},
                                {std::string(tr("open file")), false}};
    const KitFont chip_font = kit_font(FontFamily::Monospace, 12.0f);
    const KitFont plain_font = kit_font(FontFamily::Proportional, 13.0f);
    // The row's full width is needed before painting to centre it. Five segments have four gaps of
    // 10, so the 4 must follow the number of segments. A chip adds 12 for its padding, and the
    // painting loop must advance by these same amounts or the row drifts off centre.
    float row = 4.0f * 10.0f;
    for (const Segment& s : segments) row += text_width(s.chip ? chip_font : plain_font, s.text) + (s.chip ? 12.0f : 0.0f);
    float x = c.x - row * 0.5f;
    const float cy = c.y + 20.0f;
    for (const Segment& s : segments) {
        const KitFont& font = s.chip ? chip_font : plain_font;
        const float w = text_width(font, s.text);
        if (s.chip) {
            // Here x is the chip's outer left edge, so its text starts 6 points further in.
            key_chip(dl, font, ImVec2(x + 6.0f, cy - kit::text_height(font) * 0.5f), s.text, p);
            x += w + 12.0f;
        } else {
            kit::text_at(dl, font, x, cy, s.text == "·" ? p.text_disabled : p.text_secondary, s.text);
            x += w;
        }
        x += 10.0f;
    }
    centred_text(dl, kit_font(FontFamily::Monospace, 11.0f), c.x, c.y + 46.0f, p.text_disabled,
                 "PNG · JPEG · WebP · GIF · BMP · TIFF · PSD · PSB");
    if (const auto& size = app.workers.clipboard_image) paste_card(app, ctx, dl, area, p, size->first, size->second);
}

void paint_drop_overlay(ImDrawList* dl, const AreaRect& area, const Palette& p, const DropOverlayTexts& texts) {
    const ImVec2 min(area.min.x + 10.0f, area.min.y + 10.0f);
    const ImVec2 max(area.max.x - 10.0f, area.max.y - 10.0f);
    // An area of 20 points or less in either direction has nothing left inside the margins; the
    // negated form also stops on NaN.
    if (!(min.x < max.x) || !(min.y < max.y)) return;
    kit::fill(dl, min, max, 8.0f, scale_colour(p.accent, 0.08f));

    // The outline: straight edges joined by quarter circles of 7 points.
    constexpr float r = 8.0f;
    std::vector<PointF> outline;
    // Seven points 15° apart span exactly 90°. As screen y grows downward, rising angles run
    // clockwise: from 180° the first arc goes from (cx - 8, cy) on the left edge to (cx, cy - 8)
    // on the top edge. The corners must be added in clockwise order too, so that the jump from one
    // arc to the next forms a straight side.
    auto corner = [&](float cx, float cy, float start_deg) {
        for (int i = 0; i < 7; ++i) {
            const float a = (start_deg + 15.0f * static_cast<float>(i)) * std::numbers::pi_v<float> / 180.0f;
            outline.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
    };
    corner(min.x + r, min.y + r, 180.0f);
    corner(max.x - r, min.y + r, 270.0f);
    corner(max.x - r, max.y - r, 0.0f);
    corner(min.x + r, max.y - r, 90.0f);
    // Repeating the first point closes the loop; without it the left side would have no segment.
    outline.push_back(outline.front());
    const AreaRect clip{{area.min.x, area.min.y}, {area.max.x, area.max.y}};
    const ImU32 accent = to_imgui(p.accent);
    for (const auto& [a, b] : visible_dashes(outline, clip, 8.0f, 14.0f, 0.0f)) {
        dl->AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), accent, 2.0f);
    }
    const PointF c = area.centre();
    const KitFont title_font = kit_font(FontFamily::SansSemibold, 15.0f);
    const KitFont sub_font = kit_font(FontFamily::Proportional, 12.0f);
    // The title ends 2 points above the centre and the subtitle starts 4 below it, whatever the
    // font heights.
    centred_text(dl, title_font, c.x, c.y - 2.0f - kit::text_height(title_font) * 0.5f, p.text, texts.title);
    centred_text(dl, sub_font, c.x, c.y + 4.0f + kit::text_height(sub_font) * 0.5f, p.text_secondary, texts.subtitle);
}

bool drop_opens_instead(const FrameInput& input) {
    return input.modifiers.alt || (input.drag_hover && input.drag_hover->alt);
}

void paint_drag_hover(const App& app, const FrameInput& input, ImDrawList* dl, const AreaRect& area,
                      const Palette& p) {
    // An empty document is turned away here, which is why the texts below can be asked for with a
    // fixed true.
    if (!input.drag_hover || input.drag_hover->files.empty() || app.session.document.layers.empty()) return;
    if (app.dialogs.batch_state) return;
    paint_drop_overlay(dl, area, p, drop_overlay_texts(true, drop_opens_instead(input), input.drag_hover->files));
}

}  // namespace kestro
