#pragma once
// The two built-in colour palettes every panel, widget, dialog and canvas
// overlay paints with, and their application to the toolkit's style.
// Colours are premultiplied RGBA (the channels already scaled by alpha).

#include <cstdint>

#include "core/image.hpp"

struct ImGuiStyle;

namespace kestro {

enum class ThemeMode : std::uint8_t;

// A raised surface: its hairline and the drop shadow under it.
struct Elevation {
    float stroke_width = 0.0f;  // points; 0 draws no outline
    core::Rgba8 stroke_color{};
    core::Rgba8 shadow_color{};
    std::int8_t shadow_offset_x = 0;  // points
    std::int8_t shadow_offset_y = 0;
    std::uint8_t shadow_blur = 0;
    std::uint8_t shadow_spread = 0;
};

struct Palette {
    core::Rgba8 top_bar_bg;  // fill of the top bar panel
    core::Rgba8 status_bar_bg;  // fill of the status bar panel
    core::Rgba8 side_panel_bg;  // fill of the tool palette and of the inspector panel
    core::Rgba8 options_bar_bg;  // fill of the tool options bar
    core::Rgba8 canvas_bg;  // canvas area behind an open document
    core::Rgba8 canvas_empty_bg;  // canvas area while no document is open
    core::Rgba8 popup_bg;  // fill of drop-down and picker popups
    core::Rgba8 dialog_bg;  // fill of dialog windows
    core::Rgba8 surface_alt;  // alternative surface tone (not read by the widgets of this subsystem)
    core::Rgba8 card_bg;  // fill of readout cards
    core::Rgba8 panel_edge;  // 1 pt edge lines between panels and canvas, separator lines inside the inspector and in menus, thumbnail frames
    core::Rgba8 separator;  // vertical separators between toolbar groups; 0.5 pt border of secondary buttons
    core::Rgba8 field_bg;  // fill of number fields and drop-down faces; background of the inline rename editor
    core::Rgba8 field_border;  // 1 pt border of number fields and drop-down faces
    core::Rgba8 well_fill;  // fill of an icon button while the pointer button is held down on it; background of segment boxes, tab rows and the zoom control; idle chip fill; pressed secondary pill button; track of the crop kept-area bar
    core::Rgba8 segment_selected_bg;  // fill of the selected segment of a tab row or segmented control
    core::Rgba8 slider_track;  // track of slider rows
    core::Rgba8 switch_off;  // track of a toggle switch that is off
    core::Rgba8 button_bg;  // fill of secondary pill and icon-text buttons
    core::Rgba8 keycap_bg;  // fill of key chips in shortcut tooltips
    core::Rgba8 hover_overlay;  // translucent overlay: hovered icon buttons, segments, tabs and chips; the open Menu button
    core::Rgba8 row_hover;  // translucent hover fill of menu rows and layer rows
    core::Rgba8 scrim;  // backdrop behind an open dialog
    core::Rgba8 text;  // primary text and active icons
    core::Rgba8 text_secondary;  // secondary text and idle icons
    core::Rgba8 text_muted;  // captions, hints, field icons, secondary lines
    core::Rgba8 text_disabled;  // disabled text and icons; hidden layers
    core::Rgba8 accent;  // accent fills: primary buttons, selected layer row, slider fill, switch on, focus border, drop indicator
    core::Rgba8 accent_text;  // icon and text colour of selected controls; emphasised readout values; check marks
    core::Rgba8 accent_soft;  // fill of selected chips and toggled icon buttons
    core::Rgba8 focus_ring;  // 3 pt outer ring of a focused field or an open drop-down
    core::Rgba8 on_accent;  // text and icons on an accent fill
    core::Rgba8 danger;  // text, icon and 1 pt border of danger buttons and notice-box headers
    core::Rgba8 danger_soft;  // fill of notice boxes and danger buttons
    core::Rgba8 warning;  // warning text and warning icons, such as a key-binding conflict
    core::Rgba8 warning_soft;  // fill of a row that carries a warning, such as a key-binding conflict
    core::Rgba8 grey_mid;  // mid grey tone: the dot of Plain and Success messages in the status bar
    core::Rgba8 checker_dark;  // first colour of the transparency checkerboard on the canvas and behind layer thumbnails
    core::Rgba8 checker_light;  // second colour (base fill) of that checkerboard
    core::Rgba8 overlay_badge;  // background of the size and hint labels drawn on the canvas
    core::Rgba8 overlay_shade;  // shade drawn on the canvas outside the crop rectangle
    core::Rgba8 overlay_handle;  // crop handles and borders on the canvas; frame line of the straighten preview
    core::Rgba8 overlay_guide;  // thin guide lines on the canvas
    core::Rgba8 accent_wash;  // faint accent-tinted fill drawn on the canvas together with an accent outline
    core::Rgba8 red;  // plain red

    Elevation raised_elevation;   // not read by the widgets
    Elevation popup_elevation;    // drop-down and picker popups; the toolkit's popups and windows
    Elevation dialog_elevation;   // dialog windows
    Elevation segment_elevation;  // the selected segment of a tab row or segmented control
    Elevation canvas_elevation;   // the image's shadow and outline on the canvas

    bool is_light = false;
};

extern const Palette dark_palette;
extern const Palette light_palette;

// Dark and Light name their palette; System follows the operating system's
// appearance (light when it is unknown).
const Palette& palette_for(ThemeMode mode, bool system_dark);

// The toolkit works in straight alpha: the colour with its channels divided
// back by alpha (rounded, at most 255); fully transparent gives 0, 0, 0, 0.
core::Rgba8 unpremultiply(core::Rgba8 premultiplied);

// Overwrites the style with the toolkit's dark or light base style coloured
// by the palette, then the text spacing of apply_text_styles.
void apply_palette(const Palette& palette, ImGuiStyle& style);

// Spacing, paddings and scroll bars of the interface; only apply_palette
// calls it.
void apply_text_styles(ImGuiStyle& style);

}  // namespace kestro
