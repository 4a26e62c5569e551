/*
 * Draws the status bar as three parts on one line: the pointer position at the left, the canvas
 * size at the right, and the status message between them. The order matters, since the message
 * gets only the span between the readout's slot and the size text. It is redrawn each frame from
 * the app's state and changes none of it.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/status_bar.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/app.hpp"
#include "app/i18n.hpp"
#include "app/panels/panels.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"

namespace kestro {

namespace {

constexpr float kSideMargin = 14.0f;
constexpr float kTextSize = 11.0f;
constexpr float kReadoutWidth = 96.0f;
constexpr float kSizeGap = 10.0f;
constexpr float kDotBox = 12.0f;
constexpr float kDotRadius = 3.0f;
constexpr float kDotGap = 4.0f;

struct KindColours {
    core::Rgba8 dot;
    core::Rgba8 text;
};

// Plain and Success share the neutral pair after the switch; Error and Notice use one colour for
// both dot and text.
KindColours kind_colours(StatusKind kind, const Palette& p) {
    switch (kind) {
        case StatusKind::Error: return {p.danger, p.danger};
        case StatusKind::Notice: return {p.warning, p.warning};
        case StatusKind::Plain:
        case StatusKind::Success: break;
    }
    return {p.grey_mid, p.text_secondary};
}

}  // namespace

std::string pointer_readout(std::optional<PointF> image_pos) {
    if (!image_pos) return {};
    // Flooring puts −0.5 at −1, where a plain cast would give 0 and count it as the first pixel.
    // Saturating keeps a far-off position within the integer's range, as casting an out-of-range
    // float is undefined.
    const std::int32_t x = core::saturate_cast<std::int32_t>(std::floor(image_pos->x));
    const std::int32_t y = core::saturate_cast<std::int32_t>(std::floor(image_pos->y));
    return tr_fmt("x {}  y {}", x, y);
}

std::string canvas_size_text(std::uint32_t width, std::uint32_t height, std::size_t layers) {
    if (layers == 0) return {};
    return tr_plural(layers, "{} × {} px · 1 layer", "{} × {} px · {} layers", width, height, layers);
}

void status_bar(App& app, FrameContext&) {
    const Palette& p = current_palette(app);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float left = pos.x + kSideMargin;
    const float right = pos.x + size.x - kSideMargin;
    const float cy = pos.y + size.y * 0.5f;
    const KitFont font = kit_font(FontFamily::Proportional, kTextSize);
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // The readout keeps its width while the numbers change or vanish, so
    // the message beside it never moves.
    const std::string readout = pointer_readout(app.tools.pointer_image_pos);
    ImGui::SetCursorScreenPos(ImVec2(left, std::round(cy - 9.0f)));
    const Response slot = text_line(RichText{readout, FontFamily::Proportional, kTextSize, p.text_muted},
                                    kReadoutWidth);
    float message_right = right;
    const core::Document& doc = app.session.document;
    const std::string size_text = canvas_size_text(doc.width, doc.height, doc.layers.size());
    if (!size_text.empty()) {
        // The size claims its room from the right edge first; the message
        // takes what is left.
        const float room = std::max(0.0f, right - slot.max.x);
        const std::string shown = layout_text(font, size_text, room);
        // Measured after the text is cut to the room, so the shown text ends exactly at the right
        // margin.
        const float w = text_width(font, shown);
        kit::text_at(dl, font, right - w, cy, p.text_secondary, shown);
        message_right = right - w - kSizeGap;
    }

    if (app.status.text.empty()) return;
    const float room = message_right - slot.max.x;
    // Returning here, before the clip rectangle is pushed, keeps the push and pop paired.
    if (room <= 0.0f) return;
    ImGui::PushClipRect(ImVec2(slot.max.x, pos.y), ImVec2(message_right, pos.y + size.y), true);
    const KindColours colours = kind_colours(app.status.kind, p);
    const ImVec2 dot(slot.max.x + kDotBox * 0.5f, cy);
    dl->AddCircleFilled(dot, kDotRadius, to_imgui(colours.dot), 16);
    const float text_x = slot.max.x + kDotBox + kDotGap;
    // The dot's box and gap take 16 before the text. With only 10 of room the dot, spanning 3 to
    // 9, still shows, and the text is skipped rather than laid out in a negative width.
    if (message_right > text_x) {
        kit::text_at(dl, font, text_x, cy, colours.text, layout_text(font, app.status.text, message_right - text_x));
    }
    ImGui::PopClipRect();
}

}  // namespace kestro
