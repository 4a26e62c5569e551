#pragma once
// The dialog host's shared pieces: the window with its backdrop, the
// title row, labelled rows, the button row and the keys a dialog may take.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/anchor.hpp"
#include "core/document.hpp"

namespace kestro {

struct App;
class FrameContext;
struct ResizeDialog;
struct CanvasSizeDialog;
struct AboutDialog;
struct UnsavedPrompt;
struct BatchDialog;
struct ShortcutsDialog;

// The keys of this frame that belong to a dialog: none unless it is the one
// on top; Escape only while no text field had focus and nothing (a popup, a
// native dialog) lies above.
struct DialogKeys {
    bool escape = false;
    bool enter = false;
};

struct DialogWindow {
    const char* id = "";  // fixed, not the translated title
    float width = 400.0f;
    std::string title;
    std::string subtitle;
    std::optional<IconId> icon;
    // The labels of the dialog's rows (begin_dialog_row), which the label
    // cell is sized for in the current language.
    std::vector<std::string_view> row_labels;
    // Drawn after the title row, in the window rather than the body (the
    // shortcuts dialog's search field).
    std::function<void()> beside_title;
};

// Paints the backdrop below the top bar and opens the dialog window with
// its title row; the body follows, then begin_dialog_buttons and the button
// row, then end_dialog_window. A window too short for the whole dialog
// keeps the title and the buttons and scrolls the body between them.
void begin_dialog_window(App& app, FrameContext& ctx, const DialogWindow& window, const Palette& palette);
void begin_dialog_buttons();
void end_dialog_window();

// Where the open dialog `id` (DialogWindow::id) lay in the last frame: the
// window, its body as shown and how far that scrolls, and the part below
// the body down to the bottom of its button row.
struct DialogLayout {
    ImRect window, body, buttons;
    float body_scroll_max = 0.0f;
};
std::optional<DialogLayout> dialog_layout(std::string_view id);

// A label cell 26 high (label right-aligned) followed on the same line by
// the row's controls; call end_dialog_row after them. The cell is 76 wide,
// or as wide as the longest word of the dialog's row labels, up to 40 % of
// the dialog; a longer label wraps in it.
void begin_dialog_row(std::string_view label, const Palette& palette);
void end_dialog_row();
// A label `label_width` wide, a slider `slider_width` wide and the value as
// `shown(value)` writes it, after the slider's change; true when it moved.
template <class Shown>
bool slider_line(std::string_view id, std::string_view label, float& value, float min, float max, float label_width,
                 float slider_width, Shown&& shown, const Palette& palette) {
    text_line(RichText{label, FontFamily::Proportional, 12.0f, palette.text_secondary}, label_width);
    ImGui::SameLine();
    const bool moved = slider_row(id, value, min, max, slider_width, palette).changed;
    ImGui::SameLine();
    const std::string text = shown(value);
    text_line(RichText{text, FontFamily::Proportional, 12.0f, palette.text}, 0.0f);
    return moved;
}

// 12 pt, text_muted, wrapped at the available width.
void wrapped_label(std::string_view text, const Palette& palette);

// The 3 × 3 grid of s-point cells that places a resized canvas or a crop;
// a click on a cell moves the anchor there.
void anchor_picker(core::Anchor& anchor, float s, const Palette& palette);

// Lines of the text wrapped at the available width, each centred.
void centred_text(const RichText& text);

// The right-hand group of a button row: buttons placed from the right
// edge leftwards. Returns whether each was clicked.
class RightButtons {
public:
    explicit RightButtons(const Palette& palette);
    bool pill(std::string_view id, std::string_view label, std::string_view hint, bool enabled, bool primary);

private:
    const Palette& palette_;
    float right_;
    float top_;
};

// One whole-document edit from a dialog: ends the text edit, changes a copy
// (refused with an error when it cannot be allocated), drops the selection,
// re-syncs and fits. False when nothing changed.
bool dialog_document_edit(App& app, const std::function<void(core::Document&)>& change);

// Each visit draws the dialog and carries out its requests; false once the
// dialog closed.
bool visit_resize_dialog(App& app, FrameContext& ctx, ResizeDialog& d, const Palette& p, const DialogKeys& keys);
bool visit_canvas_size_dialog(App& app, FrameContext& ctx, CanvasSizeDialog& d, const Palette& p,
                              const DialogKeys& keys);
bool visit_about_dialog(App& app, FrameContext& ctx, AboutDialog& d, const Palette& p, const DialogKeys& keys);
bool visit_unsaved_prompt(App& app, FrameContext& ctx, UnsavedPrompt& d, const Palette& p, const DialogKeys& keys);
bool visit_batch_dialog(App& app, FrameContext& ctx, BatchDialog& d, const Palette& p, const DialogKeys& keys);
bool visit_shortcuts_dialog(App& app, FrameContext& ctx, ShortcutsDialog& d, const Palette& p,
                            const DialogKeys& keys);

}  // namespace kestro
