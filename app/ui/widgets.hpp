#pragma once
// The widget kit: immediate-mode controls drawn in the program's own look.
// Each function is called once per frame, takes its rectangle at the
// current layout position of the toolkit's window, paints with Palette
// colours (premultiplied, converted to the toolkit's straight alpha where
// drawn) and returns what happened to it. The values edited belong to the
// caller; the only state kept between frames is keyed by widget id (focus,
// drag, animation, the text cursor).
//
// Every interactive widget takes an id, hashed into the toolkit's id stack
// (push an id around loops). Sizes are in points.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ui/icons.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/palette.hpp"
#include "core/image.hpp"

namespace kestro {

class FrameContext;

// What happened to a widget in this frame.
struct Response {
    ImGuiID id = 0;
    ImVec2 min{};
    ImVec2 max{};
    bool hovered = false;
    bool held = false;     // the primary button is down on it
    bool clicked = false;
    bool changed = false;  // the value it edits changed
    // Text fields: holding keyboard focus after this frame; Enter, Escape,
    // and any end of the focus (those two or a press elsewhere).
    bool focused = false;
    bool submitted = false;
    bool cancelled = false;
    bool lost_focus = false;
};

// A (changed, index) choice.
using Choice = std::pair<bool, std::size_t>;

// ---- colours ------------------------------------------------------------------

// A premultiplied palette colour as the toolkit's straight-alpha colour.
ImU32 to_imgui(core::Rgba8 premultiplied);
// Channel by channel on the premultiplied bytes: c + (other - c) * t, and
// c * factor; each rounded (add 0.5, truncate) and clamped to 0..255.
core::Rgba8 lerp_colour(core::Rgba8 c, core::Rgba8 other, float t);
core::Rgba8 scale_colour(core::Rgba8 c, float factor);
// The palette a disabled group paints with: its text, field, accent and
// separator colours scaled by `factor` (the toolkit's disabled state
// reaches only style colours, not what we draw ourselves).
Palette faded_palette(const Palette& p, float factor);

// The alpha bytes of the nested layers a soft shadow of `alpha` (0..1) is
// painted with over `steps` layers, outermost first: together they rise in
// equal steps to `alpha`, each byte chosen against the coverage the bytes
// before it really reached, so rounding never adds up to a visible band.
inline constexpr int kMaxShadowSteps = 64;
std::array<std::uint8_t, kMaxShadowSteps> shadow_layer_alphas(float alpha, int steps);
// One layer per point of blur (at least 2, at most kMaxShadowSteps).
int shadow_steps(float blur);
// A rounded rectangle's soft shadow: moved, grown by `spread`, its edge
// faded over `blur` points. Painted before the surface.
void paint_soft_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour, float blur,
                       ImVec2 offset = {}, float spread = 0.0f);
// The elevation's shadow under a surface with corner radius `radius`.
void paint_elevation_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float radius, const Elevation& elevation);
// The elevation's shadow under the current window, a popup above other
// windows: its own draw list cannot paint outside it, so a window of its
// own that takes no input paints it, placed just behind the popup.
void paint_window_shadow(const Elevation& elevation);

// ---- text -----------------------------------------------------------------------

// A font of the interface at a size in points.
struct KitFont {
    ImFont* font = nullptr;
    float size = 13.0f;  // the size to draw at, in the toolkit's units
};
KitFont kit_font(FontFamily family, float points);
float text_width(const KitFont& font, std::string_view text);

// The longest start of `text` that fits `max_width` with "…" after it (the
// whole text when it fits; nothing when not even "…" fits). Cuts only at
// code-point boundaries.
std::string elide_to_width(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& measure);
// The text on one row, elided to max(max_width, 1). Needs the toolkit's
// fonts (only valid once the first frame has begun).
std::string layout_text(const KitFont& font, std::string_view text, float max_width);

// Text with its own look.
struct RichText {
    std::string_view text;
    FontFamily family = FontFamily::Proportional;
    float size = 13.0f;
    std::optional<core::Rgba8> colour;  // premultiplied; none: the toolkit's text colour
};

// ---- 1. framed number fields ----------------------------------------------------

// Width × 26: the icon, then the value dragged 1 per point (floats) or 0.25
// per point (integers), clamped to the range; a click types a value. The
// response is the value cell's.
Response icon_number_field(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, float& value,
                           float width, float min, float max, std::string_view suffix, const Palette& palette);
Response icon_number_field(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon,
                           std::uint32_t& value, float width, std::uint32_t min, std::uint32_t max,
                           std::string_view suffix, const Palette& palette);
// Width × 24 with a short caption chip (may be empty) instead of the icon;
// `number` is the printf format the value shows in.
Response chip_number_field(std::string_view id, std::string_view chip, float& value, float width, float min,
                           float max, const Palette& palette, const char* number = "%g");
Response chip_number_field(std::string_view id, std::string_view chip, std::uint32_t& value, float width,
                           std::uint32_t min, std::uint32_t max, const Palette& palette);
// Width × 24 with a one-letter key ("X", "W") and a signed value.
Response letter_int_field(std::string_view id, std::string_view letter, std::int32_t& value, float width,
                          std::int32_t min, std::int32_t max, const Palette& palette);
// An 8-bit alpha edited as 5..100 %, with the "Opacity" tooltip.
Response opacity_field(std::string_view id, IconCache& icons, FrameContext& ctx, std::uint8_t& alpha,
                       const Palette& palette);
// round(alpha / 255 × 100), and back: round(percent / 100 × 255) in 0..255.
std::uint32_t opacity_percent(std::uint8_t alpha);
std::uint8_t alpha_from_percent(std::uint32_t percent);
// Ends the pointer's drag of a number field, for when the document changed
// under it: the field lets go when next drawn, and the button still held
// changes nothing more. Continuing takes back an end asked for since the
// field was last drawn (the drag's own undo step asks for one).
void end_number_field_drag();
void continue_number_field_drag();

// ---- 2. buttons ---------------------------------------------------------------

// Label in sans-medium 13 and an optional hint; 28 high; clicks only when
// enabled.
Response pill_button(std::string_view id, std::string_view label, std::string_view hint, bool enabled, bool primary,
                     const Palette& palette);
// An icon in a width × height button; hover only when disabled.
Response icon_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, float width,
                     float height, float icon_size, bool enabled, bool selected, const Palette& palette);
// The label of an action as a tooltip or a title: without its trailing "…".
std::string_view without_trailing_ellipsis(std::string_view label);
// The room a row keeps on its right for a shortcut: 7 points a character
// and 16 more, or more for a wider text.
float shortcut_room(std::string_view shortcut);
// The 30 × 26 toolbar button of an action: its label (without trailing
// "…") and bound shortcut (may be empty) as the tooltip. The caller runs the
// action when it is clicked.
Response action_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, std::string_view label,
                       std::string_view shortcut, bool enabled, const Palette& palette);
// The 30 × 26 button of a tool, with a plain tooltip.
Response tool_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, bool selected,
                     bool enabled, std::string_view tooltip, const Palette& palette);
Response icon_text_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon,
                          std::string_view label, bool primary, const Palette& palette);
Response chip(std::string_view id, std::string_view text, bool selected, bool plain, const Palette& palette);
// The width of that chip.
float chip_width(std::string_view text, bool selected);
// A menu-like row over the available width: optional check column, label,
// and a right-aligned value (a shortcut; may be empty).
Response labelled_row(std::string_view id, std::string_view label, std::string_view value, bool enabled,
                      bool checked, bool check_column, const Palette& palette);

// ---- 3. segmented controls -------------------------------------------------------

struct SegmentBox {
    ImVec2 min{};
    ImVec2 max{};
    std::vector<std::pair<ImVec2, ImVec2>> segments;  // each w × 22
};
// (count × w + 4) × 26 filled with radius 7; count is 2 to 4.
SegmentBox segment_box(std::size_t count, float segment_width, core::Rgba8 fill);
// The same with a width for each segment.
SegmentBox segment_box(std::span<const float> segment_widths, core::Rgba8 fill);
// The segment width for the widest label: with `fill_width`
// max((available − 4) / count, min(widest + 20, 60)), else
// max(widest + 20, 44).
float segment_width(float widest_label, std::size_t count, float available, bool fill_width);
// The widths of segments that fill `available`: each `equal` wide, unless
// a label (4 points clear of each side) would be cut while all of them fit
// side by side; then each segment is its label's width and an equal share
// of the room left.
std::vector<float> fill_segment_widths(float equal, std::span<const float> label_widths, float available);
// A click on another segment gives (true, its index); on the selected one
// (false, selected).
Choice segmented_control(std::string_view id, std::span<const std::string_view> labels, std::size_t selected,
                         bool fill_width, const Palette& palette);
// Icon tabs: a click on any tab, the selected one too, gives (true, index).
// `tabs`, when given, receives each tab's response for the caller's
// tooltips.
Choice tab_row(std::string_view id, IconCache& icons, FrameContext& ctx, std::span<const IconId> icons_of_tabs,
               std::size_t selected, const Palette& palette, std::vector<Response>* tabs = nullptr);

// ---- 4. value rows --------------------------------------------------------------

// The face of a drop-down, width × 26: optional icon, optional sample text
// ("Aa"), the text elided to fit, an optional unit and a chevron. With
// `wrap`, a text too long for one line goes on two at 11 points, broken
// between words, before it is elided.
Response value_row(std::string_view id, IconCache& icons, FrameContext& ctx, std::optional<IconId> icon,
                   std::string_view sample, std::string_view text, std::string_view unit, float width, bool open,
                   const Palette& palette, bool wrap = false);
// `text` on two lines within `width` in `font`, broken at the last blank or
// hyphen that lets both fit, or else between characters of a script written
// without blanks; none when it takes more lines or a Latin word would break.
std::optional<std::pair<std::string, std::string>> two_lines(const KitFont& font, std::string_view text, float width);
// The two lines a wrapping value row shows `text` on within `width`
// points; none when it fits on one line at 12 points or does not fit on two.
std::optional<std::pair<std::string, std::string>> value_row_lines(std::string_view text, float width);
// Width × 20; pressing or dragging sets the value from the pointer's place
// on the track.
Response slider_row(std::string_view id, float& value, float min, float max, float width, const Palette& palette);
// The value a press at `pointer_x` gives on a track from `left` to `right`.
float slider_value_at(float pointer_x, float left, float right, float min, float max);
// Each switch's knob travel, 0 (off) to 1 (on), by toolkit id.
using SwitchTravel = std::unordered_map<ImGuiID, float>;
// 34 × 20; a click flips the value; the knob slides over 0.12 s.
Response toggle_switch(std::string_view id, bool& value, SwitchTravel& travel, FrameContext& ctx,
                       const Palette& palette);

// ---- 5. text and frames --------------------------------------------------------

// A label wrapping at the available width, 12 pt, text_muted.
void text_block(std::string_view text, const Palette& palette);
// Available width × 24, sans-semibold 11 at the bottom left, text_muted.
void caption_text(std::string_view text, const Palette& palette);
// max(text width, min_width) × max(text height, 18), the text vertically
// centred and elided to the box.
Response text_line(const RichText& text, float min_width);
struct ReadoutCell {
    std::string_view caption;
    std::string_view value;
    bool emphasis = false;
};
// A card of up to two cells (caption over value) in equal columns.
void readout_card(std::span<const ReadoutCell> cells, const Palette& palette);
// A 1 × 18 bar centred in a slot `width` points wide at the layout position.
void separator_line(core::Rgba8 colour, float width = 5.0f);

// A framed single-line text field, width × height, 13 pt, on our own UTF-8
// editor (any character, IME composition at the caret). With
// `focus_request` it takes the keyboard focus with all text selected.
Response text_field(std::string_view id, std::string& text, float width, std::string_view hint, bool focus_request,
                    FrameContext& ctx, const Palette& palette, float height = 26.0f);
// The search box: available width × 28 in `fill`, a magnifier in
// `icon_colour`, a frameless edit with the hint.
Response search_field(std::string_view id, std::string& query, std::string_view hint, bool focus_request,
                      core::Rgba8 fill, core::Rgba8 icon_colour, FrameContext& ctx, const Palette& palette);

// Whether the user is typing into a text field: one of the kit's, or the
// toolkit's own text edit (number and hex fields). The keyboard step and
// the dialogs keep Enter, Escape and shortcuts away from it.
bool kit_text_field_focused();
// Whether that field is in the middle of an input-method composition.
bool kit_text_field_composing();
// Another text editor (the canvas one) wants platform text input this
// frame, with its caret at this rectangle in window points.
void hold_text_input(ImVec2 caret_min, ImVec2 caret_max);
// Once a frame after the interface is drawn: platform text input (and so
// the input method) is on only while some text field is focused.
void sync_text_input();

}  // namespace kestro
