#pragma once
// Our own UTF-8 text editor: the buffer behind every field that holds names
// or free text and behind the canvas text editor. The toolkit's InputText
// cannot be used there: its 16-bit characters turn everything above U+FFFF
// into U+FFFD. Here the text stays UTF-8 bytes, positions are code-point
// indexes, and no character is ever rewritten once it is in the buffer.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/input.hpp"

namespace kestro {

// Where copied text goes and pasted text comes from.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    virtual void set_text(std::string utf8) = 0;
    // None when there is no text (or the clipboard cannot be read).
    virtual std::optional<std::string> get_text() = 0;
};

// The desktop clipboard, for every text field and the canvas editor.
TextClipboard& system_text_clipboard();

// How multi-line text is laid out, for moves up and down: the code-point
// index at which each visual line starts (ascending, the first 0) and the
// x position of a caret before a given index, measured from its line's
// start. Without `caret_x`, columns count code points.
struct TextLayout {
    std::vector<std::size_t> line_starts;
    std::function<float(std::size_t index)> caret_x;
};

// What a call did to the editor.
struct EditResult {
    bool handled = false;       // the key belonged to the editor
    bool text_changed = false;  // the buffer is different
};

class TextEditor {
public:
    explicit TextEditor(bool multiline = false);

    // Replaces the buffer (caret at the end, no selection, no pre-edit).
    // Malformed UTF-8 becomes U+FFFD; control characters are dropped, and
    // line breaks too unless the editor is multi-line.
    void set_text(std::string_view utf8);
    const std::string& text() const { return text_; }
    bool multiline() const { return multiline_; }
    std::size_t length() const { return length_; }  // code points

    std::size_t cursor() const { return cursor_; }
    std::size_t anchor() const { return anchor_; }
    bool has_selection() const { return cursor_ != anchor_; }
    // The selection as (first, last) code-point indexes, first <= last.
    std::pair<std::size_t, std::size_t> selection() const;
    std::string selected_text() const;
    // Byte offset of a code-point index (clamped to the end).
    std::size_t byte_offset(std::size_t index) const;

    // Moves the caret to `index` (clamped); with `select` the anchor stays.
    void set_cursor(std::size_t index, bool select = false);
    void select_all();

    // Inserts at the caret, replacing the selection; cleaned as set_text
    // cleans. True when the buffer changed.
    bool insert(std::string_view utf8);
    bool backspace();
    bool delete_forward();

    void move_left(bool select);
    void move_right(bool select);
    void move_word_left(bool select);
    void move_word_right(bool select);
    void move_home(bool select, const TextLayout* layout = nullptr);
    void move_end(bool select, const TextLayout* layout = nullptr);
    // `lines` up (negative) or down, keeping the x position of the first
    // move in a run of vertical moves.
    void move_lines(int lines, bool select, const TextLayout& layout);

    void copy(TextClipboard& clipboard) const;
    bool cut(TextClipboard& clipboard);
    bool paste(TextClipboard& clipboard);

    // The input method's composition, shown at the caret but not part of
    // the buffer. `caret` counts code points into the pre-edit text. A
    // composition that starts over a selection first removes it; an empty
    // text ends the composition. True when the buffer changed.
    bool set_preedit(std::string_view utf8, int caret);
    const std::string& preedit() const { return preedit_; }
    std::size_t preedit_caret() const { return preedit_caret_; }
    bool composing() const { return !preedit_.empty(); }
    // Committed text from the input method (or typed): ends the
    // composition and inserts the text.
    bool commit(std::string_view utf8);

    // Keys a text field handles: caret moves (Shift selects), word moves
    // with Ctrl, Home/End, Backspace/Delete, Ctrl+A/C/X/V, Up/Down with a
    // layout. Keys are left to the input method while composing.
    EditResult apply_key(const KeyEvent& key, TextClipboard& clipboard, const TextLayout* layout = nullptr);
    // Text input: committed text, or a new pre-edit.
    EditResult apply_text(const TextEvent& text);
    EditResult apply_editing(const TextEditingEvent& editing);

private:
    void place(std::size_t index, bool select);
    bool erase_range(std::size_t first, std::size_t last);
    std::size_t line_of(std::size_t index, const TextLayout& layout) const;
    std::string clean(std::string_view utf8) const;

    std::string text_;
    std::size_t length_ = 0;
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
    std::optional<float> goal_x_;  // kept across consecutive vertical moves
    std::string preedit_;
    std::size_t preedit_caret_ = 0;
    bool multiline_ = false;
};

// Code points in well-formed UTF-8 text.
std::size_t utf8_length(std::string_view utf8);

// The code-point index of each hard line start (after every "\n").
std::vector<std::size_t> hard_line_starts(std::string_view utf8);

}  // namespace kestro
