/*
 * Decides when a hover has lasted long enough for a tooltip, paints that tooltip, and also paints
 * the inline warning box. shortcut_tooltip reports the hovered widget to one shared HoverDelay,
 * asks for a timed repaint while the wait runs, and draws the label and chip once it is over.
 * Presses and dismiss_tooltip end the current hover in that same object. A popup has to call
 * mark_foreground_popup in every frame it is open, as its mark lapses after one frame without a
 * call.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/tooltip.hpp"

#include <algorithm>
#include <vector>

#include "app/platform/window.hpp"
#include "app/ui/widgets_paint.hpp"
#include "app/ui/wide_glyphs.hpp"

namespace kestro {

HoverDelay::State HoverDelay::hovered(std::uint32_t id, long long frame, Clock::time_point now) {
    // A gap of one whole frame starts a new hover even on the same widget: last seen in frame 10,
    // it continues in frame 11 but starts over in frame 12. The initial -2 makes frame 0 a new
    // hover too.
    if (id != id_ || frame > last_frame_ + 1) {
        id_ = id;
        since_ = now;
        dismissed_ = false;
    }
    last_frame_ = std::max(last_frame_, frame);
    if (dismissed_) return {false, std::chrono::milliseconds(0), true};
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
    if (waited >= delay_) return {true, std::chrono::milliseconds(0)};
    return {false, delay_ - waited};
}

std::string shortcut_chip_text(std::string_view formatted) {
    // The key is the last part; a "+" key leaves an empty part before it.
    std::string_view rest = formatted;
    std::string_view key;
    // For "Ctrl++" the key is "+" and the rest is "Ctrl". Splitting at the last plus instead would
    // leave an empty key.
    if (rest.ends_with("++")) {
        key = "+";
        rest.remove_suffix(2);
    } else {
        const std::size_t plus = rest.rfind('+');
        if (plus == std::string_view::npos || plus + 1 == rest.size()) return std::string(formatted);
        key = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t plus = rest.find('+');
        std::string_view part = rest.substr(0, plus);
        if (part == "Cmd") part = "Ctrl";
        // Comparing after the Cmd replacement is what merges the two: "Cmd+Ctrl+Z" gives Ctrl,
        // then Ctrl again, and ends as "Ctrl+Z".
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    std::string out;
    for (std::string_view part : parts) {
        out += part;
        out += '+';
    }
    out += key;
    return out;
}

namespace {

// The foreground popup open now or in the last frame: widgets drawn before
// it in a frame only know it from the frame before.
struct ForegroundPopup {
    ImGuiID root = 0;
    // At frame 0 this is two frames old, so no popup counts as open before the first mark.
    int frame = -2;
};
ForegroundPopup foreground_popup;

}  // namespace

bool covered_by_foreground_popup() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    return ImGui::GetFrameCount() - foreground_popup.frame <= 1 && window->RootWindow->ID != foreground_popup.root;
}

void mark_foreground_popup() {
    foreground_popup = {ImGui::GetCurrentWindow()->RootWindow->ID, ImGui::GetFrameCount()};
}

namespace {

HoverDelay& tooltip_delay() {
    static HoverDelay delay;
    return delay;
}

}  // namespace

void dismiss_tooltip() { tooltip_delay().dismiss(); }

const Response& shortcut_tooltip(const Response& response, std::string_view label, std::string_view shortcut,
                                 const Palette& p, FrameContext& ctx) {
    if (label.empty() || !response.hovered) return response;
    HoverDelay& delay = tooltip_delay();
    // Runs before the press check because a new widget id clears the dismissed flag; dismissing
    // first would be undone by this call. It also keeps the wait counting while a popup covers the
    // widget.
    const HoverDelay::State state = delay.hovered(response.id, ImGui::GetFrameCount(), HoverDelay::Clock::now());
    // A press ends the hover's tooltip: the click may open a popup or a
    // dialog this frame, before any of them is known.
    if (response.clicked || ImGui::IsAnyMouseDown()) {
        delay.dismiss();
        return response;
    }
    if (state.dismissed || covered_by_foreground_popup()) return response;
    if (!state.show) {
        ctx.request_repaint_after(state.wake_in);
        return response;
    }
    const KitFont label_font = kit_font(FontFamily::Proportional, 12.0f);
    const KitFont chip_font = kit_font(FontFamily::SansMedium, 11.0f);
    const std::string chip_text = shortcut.empty() ? std::string() : shortcut_chip_text(shortcut);
    const float label_w = text_width(label_font, label);
    // The chip has 5 pixels of padding on either side and stands 8 pixels after the label: a 60
    // pixel label with 30 pixels of chip text makes a content width of 60 + 8 + 40 = 108.
    const float chip_w = shortcut.empty() ? 0.0f : text_width(chip_font, chip_text) + 10.0f;
    const float height = std::max(label_font.size, shortcut.empty() ? 0.0f : 18.0f);
    const float width = label_w + (shortcut.empty() ? 0.0f : 8.0f + chip_w);

    ImGui::BeginTooltip();
    // The toolkit hides an auto-sized tooltip in its first frame; an idle
    // window must draw the next one for it to show.
    if (ImGui::IsWindowAppearing()) ctx.request_repaint();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The text is drawn straight into the draw list, which reserves no space, so this item is what
    // gives the auto-sized tooltip its size.
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = at.y + height * 0.5f;
    kit::text_at(dl, label_font, at.x, cy, p.text, label);
    if (!shortcut.empty()) {
        const ImVec2 chip_min(at.x + label_w + 8.0f, cy - 9.0f), chip_max(chip_min.x + chip_w, cy + 9.0f);
        kit::fill(dl, chip_min, chip_max, 4.0f, p.keycap_bg);
        if (!chip_text.empty()) {
            kit::text_at(dl, chip_font, chip_min.x + 5.0f, cy, p.text_secondary, chip_text);
        }
    }
    ImGui::EndTooltip();
    return response;
}

Response warning_box(IconCache& icons, FrameContext& ctx, std::string_view message, const Palette& p) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    const float width = ImGui::GetContentRegionAvail().x;
    // Takes off 11 pixels of padding at both sides, the 14 pixel icon and its 8 pixel gap, so a
    // width of 300 wraps at 256. The floor of 1 matters because ImGui reads a wrap width of 0 as
    // no wrapping.
    const float wrap = std::max(1.0f, width - 22.0f - 14.0f - 8.0f);
    float text_h = font.size;
    std::string buffer;
    // The result may view into buffer, so buffer has to live until the text is drawn below.
    const std::string_view spelt = atlas_text(message, buffer);
    if (font.font != nullptr && !message.empty()) {
        text_h = font.font->CalcTextSizeA(font.size, FLT_MAX, wrap, spelt.data(), spelt.data() + spelt.size()).y;
    }
    // 15 is the icon's height plus its 1 pixel drop, so a single 12 pixel line still gives a box
    // of 15 + 18 = 33.
    const float content_h = std::max(15.0f, text_h);
    const Response r = kit::claim("##warning_box", ImVec2(width, content_h + 18.0f), kit::Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 8.0f, p.danger_soft);
    const ImVec2 icon_min(r.min.x + 11.0f, r.min.y + 9.0f + 1.0f);
    paint_icon(dl, icons, ctx, IconId::Warning, icon_min, icon_min + ImVec2(14.0f, 14.0f), ctx.input().pixels_per_point,
               p.danger);
    if (font.font != nullptr && !message.empty()) {
        note_text(message);
        dl->AddText(font.font, font.size, ImVec2(r.min.x + 11.0f + 14.0f + 8.0f, r.min.y + 9.0f), to_imgui(p.danger),
                    spelt.data(), spelt.data() + spelt.size(), wrap);
    }
    return r;
}

}  // namespace kestro
