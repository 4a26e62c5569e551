// The kit's fields: framed number fields on the toolkit's drag-value widget,
// and the text fields on our own UTF-8 editor with the platform's text
// input (and input method) following their focus.

#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/i18n.hpp"
#include "app/platform/desktop.hpp"
#include "app/platform/window.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/text_editor.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

using Clock = std::chrono::steady_clock;

// ---- number fields ------------------------------------------------------------------

std::string number_format(const char* number, std::string_view suffix) {
    // The result is used as a printf format, so a percent sign in the suffix has to be doubled to
    // print as itself: "%g" with the suffix "%" becomes "%g%%" and shows 50 as "50%".
    std::string format = number;
    for (char c : suffix) {
        format += c;
        if (c == '%') format += '%';
    }
    return format;
}

// Made by `begin_number_field` and used up by `number_cell`. `cell_id` is the id the toolkit
// derives from `label`, so the ID stack must not change between the two calls.
struct FieldBody {
    std::string label;  // the value cell's toolkit label
    ImGuiID cell_id = 0;
    ImVec2 min{}, max{};
};

// Claims the field and paints its ring and body; the value cell goes on top.
FieldBody begin_number_field(std::string_view id, float width, float height, const Palette& p) {
    FieldBody body;
    // Text after "##" counts toward the toolkit's id but is not displayed.
    body.label = "##";
    body.label += id;
    body.cell_id = ImGui::GetID(body.label.c_str());
    // Left open on purpose: `number_cell` closes the group, so every call here must be followed by
    // one there.
    ImGui::BeginGroup();
    body.min = ImGui::GetCursorScreenPos();
    body.max = body.min + ImVec2(width, height);
    // Reserves the whole field in the layout; `number_cell` later moves the cursor back to lie on
    // top of it.
    ImGui::Dummy(ImVec2(width, height));
    // Read before this frame's cell has run, so the ring and accent border follow the start or end
    // of typing one frame late.
    const bool editing = ImGui::TempInputIsActive(body.cell_id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (editing) kit::focus_ring(dl, body.min, body.max, p.focus_ring);
    kit::fill(dl, body.min, body.max, 6.0f, p.field_bg);
    kit::stroke_inside(dl, body.min, body.max, 6.0f, editing ? p.accent : p.field_border, 1.0f);
    return body;
}

// The toolkit starts a drag only once the pointer is past half its drag
// threshold and drops the motion before that; on the frame the drag starts
// the dropped points are handed back, so every point of a drag counts.
void restore_drag_lead(ImGuiID cell, float speed) {
    ImGuiContext& g = *GImGui;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Seeded with the cell's id, so each cell keeps its own flag in the window's storage.
    const ImGuiID started_key = ImHashStr("drag_started", 0, cell);
    const bool active = g.ActiveId == cell && g.ActiveIdSource == ImGuiInputSource_Mouse;
    const bool started = active && ImGui::IsMouseDragPastThreshold(0, g.IO.MouseDragThreshold * 0.5f);
    if (started && !storage->GetBool(started_key) && !g.ActiveIdIsJustActivated) {
        // This frame's own motion is left out because the toolkit adds that itself. With the
        // pointer 5 pt from the press and 2 pt of that moved this frame, 3 pt are handed back,
        // times `speed`.
        float lead = ImGui::GetMouseDragDelta(0, 0.0f).x - g.IO.MouseDelta.x;
        // The toolkit's own modifier factors for a drag, so the returned points weigh the same as
        // the later ones.
        if (g.IO.KeyAlt) lead *= 0.01f;
        if (g.IO.KeyShift) lead *= 10.0f;
        g.DragCurrentAccum += lead * speed;
    }
    // Stored on every call, also while the cell is idle: it stops the lead from being added twice
    // in one drag and clears itself for the next.
    storage->SetBool(started_key, started);
}

// A value being typed: the toolkit's text field hands over a value at every
// keystroke, which stays here until the field is left. Tab leaves one field
// and types in the next in the same frame, so there can be two.
struct TypedValue {
    ImGuiID cell = 0;
    int frame = 0;                       // the last frame the field was typed in
    ImGuiDataTypeTempStorage start{};    // the caller's value when typing began
    ImGuiDataTypeTempStorage untyped{};  // what the field's first text reads as
    ImGuiDataTypeTempStorage typed{};
};

// One list shared by all number fields; `value_cell` adds to it and `typed_last_frame` prunes it.
std::vector<TypedValue>& typed_values() {
    static std::vector<TypedValue> typing;
    return typing;
}

// The field's record if it was typed in last frame; records of fields no
// longer drawn are dropped.
TypedValue* typed_last_frame(ImGuiID cell) {
    std::vector<TypedValue>& typing = typed_values();
    const int frame = GImGui->FrameCount;
    // A record lives on only if `value_cell` stamped it this frame or the last. At frame 100 those
    // stamped 99 or 100 stay, and one whose frame was set to 0 goes.
    std::erase_if(typing, [&](const TypedValue& t) { return t.frame < frame - 1; });
    const auto it = std::find_if(typing.begin(), typing.end(),
                                 [&](const TypedValue& t) { return t.cell == cell && t.frame == frame - 1; });
    // Points into the vector, so it holds only until the next record is added or removed.
    return it != typing.end() ? &*it : nullptr;
}

// The number cell the pointer drags, and whether a document change ended
// that drag.
struct NumberDrag {
    // 0 while no cell is being dragged.
    ImGuiID cell = 0;
    // Set by `end_number_field_drag` and acted on when `value_cell` next draws the cell; until
    // then `continue_number_field_drag` can take it back.
    bool ended = false;
};

NumberDrag& number_drag() {
    static NumberDrag drag;
    return drag;
}

// The drag-value cell from `left` to `right`, 4 pt shorter than the field.
Response number_cell(const FieldBody& body, float left, float right, ImGuiDataType type, void* value, float speed,
                     const void* min, const void* max, const std::string& format, const Palette& p) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    const float cell_h = body.max.y - body.min.y - 4.0f;
    ImGui::SetCursorScreenPos(ImVec2(left, body.min.y + 2.0f));
    ImGui::SetNextItemWidth(std::max(1.0f, right - left));
    if (font.font != nullptr) ImGui::PushFont(font.font);
    // The toolkit makes a frame as high as its font plus twice this padding. A 26 pt field has a
    // 22 pt cell, so a 12 pt font gets 5 pt above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, std::max(0.0f, (cell_h - font.size) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // The cell's own frame is made transparent so the body painted by `begin_number_field` shows
    // through. These three colours and the text colour are the four popped below.
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}) {
        ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(p.text));
    Response r;
    // Tab types a value here as a click does, and leaves with the typed one.
    ImGuiContext& g = *GImGui;
    // Has to come before the cell is drawn: with the active id gone, `value_cell` sees in this
    // same frame that typing ended and hands over the value.
    if (kit::focus_departed(body.cell_id) && ImGui::TempInputIsActive(body.cell_id)) ImGui::ClearActiveID();
    const bool arrived = kit::focus_arrived(body.cell_id);
    // Makes the toolkit open this cell as a text field, as its own keyboard activation would. It
    // is cleared right after the call so no later widget acts on it.
    if (arrived) g.NavActivateInputId = body.cell_id;
    r.changed = kit::value_cell(body.label.c_str(), type, value, speed, min, max, format.c_str());
    if (arrived) g.NavActivateInputId = 0;
    kit::note_focusable(body.cell_id, body.min, body.max, kit::Focusable::Field, ImGui::TempInputIsActive(body.cell_id));
    r.id = body.cell_id;
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered();
    // A cell in use is either dragged (`held`) or typed in (`focused`), not both.
    r.held = ImGui::IsItemActive() && !ImGui::TempInputIsActive(body.cell_id);
    r.focused = ImGui::TempInputIsActive(body.cell_id);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    if (font.font != nullptr) ImGui::PopFont();
    ImGui::EndGroup();
    return r;
}

// The value and limits go on as untyped pointers, so `type` must name the same type as `T`:
// `value_cell` copies as many bytes as `type` says. The icon takes 6 to 22 pt from the left edge
// and the number starts at 24.
template <class T>
Response icon_number(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, ImGuiDataType type,
                     T& value, float speed, T min, T max, const char* number, std::string_view suffix,
                     float width, const Palette& p) {
    const FieldBody body = begin_number_field(id, width, 26.0f, p);
    const float cy = (body.min.y + body.max.y) * 0.5f;
    paint_icon(ImGui::GetWindowDrawList(), icons, ctx, icon, ImVec2(body.min.x + 6.0f, cy - 8.0f),
               ImVec2(body.min.x + 22.0f, cy + 8.0f), ctx.input().pixels_per_point, p.text_muted);
    return number_cell(body, body.min.x + 24.0f, body.max.x - 6.0f, type, &value, speed, &min, &max,
                       number_format(number, suffix), p);
}

// Like `icon_number`, with a short caption in place of the icon and no suffix. The field is 24 pt
// high, which leaves a 20 pt cell, and the caption has the 12 pt between its start at 8 and the
// number at 20.
template <class T>
Response captioned_number(std::string_view id, std::string_view caption, ImGuiDataType type, T& value, float speed,
                          T min, T max, const char* number, float width, const Palette& p) {
    const FieldBody body = begin_number_field(id, width, 24.0f, p);
    const KitFont font = kit_font(FontFamily::SansMedium, 11.0f);
    kit::text_at(ImGui::GetWindowDrawList(), font, body.min.x + 8.0f, (body.min.y + body.max.y) * 0.5f, p.text_muted,
                 caption);
    return number_cell(body, body.min.x + 20.0f, body.max.x - 6.0f, type, &value, speed, &min, &max,
                       number_format(number, {}), p);
}

// ---- text fields ----------------------------------------------------------------------

// The one text field holding the keyboard focus; the toolkit's active id
// says whether it still does.
struct FieldFocus {
    // 0 when no field has the focus. There is one editor for all text fields, so `take_focus`
    // refills it and resets the members below for each new field.
    ImGuiID id = 0;
    TextEditor editor;
    std::string synced;  // the caller's text as last read or written
    float scroll = 0.0f;
    bool dragging = false;
    Clock::time_point blink_start{};
};

FieldFocus& field_focus() {
    static FieldFocus focus;
    return focus;
}

// Both ids have to match, because the toolkit may give the active id to another widget while the
// record here still names the old field.
bool has_focus(ImGuiID id) {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && id != 0 && field_focus().id == id && g->ActiveId == id;
}

struct TextInputState {
    // The last frame in which a focused field called `hold_text_input`; `sync_text_input` compares
    // it with the current one.
    int held_frame = -1;
    // The rectangle last sent to SDL. Sent sizes are at least 1, so -1 matches none of them and
    // the next rectangle goes out.
    SDL_Rect rect{-1, -1, -1, -1};
};

TextInputState& text_input() {
    static TextInputState state;
    return state;
}

// The x of every caret position of the text, from 0.
std::vector<float> caret_positions(const KitFont& font, std::string_view s) {
    // One entry more than there are characters, since the caret can stand before the first and
    // after the last: advances of 6 and 7 give {0, 6, 13}.
    std::vector<float> xs{0.0f};
    if (font.font == nullptr) {
        // Without a font every position is 0, but the count stays right, so callers can still
        // index by character.
        xs.resize(utf8_length(s) + 1, 0.0f);
        return xs;
    }
    const float scale = font.size / font.font->FontSize;
    float x = 0.0f;
    for (std::size_t i = 0; i < s.size();) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, s.data() + i, s.data() + s.size());
        // Steps over at least one byte, so the loop ends whatever the text holds.
        if (n <= 0) n = 1;
        // A character above U+FFFF (the toolkit decodes it as U+FFFD) is
        // drawn with the glyph baked for it: measured as drawn.
        x += n == 4 ? text_width(font, s.substr(i, 4)) : font.font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        xs.push_back(x);
        i += static_cast<std::size_t>(n);
    }
    return xs;
}

std::size_t nearest_caret(const std::vector<float>& xs, float x) {
    // Expects ascending positions with at least one entry. For {0, 6, 13} and x = 9 the search
    // stops at 13; 9 is 3 from 6 and 4 from 13, so the result is 1. A tie goes to the left, and an
    // x beyond either end gives the first or last caret.
    const auto it = std::lower_bound(xs.begin(), xs.end(), x);
    if (it == xs.begin()) return 0;
    if (it == xs.end()) return xs.size() - 1;
    const std::size_t i = static_cast<std::size_t>(it - xs.begin());
    return (x - xs[i - 1] <= xs[i] - x) ? i - 1 : i;
}

// The editing behind every kit text field, on a claimed rectangle whose
// text runs from `left` to `right`.
void edit_line(Response& r, std::string& text, float left, float right, std::string_view hint, bool focus_request,
               FrameContext& ctx, const Palette& p) {
    // The steps run in a fixed order: outside changes to the text, Tab, the pointer, then key and
    // text events, and painting last, so what is drawn already reflects this frame's input.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = g.CurrentWindow;
    ImGuiIO& io = ImGui::GetIO();
    FieldFocus& f = field_focus();
    const KitFont font = kit_font(FontFamily::Proportional, 13.0f);
    const auto now = Clock::now();
    r.hovered = r.id != 0 && ImGui::ItemHoverable(ImRect(r.min, r.max), r.id);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

    bool focused = has_focus(r.id);
    auto take_focus = [&] {
        // This is what `has_focus` checks on later frames, together with the id stored below.
        ImGui::SetActiveID(r.id, window);
        ImGui::SetFocusID(r.id, window);
        ImGui::FocusWindow(window);
        // Reserves navigation and the keyboard for the field, so arrow keys move the caret and not
        // the toolkit's focus.
        ImGui::SetActiveIdUsingNavAndKeys();
        f.id = r.id;
        f.editor = TextEditor(false);
        f.editor.set_text(text);
        f.synced = text;
        f.scroll = 0.0f;
        f.dragging = false;
        f.blink_start = now;
        focused = true;
    };
    auto drop_focus = [&] {
        // Cleared only while it is still ours; another widget may have become active already and
        // must keep its state.
        if (g.ActiveId == r.id) ImGui::ClearActiveID();
        f.id = 0;
        f.dragging = false;
        focused = false;
        r.lost_focus = true;
    };

    // Every edit made here updates `synced` along with the text, so a difference can only come
    // from outside and the editor has to be reloaded.
    if (focused && text != f.synced) {  // changed by its owner meanwhile
        f.editor.set_text(text);
        f.synced = text;
    }
    // Tab moves the typing focus like a click elsewhere, or brings it here.
    if (focused && kit::focus_departed(r.id)) drop_focus();
    // Skipped when the field already has the focus, so a request repeated every frame does not
    // select everything again over the user's caret.
    if ((focus_request || kit::focus_arrived(r.id)) && !focused) {
        take_focus();
        f.editor.select_all();
    }
    auto caret_at = [&](float x) {
        // The reverse of the drawing origin: with `left` at 100 and a scroll of 20, a pointer at
        // 130 is 50 into the text.
        return nearest_caret(caret_positions(font, f.editor.text()), x - (left - f.scroll));
    };
    // A click on the field takes the focus first and places the caret after, because taking it
    // reloads the editor. Shift extends the selection to the clicked place, and a click elsewhere
    // drops the focus.
    if (io.MouseClicked[0]) {
        if (r.hovered) {
            if (!focused) take_focus();
            f.editor.set_cursor(caret_at(io.MousePos.x), io.KeyShift);
            f.dragging = true;
            f.blink_start = now;
        } else if (focused) {
            drop_focus();
        }
    }
    if (focused && f.dragging) {
        // Dragging extends the selection until the button is released or an input method begins
        // composing.
        if (io.MouseDown[0] && !f.editor.composing()) {
            f.editor.set_cursor(caret_at(io.MousePos.x), true);
        } else {
            f.dragging = false;
        }
    }

    if (focused) {
        // Other widgets stay hoverable while the button is up.
        g.ActiveIdAllowOverlap = !io.MouseDown[0];
        TextClipboard& clipboard = system_text_clipboard();
        bool changed = false, done = false;
        // Events the editor handles are removed from the frame's input, so nothing that reads the
        // list later acts on them as well; the others stay.
        std::erase_if(ctx.input().events, [&](const InputEvent& ev) {
            // Once Enter or Escape has ended the editing, later events of the frame are left for
            // others.
            if (done) return false;
            EditResult res;
            if (const auto* k = std::get_if<KeyEvent>(&ev)) {
                if (!k->pressed) return false;
                // While text is being composed, both keys go to the editor instead, since they
                // then belong to the composition.
                if (!f.editor.composing() && (k->key == Key::Enter || k->key == Key::Escape)) {
                    (k->key == Key::Enter ? r.submitted : r.cancelled) = true;
                    done = true;
                    return true;
                }
                res = f.editor.apply_key(*k, clipboard);
            } else if (const auto* t = std::get_if<TextEvent>(&ev)) {
                res = f.editor.apply_text(*t);
            } else if (const auto* e = std::get_if<TextEditingEvent>(&ev)) {
                res = f.editor.apply_editing(*e);
            }
            if (!res.handled) return false;
            changed = changed || res.text_changed;
            f.blink_start = now;
            return true;
        });
        // Written back before the focus is dropped, so a frame that reports `submitted` already
        // carries the final text. Escape only sets `cancelled`: earlier edits stay in `text`, and
        // undoing them is up to the caller.
        if (changed) {
            text = f.editor.text();
            f.synced = text;
            r.changed = true;
        }
        if (done) drop_focus();
    }
    r.focused = focused;
    kit::note_focusable(r.id, r.min, r.max, kit::Focusable::Field, focused);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = kit::centre(r).y;
    const float half = font.size * 0.5f;
    const float width = std::max(1.0f, right - left);
    ImGui::PushClipRect(ImVec2(left, r.min.y), ImVec2(right, r.max.y), true);
    if (!focused) {
        if (text.empty()) {
            kit::text_at(dl, font, left, cy, p.text_muted, layout_text(font, hint, width));
        } else {
            kit::text_at(dl, font, left, cy, p.text, layout_text(font, text, width));
        }
        ImGui::PopClipRect();
        return;
    }

    const TextEditor& ed = f.editor;
    const std::size_t cursor_byte = ed.byte_offset(ed.cursor());
    // The text as displayed, with the input method's uncommitted part spliced in at the cursor.
    // `text` itself does not contain that part, so the positions below must be measured on this
    // string.
    std::string shown = ed.text().substr(0, cursor_byte);
    shown += ed.preedit();
    shown += std::string_view(ed.text()).substr(cursor_byte);
    const std::vector<float> xs = caret_positions(font, shown);
    const std::size_t preedit_len = utf8_length(ed.preedit());
    const float caret_x = xs[std::min(xs.size() - 1, ed.cursor() + ed.preedit_caret())];
    // Scrolls just far enough to show the caret: in a 100 pt field a caret at 130 gives a scroll
    // of 31, which puts it on the last point.
    if (caret_x - f.scroll > width - 1.0f) f.scroll = caret_x - width + 1.0f;
    if (caret_x - f.scroll < 0.0f) f.scroll = caret_x;
    // After a deletion this pulls the text back so no empty space is left at the right; the extra
    // point is room for a caret at the very end.
    f.scroll = std::clamp(f.scroll, 0.0f, std::max(0.0f, xs.back() - width + 1.0f));
    const float origin = left - f.scroll;

    if (ed.has_selection()) {
        const auto [a, b] = ed.selection();
        kit::fill(dl, ImVec2(origin + xs[a], cy - half), ImVec2(origin + xs[b], cy + half), 0.0f, p.accent_soft);
    }
    if (shown.empty()) {
        kit::text_at(dl, font, left, cy, p.text_muted, layout_text(font, hint, width));
    } else {
        kit::text_at(dl, font, origin, cy, p.text, shown);
    }
    if (preedit_len > 0) {
        const float a = origin + xs[ed.cursor()], b = origin + xs[ed.cursor() + preedit_len];
        kit::fill(dl, ImVec2(a, cy + half - 1.0f), ImVec2(b, cy + half), 0.0f, p.text);
    }
    const ImVec2 caret_min(std::round(origin + caret_x), cy - half), caret_max(caret_min.x + 1.0f, cy + half);
    // The caret is on for the first half of each second. Edits and clicks restart the count, so it
    // stays visible while in use.
    const auto phase = std::chrono::duration_cast<std::chrono::milliseconds>(now - f.blink_start).count() % 1000;
    if (phase < 500) kit::fill(dl, caret_min, caret_max, 0.0f, p.text);
    // Asks for a frame at the next change only: at phase 620 the caret is off, and the wait is 500
    // - 120 = 380 ms.
    ctx.request_animation_after(std::chrono::milliseconds(500 - phase % 500));
    ImGui::PopClipRect();
    // Called on every focused frame; without it `sync_text_input` would switch text input off.
    hold_text_input(caret_min, caret_max);
}

}  // namespace

// The toolkit works on a copy, and the caller's value is written only by a drag or once when
// typing ends. The return value is true just on the frames where that write happens, so a
// half-typed number never reaches the caller.
bool kit::value_cell(const char* label, ImGuiDataType type, void* value, float speed, const void* min,
                     const void* max, const char* format) {
    ImGuiContext& g = *GImGui;
    const ImGuiID id = ImGui::GetID(label);
    const std::size_t size = ImGui::DataTypeGetInfo(type)->Size;
    TypedValue* typing = typed_last_frame(id);
    ImGuiDataTypeTempStorage shown{};
    // While typing goes on, the copy starts from what was typed last frame, not from the caller's
    // value, which has not changed.
    std::memcpy(&shown, typing != nullptr ? static_cast<const void*>(&typing->typed) : value, size);
    // A plain click types a value, as a drag changes it.
    ImGuiIO& io = ImGui::GetIO();
    const bool click_to_type = io.ConfigDragClickToInputText;
    // A setting shared by the whole toolkit, so it is put back right after the call.
    io.ConfigDragClickToInputText = true;
    NumberDrag& drag = number_drag();
    // Handled before the drag widget runs, so a drag that was ended cannot write one more value.
    if (drag.cell == id && drag.ended) {
        if (g.ActiveId == id) ImGui::ClearActiveID();
        drag = NumberDrag{};
    }
    // Must precede `DragScalar`, which reads the accumulator this adds to.
    restore_drag_lead(id, speed);
    const bool dragged =
        ImGui::DragScalar(label, type, &shown, speed, min, max, format, ImGuiSliderFlags_AlwaysClamp);
    io.ConfigDragClickToInputText = click_to_type;
    // Tracks the drag for `end_number_field_drag`; typing also keeps the cell active and has to be
    // told apart.
    if (ImGui::IsItemActive() && !ImGui::TempInputIsActive(id)) {
        if (drag.cell != id) drag = NumberDrag{id, false};
    } else if (drag.cell == id) {
        drag = NumberDrag{};
    }
    if (ImGui::TempInputIsActive(id)) {
        if (typing == nullptr) {
            typing = &typed_values().emplace_back();
            typing->cell = id;
            std::memcpy(&typing->start, value, size);
            char trimmed[32];
            char text[64];
            // Rebuilds the text the field opens with, without decorations such as a suffix, and
            // reads it back. With "%.1f" a value of 2.34 opens as "2.3", so leaving it untouched
            // yields 2.3, which must not count as an edit.
            ImGui::DataTypeFormatString(text, sizeof text, type, value,
                                        ImParseFormatTrimDecorations(format, trimmed, sizeof trimmed));
            typing->untyped = typing->start;
            ImGui::DataTypeApplyOpFromText(text, text, type, &typing->untyped, nullptr);
        }
        // Stamped every frame of typing; a missed frame lets the record be dropped.
        typing->frame = g.FrameCount;
        std::memcpy(&typing->typed, &shown, size);
        return false;
    }
    if (typing == nullptr) {
        if (dragged) std::memcpy(value, &shown, size);
        return dragged;
    }
    // Left by Enter, Tab or a click elsewhere. Escape has put the first text
    // back, which reads as `untyped` (the shown value may be rounded); a value
    // that changed meanwhile (an undo, another layer chosen) is not replaced.
    const bool typed = std::memcmp(&shown, &typing->untyped, size) != 0 && std::memcmp(value, &typing->start, size) == 0;
    // Retires the record, so the typed value is handed over once and the next frame starts from
    // the caller's value again.
    typing->frame = 0;
    if (typed) std::memcpy(value, &shown, size);
    return typed;
}

TextClipboard& system_text_clipboard() {
    class SystemClipboard final : public TextClipboard {
    public:
        // The result is discarded, so a failed copy goes unreported.
        void set_text(std::string utf8) override { (void)clipboard_set_text(std::move(utf8)); }
        std::optional<std::string> get_text() override {
            auto got = clipboard_read_text();
            // A failed read looks to the editor like a clipboard without text.
            if (!got) return std::nullopt;
            return std::move(got).value();
        }
    };
    // One instance that lasts as long as the program, so the returned reference can be kept.
    static SystemClipboard clipboard;
    return clipboard;
}

// A drag changes the value by 1 for each point moved.
Response icon_number_field(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, float& value,
                           float width, float min, float max, std::string_view suffix, const Palette& p) {
    return icon_number(id, icons, ctx, icon, ImGuiDataType_Float, value, 1.0f, min, max, "%g", suffix, width, p);
}

// A whole number moves more slowly than the float version: 0.25 a point, so four points make one
// step.
Response icon_number_field(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon,
                           std::uint32_t& value, float width, std::uint32_t min, std::uint32_t max,
                           std::string_view suffix, const Palette& p) {
    return icon_number(id, icons, ctx, icon, ImGuiDataType_U32, value, 0.25f, min, max, "%u", suffix, width, p);
}

// The caller chooses the number format, and with it how far the shown value is rounded.
Response chip_number_field(std::string_view id, std::string_view chip, float& value, float width, float min, float max,
                           const Palette& p, const char* number) {
    return captioned_number(id, chip, ImGuiDataType_Float, value, 1.0f, min, max, number, width, p);
}

Response chip_number_field(std::string_view id, std::string_view chip, std::uint32_t& value, float width,
                           std::uint32_t min, std::uint32_t max, const Palette& p) {
    return captioned_number(id, chip, ImGuiDataType_U32, value, 0.25f, min, max, "%u", width, p);
}

Response letter_int_field(std::string_view id, std::string_view letter, std::int32_t& value, float width,
                          std::int32_t min, std::int32_t max, const Palette& p) {
    return captioned_number(id, letter, ImGuiDataType_S32, value, 0.25f, min, max, "%d", width, p);
}

// Only marks the drag: the cell lets go when `value_cell` next draws it. If the recorded cell is
// no longer the active one, the stale record is cleared instead.
void end_number_field_drag() {
    NumberDrag& drag = number_drag();
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (drag.cell != 0 && g != nullptr && g->ActiveId == drag.cell) {
        drag.ended = true;
    } else {
        drag = NumberDrag{};
    }
}

// Withdraws the mark, which works only before the cell is drawn again.
void continue_number_field_drag() { number_drag().ended = false; }

// Rounds to the nearest percent, so several alphas share one: 127 and 128 both give 50.
std::uint32_t opacity_percent(std::uint8_t alpha) {
    return static_cast<std::uint32_t>(std::round(static_cast<float>(alpha) / 255.0f * 100.0f));
}

// Anything above 100 counts as 100. 50 gives 127.5, which rounds to 128, so an alpha of 127 does
// not survive the way there and back.
std::uint8_t alpha_from_percent(std::uint32_t percent) {
    const float a = std::round(static_cast<float>(std::min<std::uint32_t>(percent, 100)) / 100.0f * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f));
}

Response opacity_field(std::string_view id, IconCache& icons, FrameContext& ctx, std::uint8_t& alpha,
                       const Palette& p) {
    std::uint32_t percent = opacity_percent(alpha);
    const Response r = icon_number_field(id, icons, ctx, IconId::Opacity, percent, 76.0f, 5, 100, "%", p);
    // Written only on a change; converting back every frame would shift alphas that are not an
    // exact percent. The lowest setting, 5, gives an alpha of 13.
    if (r.changed) alpha = alpha_from_percent(percent);
    return shortcut_tooltip(r, tr("Opacity"), {}, p, ctx);
}

Response text_field(std::string_view id, std::string& text, float width, std::string_view hint, bool focus_request,
                    FrameContext& ctx, const Palette& p, float height) {
    // Claimed without a sense because `edit_line` does its own hover and click handling.
    Response r = kit::claim(id, ImVec2(width, height), kit::Sense::None);
    // Read before `edit_line` takes this frame's input, so the ring and border follow a focus
    // change one frame later, while the text inside follows at once.
    const bool focused = has_focus(r.id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (focused) kit::focus_ring(dl, r.min, r.max, p.focus_ring);
    kit::fill(dl, r.min, r.max, 6.0f, p.field_bg);
    kit::stroke_inside(dl, r.min, r.max, 6.0f, focused ? p.accent : p.field_border, 1.0f);
    edit_line(r, text, r.min.x + 8.0f, r.max.x - 8.0f, hint, focus_request, ctx, p);
    return r;
}

// Spans the remaining width and has no focus ring or border. The magnifier is drawn from a circle
// and a line, and the query starts 26 pt in to clear it.
Response search_field(std::string_view id, std::string& query, std::string_view hint, bool focus_request,
                      core::Rgba8 fill, core::Rgba8 icon_colour, FrameContext& ctx, const Palette& p) {
    Response r = kit::claim(id, ImVec2(ImGui::GetContentRegionAvail().x, 28.0f), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 6.0f, fill);
    const ImVec2 c(r.min.x + 13.0f, kit::centre(r).y - 1.0f);
    const ImU32 icon = to_imgui(icon_colour);
    dl->AddCircle(c, 4.5f, icon, 24, 1.5f);
    dl->AddLine(c + ImVec2(3.2f, 3.2f), c + ImVec2(6.2f, 6.2f), icon, 1.5f);
    edit_line(r, query, r.min.x + 26.0f, r.max.x - 6.0f, hint, focus_request, ctx, p);
    return r;
}

// Covers the kit's own fields, the toolkit's text input (which number cells use while typing) and
// any other widget for which the toolkit wants text.
bool kit_text_field_focused() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) return false;
    if (has_focus(field_focus().id)) return true;
    if (g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId) return true;
    return g->IO.WantTextInput;
}

bool kit_text_field_composing() { return has_focus(field_focus().id) && field_focus().editor.composing(); }

void hold_text_input(ImVec2 caret_min, ImVec2 caret_max) {
    TextInputState& s = text_input();
    s.held_frame = ImGui::GetFrameCount();
    if (!SDL_IsTextInputActive()) SDL_StartTextInput();
    // The window system places the input method in its own pixels.
    const float k = ImGui::GetIO().DisplayFramebufferScale.x;
    SDL_Rect rect{static_cast<int>(std::floor(caret_min.x * k)), static_cast<int>(std::floor(caret_min.y * k)),
                  std::max(1, static_cast<int>(std::ceil((caret_max.x - caret_min.x) * k))),
                  std::max(1, static_cast<int>(std::ceil((caret_max.y - caret_min.y) * k)))};
    // This runs every frame while a field is focused, so SDL is told only when the rectangle
    // moves.
    if (rect.x != s.rect.x || rect.y != s.rect.y || rect.w != s.rect.w || rect.h != s.rect.h) {
        SDL_SetTextInputRect(&rect);
        s.rect = rect;
    }
}

// Call it once the frame's fields are drawn and before the next frame begins: earlier, a focused
// field has not yet marked this frame and its text input would be stopped.
void sync_text_input() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    TextInputState& s = text_input();
    // Number cells type through the toolkit's own text field and do not call `hold_text_input`, so
    // they are recognised here.
    const bool toolkit_edit = g != nullptr && g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId;
    const bool wanted = (g != nullptr && s.held_frame == ImGui::GetFrameCount()) || toolkit_edit;
    if (wanted && !SDL_IsTextInputActive()) SDL_StartTextInput();
    if (!wanted && SDL_IsTextInputActive()) {
        SDL_StopTextInput();
        // Forgets the last rectangle, so the next field sends its own even if it lies in the same
        // place.
        s.rect = {-1, -1, -1, -1};
    }
}

}  // namespace kestro
