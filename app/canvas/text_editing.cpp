/*
 * Edits a text layer in place, with app.tools.text_edit as the state shared by pointer, keys and
 * painting; an empty layer id there means no edit. A press or drag places the caret and requests
 * focus, which text_edit_keys consumes before it feeds events to the editor. Changed text is
 * copied to the text style and applied to the layer. Caret indices become positions, and back,
 * through a layout built anew by edited_text_box, so a placement obtained before a change is out
 * of date after it.
 */
#include "app/canvas/text_editing.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/platform/desktop.hpp"
#include "app/tools/tool.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;
// A press this far outside the text box (image pixels) still places the caret.
constexpr float kBoxSlack = 4.0f;

// Counts caret stops, one more per line than its characters. Two lines of 3 stops each give 6 - 1
// = 5, the length of "ab", a line feed and "cd".
std::size_t text_length(const std::vector<core::LineCaret>& lines) {
    std::size_t n = 0;
    for (const core::LineCaret& line : lines) n += line.xs.size();
    return n == 0 ? 0 : n - 1;  // the last line's end stands for no line feed
}

// Up and Down move by one laid-out line at the caret's x; past the first or
// last line they go to the start or the end of the text.
std::size_t vertical_move(const core::TextLayout& layout, std::size_t index, bool up) {
    const auto [line, x] = core::caret_position(layout.lines, index);
    if (up) {
        if (line == 0) return 0;
        // One pixel below the line's top lands inside that line rather than on the edge it shares
        // with its neighbour. The x is taken from the caret's index at each call; no column is
        // remembered between moves.
        return core::caret_index_at(layout.lines, x, layout.lines[line - 1].top + 1.0f);
    }
    if (line + 1 >= layout.lines.size()) return text_length(layout.lines);
    return core::caret_index_at(layout.lines, x, layout.lines[line + 1].top + 1.0f);
}

// Whether the on-canvas editor takes this frame's keys: nothing else that
// types (a kit field, a dialog) holds the keyboard.
bool editor_has_keyboard(const App& app) {
    if (app.dialogs.any_dialog_open() || app.dialogs.rename) return false;
    // The context test comes first so that the focus query runs only when there is a context to
    // ask.
    return ImGui::GetCurrentContext() == nullptr || !kit_text_field_focused();
}

ImVec2 im(PointF p) { return {p.x, p.y}; }

// The editor's undo: at most 100 steps; a change within a second of the
// last one joins its step, unless that step is 30 seconds old.
constexpr std::size_t kMaxEditorSteps = 100;
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kLongestStep = std::chrono::seconds(30);

TextEditSnapshot snapshot_of(const TextEditor& editor) { return {editor.text(), editor.cursor(), editor.anchor()}; }

// The text goes in first because the indices refer to it. Setting the anchor and then extending to
// the cursor keeps the selection's direction: anchor 5 and cursor 2 select 2 to 5 with the caret
// at 2.
void restore(TextEditor& editor, const TextEditSnapshot& s) {
    editor.set_text(s.text);
    editor.set_cursor(s.anchor);
    editor.set_cursor(s.cursor, true);
}

// `before` is the state ahead of the change and is kept only when a step starts, so undoing a run
// of joined changes returns to the text before the first of them.
void note_change(TextEditState& edit, TextEditSnapshot before, Clock::time_point now) {
    const bool joins = !edit.undo_steps.empty() && now - edit.last_change < kSettle &&
                       now - edit.step_started < kLongestStep;
    if (!joins) {
        if (edit.undo_steps.size() == kMaxEditorSteps) edit.undo_steps.erase(edit.undo_steps.begin());
        edit.undo_steps.push_back(std::move(before));
        edit.step_started = now;
    }
    // The redo states followed from the text as it was before this change, so they no longer
    // apply.
    edit.redo_steps.clear();
    edit.last_change = now;
}

// Ctrl+Z takes the last step back, Ctrl+Shift+Z and Ctrl+Y bring it again;
// false for any other key.
bool editor_undo_key(TextEditState& edit, const KeyEvent& key, bool& changed) {
    const bool cmd = key.modifiers.command || key.modifiers.ctrl;
    // During a composition the key is not taken here and goes on to the editor like any other.
    if (!cmd || key.modifiers.alt || edit.editor.composing()) return false;
    const bool undo = key.key == Key::Z && !key.modifiers.shift;
    const bool redo = (key.key == Key::Z && key.modifiers.shift) || (key.key == Key::Y && !key.modifiers.shift);
    if (!undo && !redo) return false;
    std::vector<TextEditSnapshot>& from = undo ? edit.undo_steps : edit.redo_steps;
    std::vector<TextEditSnapshot>& to = undo ? edit.redo_steps : edit.undo_steps;
    // With nothing to undo or redo the key still counts as taken, so the caller removes it from
    // the frame's events.
    if (!from.empty()) {
        // The present state must be saved on the opposite stack before restore overwrites it.
        to.push_back(snapshot_of(edit.editor));
        restore(edit.editor, from.back());
        from.pop_back();
        edit.last_change = {};  // the next typing starts a step of its own
        changed = true;
    }
    return true;
}

// The first `count` code points of well-formed UTF-8 text.
std::string_view utf8_prefix(std::string_view s, std::size_t count) {
    // Continuation bytes (10xxxxxx) do not count, so the cut falls before a lead byte. For "aéb"
    // and a count of 2 the loop passes 1 + 2 bytes and stops at b, giving 3 bytes; a count beyond
    // the end gives the whole string.
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count-- == 0) break;
    }
    return s.substr(0, i);
}

}  // namespace

// Turns the point about the box's centre, then puts that centre at the middle of the layer image.
// With a 100 by 20 box at 90 degrees, a 20 by 100 image and position (0, 0), box point (0, 0) is
// (-50, -10) from the centre and lands on (20, 0), the image's top-right corner.
PointF TextBoxPlacement::to_image(PointF box) const {
    const float rad = layout.angle * kRadiansPerDegree;
    const float c = std::cos(rad), s = std::sin(rad);
    const float qx = box.x - 0.5f * layout.box_width, qy = box.y - 0.5f * layout.box_height;
    return {c * qx - s * qy + 0.5f * layout.rotated_width + position.x,
            s * qx + c * qy + 0.5f * layout.rotated_height + position.y};
}

// The inverse of to_image, undoing its steps in reverse order with the opposite turn: (20, 0) in
// that example comes back to (0, 0). A change to one must be matched in the other, or clicks and
// the drawn caret part ways.
PointF TextBoxPlacement::to_box(PointF image) const {
    const float rad = layout.angle * kRadiansPerDegree;
    const float c = std::cos(rad), s = std::sin(rad);
    const float qx = image.x - position.x - 0.5f * layout.rotated_width;
    const float qy = image.y - position.y - 0.5f * layout.rotated_height;
    return {c * qx + s * qy + 0.5f * layout.box_width, -s * qx + c * qy + 0.5f * layout.box_height};
}

std::size_t TextBoxPlacement::index_at(PointF image) const {
    const PointF b = to_box(image);
    return core::caret_index_at(layout.lines, b.x, b.y);
}

std::optional<TextBoxPlacement> edited_text_box(const App& app) {
    const std::optional<std::uint64_t> id = app.tools.text_edit.layer;
    if (!id) return std::nullopt;
    for (const core::Layer& layer : app.session.document.layers) {
        if (layer.id != *id) continue;
        const core::TextProps* props = layer.kind.text_props();
        if (props == nullptr) return std::nullopt;
        auto layout = core::layout_text_caret(*props);
        if (!layout) return std::nullopt;
        return TextBoxPlacement{std::move(layout.value()),
                                {static_cast<float>(layer.x), static_cast<float>(layer.y)}};
    }
    return std::nullopt;
}

void text_edit_pointer(ToolFrame& frame) {
    TextEditState& edit = frame.app.tools.text_edit;
    // Cleared on every press, even with no edit in progress, so the flag speaks only for the
    // latest one.
    if (frame.input.pressed) edit.press_in_box = false;
    if (!edit.layer) {
        edit.drag_anchor.reset();
        return;
    }
    const std::optional<PointF> pointer = frame.shown_pointer_image();
    const bool press = frame.input.pressed && frame.input.hovered && pointer;
    if (!press && !edit.drag_anchor) return;
    // A press counts even if the button is already up again, so a click that begins and ends
    // within one frame still places the caret.
    if (!frame.input.primary_down && !press) {
        edit.drag_anchor.reset();
        return;
    }
    if (!pointer) return;
    const std::optional<TextBoxPlacement> box = edited_text_box(frame.app);
    if (!box) return;
    TextEditor& editor = edit.editor;
    if (press) {
        // Dropped before the box test, so that a press outside the box cannot carry on an earlier
        // drag.
        edit.drag_anchor.reset();
        const PointF b = box->to_box(*pointer);
        const bool inside = b.x >= -kBoxSlack && b.x <= box->layout.box_width + kBoxSlack && b.y >= -kBoxSlack &&
                            b.y <= box->layout.box_height + kBoxSlack;
        if (!inside) return;
        const std::size_t index = box->index_at(*pointer);
        // With Shift the old anchor stays: anchor 3 and a press at 12 select 3 to 12. Otherwise
        // anchor and caret coincide and the selection is empty.
        const std::size_t anchor = frame.input.shift ? editor.anchor() : index;
        editor.set_cursor(anchor);
        editor.set_cursor(index, true);
        edit.drag_anchor = anchor;
        edit.press_in_box = true;
        edit.focus = true;
        return;
    }
    // The selection is rebuilt from the fixed anchor on each drag frame, so moving back across it
    // flips the selection.
    editor.set_cursor(*edit.drag_anchor);
    editor.set_cursor(box->index_at(*pointer), true);
    edit.focus = true;
}

void text_edit_keys(ToolFrame& frame) {
    App& app = frame.app;
    TextEditState& edit = app.tools.text_edit;
    if (!edit.layer) return;
    const core::Layer* active = app.session.document.active_layer();
    if (active == nullptr || active->id != *edit.layer || !active->kind.is_text() || app.tools.tool != Tool::Text) {
        end_text_edit(app);
        return;
    }
    std::string& text = app.tools.styles.text.text;
    // A difference from `synced` means the style's text was changed outside this editor, and the
    // editor takes it over.
    if (text != edit.synced) {
        edit.synced = text;
        edit.editor.set_text(text);
    }
    const bool focus_requested = std::exchange(edit.focus, false);
    // A click on the text takes the keyboard back from another field.
    if (focus_requested && ImGui::GetCurrentContext() != nullptr && kit_text_field_focused()) ImGui::ClearActiveID();
    const auto now = Clock::now();
    if (focus_requested) edit.blink_start = now;
    if (!editor_has_keyboard(app)) return;

    TextClipboard& clipboard = system_text_clipboard();
    TextEditor& editor = edit.editor;
    bool changed = false;
    // One re-render for all the frame's typing, and before a vertical move
    // so that it walks the new layout.
    auto commit = [&] {
        if (!changed) return;
        changed = false;
        // Style text and `synced` are set together; otherwise the next frame would take the
        // editor's own typing for an outside change and reset its text.
        text = editor.text();
        edit.synced = text;
        apply_text_style(app);
    };
    // The predicate does the editing as it visits the events; those it takes are erased and the
    // rest stay in the queue for other readers.
    std::erase_if(frame.ctx.input().events, [&](const InputEvent& ev) {
        const auto* k = std::get_if<KeyEvent>(&ev);
        const auto* t = std::get_if<TextEvent>(&ev);
        const auto* e = std::get_if<TextEditingEvent>(&ev);
        if (k == nullptr && t == nullptr && e == nullptr) return false;
        if (k != nullptr) {
            if (!k->pressed) return false;
            const Modifiers& m = k->modifiers;
            if ((k->key == Key::Up || k->key == Key::Down) && !m.alt && !m.ctrl && !m.command) {
                // While the input method composes, Up and Down are taken but leave the caret
                // alone.
                if (!editor.composing()) {
                    commit();
                    if (const std::optional<TextBoxPlacement> box = edited_text_box(app)) {
                        editor.set_cursor(vertical_move(box->layout, editor.cursor(), k->key == Key::Up), m.shift);
                    }
                    edit.blink_start = now;
                }
                return true;
            }
            if (editor_undo_key(edit, *k, changed)) {
                edit.blink_start = now;
                return true;
            }
        }
        // Taken before the event is applied, since afterwards the state an undo step needs is
        // gone.
        TextEditSnapshot before = snapshot_of(editor);
        const EditResult res = k != nullptr ? editor.apply_key(*k, clipboard)
                               : t != nullptr ? editor.apply_text(*t)
                                              : editor.apply_editing(*e);
        if (!res.handled) return false;
        if (res.text_changed) note_change(edit, std::move(before), now);
        changed = changed || res.text_changed;
        edit.blink_start = now;
        return true;
    });
    commit();
}

void paint_text_edit(ToolFrame& frame) {
    if (frame.dl == nullptr || frame.palette == nullptr) return;
    const App& app = frame.app;
    const TextEditState& edit = app.tools.text_edit;
    const std::optional<TextBoxPlacement> box = edited_text_box(app);
    if (!box) return;
    const core::TextLayout& layout = box->layout;
    if (layout.lines.empty()) return;
    ImDrawList* dl = frame.dl;
    // Turned with the layer while the straighten preview turns it.
    auto screen = [&](float bx, float by) {
        return im(frame.turned(frame.to_screen(box->to_image({bx, by}))));
    };
    const TextEditor& editor = edit.editor;
    const std::size_t length = text_length(layout.lines);
    // Clamped so that an index beyond the laid-out text is drawn at its end.
    const std::size_t cursor = std::min(editor.cursor(), length);
    const std::size_t anchor = std::min(editor.anchor(), length);
    const float lh = layout.line_height;

    if (cursor != anchor) {
        const std::size_t lo = std::min(cursor, anchor), hi = std::max(cursor, anchor);
        const auto [lo_line, lo_x] = core::caret_position(layout.lines, lo);
        const auto [hi_line, hi_x] = core::caret_position(layout.lines, hi);
        const ImU32 fill = IM_COL32(70, 130, 255, 110);
        for (std::size_t i = lo_line; i <= hi_line; ++i) {
            const core::LineCaret& line = layout.lines[i];
            // The first line starts and the last line ends at the selection's own x. Other lines
            // run a quarter of the line height past their last stop, so a selected empty line
            // still shows: 5 pixels at a line height of 20.
            const float x0 = i == lo_line ? lo_x : line.xs.front();
            const float x1 = i == hi_line ? hi_x : line.xs.back() + 0.25f * lh;
            dl->AddQuadFilled(screen(x0, line.top), screen(x1, line.top), screen(x1, line.top + lh),
                              screen(x0, line.top + lh), fill);
        }
    }

    const auto [line, x] = core::caret_position(layout.lines, cursor);
    const float top = layout.lines[line].top;
    const ImVec2 a = screen(x, top), b = screen(x, top + lh);
    const auto now = Clock::now();
    const double since = std::chrono::duration<double>(now - edit.blink_start).count();
    // The caret shows in even half seconds: 0.3 s gives 0 and shows, 0.7 s gives 1 and hides. Each
    // handled event resets blink_start, so it is visible right after typing.
    const bool shown = core::saturate_cast<std::int64_t>(std::floor(2.0 * since)) % 2 == 0;
    const std::string& preedit = editor.preedit();
    if (shown && preedit.empty()) dl->AddLine(a, b, to_imgui(frame.palette->accent), 2.0f);
    // Half a second is one blink phase; without this request an idle canvas would have no frame in
    // which to toggle the caret.
    frame.ctx.request_animation_after(std::chrono::milliseconds(500));

    if (!editor_has_keyboard(app)) return;
    // On a turned layer the caret's lower end can lie left of or above its upper end, hence the
    // sorting per axis. The extra point on each side gives an upright caret some width.
    const ImVec2 caret_min(std::min(a.x, b.x) - 1.0f, std::min(a.y, b.y));
    const ImVec2 caret_max(std::max(a.x, b.x) + 1.0f, std::max(a.y, b.y));
    if (!preedit.empty()) {
        // The composition is not part of the text yet: shown on a chip at
        // the caret, underlined, with its own caret.
        const KitFont font = kit_font(FontFamily::Proportional, 16.0f);
        const float w = text_width(font, preedit), h = kit::text_height(font);
        // The chip stays upright even on a turned layer; 8 and 6 are twice the 4 and 3 points of
        // padding used to place the text.
        const ImVec2 min(a.x, a.y), max(a.x + w + 8.0f, a.y + h + 6.0f);
        kit::fill(dl, min, max, 4.0f, frame.palette->field_bg);
        kit::text_at(dl, font, min.x + 4.0f, min.y + 3.0f + h * 0.5f, frame.palette->text, preedit);
        dl->AddLine(ImVec2(min.x + 4.0f, max.y - 2.0f), ImVec2(max.x - 4.0f, max.y - 2.0f),
                    to_imgui(frame.palette->text), 1.0f);
        // The composition's caret counts code points, so it is turned into a byte prefix whose
        // width is measured.
        const float cx = min.x + 4.0f + text_width(font, utf8_prefix(preedit, editor.preedit_caret()));
        dl->AddLine(ImVec2(cx, min.y + 2.0f), ImVec2(cx, max.y - 3.0f), to_imgui(frame.palette->accent), 2.0f);
    }
    hold_text_input(caret_min, caret_max);
}

}  // namespace kestro
