#pragma once
// The tool options bar: the row layout its sections share, and the rules of
// the sections that are worth testing without a window.

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/actions/action.hpp"
#include "app/canvas/canvas.hpp"
#include "app/tools/styles.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;

inline constexpr float kOptionsRowHeight = 40.0f;

// Places the bar's controls one after another, each centred on the row.
// Leftwards rows take the right edge of the next control.
struct OptionsRow {
    float x = 0.0f;
    float top = 0.0f;
    float gap = 8.0f;
    bool leftwards = false;
    // The narrow arrangement of a bar short of room: no separators, and at
    // most 4 points between controls.
    bool compact = false;

    // Puts the layout position where a control width × height goes next.
    void place(float width, float height);
    // Puts it at the left edge for a control whose width is only known once
    // drawn; `after` then moves past it.
    void begin(float height);
    void after();
    // A group of controls with its own spacing.
    void set_gap(float g) { gap = compact ? std::min(g, kCompactGap) : g; }
    void make_compact() {
        compact = true;
        gap = std::min(gap, kCompactGap);
    }
    static constexpr float kCompactGap = 4.0f;
};

// The colours a disabled group paints with: the toolkit's disabled state
// reaches only its own style colours, not the ones we pass.
Palette faded(const Palette& p);

void options_separator(OptionsRow& row, const Palette& p);
// The hint that ends a section: whole on one line, or on two broken
// between words, or not at all.
void options_hint(OptionsRow& row, std::string_view text, const Palette& p);
std::optional<std::string> hint_lines(std::string_view text, float width);
// The 30 × 26 button of an action, its tooltip and its run on click.
void options_action_button(OptionsRow& row, App& app, FrameContext& ctx, IconId icon, Action action,
                           const Palette& p);
// A 24-point colour swatch that opens the picker; true when the colour
// changed. With `alpha` the picker edits opacity too.
bool options_swatch(OptionsRow& row, App& app, FrameContext& ctx, const char* id, core::Rgba8& color, bool alpha,
                    const Palette& p);
// A 30 × 26 icon button with a plain tooltip.
Response options_tooltip_button(OptionsRow& row, App& app, FrameContext& ctx, std::string_view id, IconId icon,
                                bool selected, std::string_view tooltip, const Palette& p);
// The shortcut bound to an action, formatted; empty when unbound.
std::string bound_shortcut(const App& app, Action action);

// Stores a width typed into the pen field: pen and highlighter up to 300,
// the eraser up to 500.
void store_pen_width(ToolStyles& styles, float width);
// The selection the four fields describe, kept inside the canvas.
Selection selection_from_fields(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                std::uint32_t canvas_w, std::uint32_t canvas_h);
// The "Use for" tab the eyedropper's previous tool selects.
std::size_t use_for_tab(Tool previous);
// The arrowhead toggle: Arrow and Line swap, ending any gesture in progress.
void toggle_arrowhead(App& app);

}  // namespace kestro

namespace kestro {

// The frame of a popup that drops from a row of the bar: `width` wide, its
// left edge at the row's (kept 8 points inside the window), 6 points below
// it, the popup elevation's shadow behind it. Always ended with
// end_options_popup.
void begin_options_popup(const char* name, ImVec2 row_min, ImVec2 row_max, float width, const Palette& p);
// Whether the popup closes this frame without a choice: Escape, or a press
// outside both the popup and its row. Call before end_options_popup.
bool options_popup_dismissed(ImVec2 row_min, ImVec2 row_max);
void end_options_popup();
// A 28-point list row across the content width: the fill and the check mark
// of the selected row, or the hover fill. Returns the row's response.
Response options_list_row(std::string_view id, bool selected, const Palette& p);
// The text colour of a list row's marks and secondary text.
core::Rgba8 list_row_muted(bool selected, const Palette& p);

}  // namespace kestro
