/*
 * Keeps an editable UTF-8 buffer with a caret, a selection and an input-method composition, and
 * turns key and text events into changes to them. Incoming text goes through `clean` before it is
 * stored, so the rest of the code can count code points by skipping continuation bytes. Deletions
 * go through `erase_range` and caret moves end in `place`; both forget the remembered column,
 * which `move_lines` then puts back for itself. Positions are code-point indexes, turned into byte
 * offsets only where the string itself is touched. `length_` must stay equal to the code-point
 * count of `text_`, because `place` clamps against it.
 */
#include "app/ui/text_editor.hpp"

#include <algorithm>
#include <cmath>

#include "core/unicode.hpp"

namespace kestro {
namespace {

enum class CharClass { Space, Word, Punct };

// Non-breaking spaces such as U+00A0 and U+202F count too, so word moves cross them and `move_end`
// steps back over one at the end of a line.
bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

CharClass class_of(char32_t c) {
    // Spaces are tested first because U+00A0 and the line separators would otherwise fall through
    // to the punctuation and word tests.
    if (is_space(c)) return CharClass::Space;
    if (c < 0x80) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        return alnum ? CharClass::Word : CharClass::Punct;
    }
    // Latin-1 signs, general punctuation, CJK and full-width punctuation;
    // every other character (letters of any script, ideographs) is a word
    // character.
    const bool punct = (c >= 0xA1 && c <= 0xBF && c != 0xAA && c != 0xB5 && c != 0xBA && c != 0xB2 && c != 0xB3 &&
                        c != 0xB9) ||
                       c == 0xD7 || c == 0xF7 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
                       (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) ||
                       (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
                       (c >= 0xFF5B && c <= 0xFF65);
    return punct ? CharClass::Punct : CharClass::Word;
}

}  // namespace

std::size_t utf8_length(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) {
        // Continuation bytes have the form 10xxxxxx, so counting the others counts characters:
        // "aé€" is six bytes but gives 3.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::vector<std::size_t> hard_line_starts(std::string_view utf8) {
    std::vector<std::size_t> starts{0};
    std::size_t index = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        // Counted before the test, so the stored start is the index after the break: "a\n\nb"
        // gives 0, 2, 3. A trailing break yields a last, empty line that starts at the text's
        // length.
        ++index;
        if (c == '\n') starts.push_back(index);
    }
    return starts;
}

TextEditor::TextEditor(bool multiline) : multiline_(multiline) {}

// Decoding and encoding again leaves well-formed UTF-8, which the byte scans elsewhere rely on. In
// a single-line editor breaks become spaces, so "a\r\nb\rc" turns into "a b c"; a multi-line one
// keeps two breaks.
std::string TextEditor::clean(std::string_view utf8) const {
    const std::u32string in = core::decode_utf8_lossy(utf8);
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c == '\r') {
            // CR LF and a lone CR are one line break.
            if (i + 1 < in.size() && in[i + 1] == '\n') continue;
            c = '\n';
        }
        if (c == '\n') {
            out.push_back(multiline_ ? U'\n' : U' ');
        } else if (c == '\t') {
            out.push_back(U' ');
        } else if (c >= 0x20 && c != 0x7F) {
            out.push_back(c);
        }
    }
    return core::encode_utf8(out);
}

void TextEditor::set_text(std::string_view utf8) {
    text_ = clean(utf8);
    length_ = utf8_length(text_);
    cursor_ = anchor_ = length_;
    preedit_.clear();
    preedit_caret_ = 0;
    goal_x_.reset();
}

std::pair<std::size_t, std::size_t> TextEditor::selection() const {
    return {std::min(cursor_, anchor_), std::max(cursor_, anchor_)};
}

// Scans from the start, so the cost grows with the text. An index equal to the length matches no
// lead byte and falls out to the end of the string, which is the right place for a caret after the
// last character.
std::size_t TextEditor::byte_offset(std::size_t index) const {
    std::size_t seen = 0;
    for (std::size_t b = 0; b < text_.size(); ++b) {
        if ((static_cast<unsigned char>(text_[b]) & 0xC0) == 0x80) continue;
        if (seen == index) return b;
        ++seen;
    }
    return text_.size();
}

std::string TextEditor::selected_text() const {
    const auto [first, last] = selection();
    const std::size_t b0 = byte_offset(first);
    return text_.substr(b0, byte_offset(last) - b0);
}

// Without `select` the anchor follows the caret, which collapses the selection. Callers may pass
// an index past the end, as `move_right` does, but must guard against going below zero since the
// index is unsigned.
void TextEditor::place(std::size_t index, bool select) {
    cursor_ = std::min(index, length_);
    if (!select) anchor_ = cursor_;
    goal_x_.reset();
}

void TextEditor::set_cursor(std::size_t index, bool select) { place(index, select); }

void TextEditor::select_all() {
    anchor_ = 0;
    cursor_ = length_;
    goal_x_.reset();
}

bool TextEditor::erase_range(std::size_t first, std::size_t last) {
    if (first >= last) return false;
    const std::size_t b0 = byte_offset(first);
    // Both offsets are worked out before the erase, as they refer to the text as it still stands.
    text_.erase(b0, byte_offset(last) - b0);
    length_ -= last - first;
    cursor_ = anchor_ = first;
    goal_x_.reset();
    return true;
}

bool TextEditor::insert(std::string_view utf8) {
    const std::string add = clean(utf8);
    const auto [first, last] = selection();
    // The selection goes even when the cleaned text is empty, so inserting "" over a selection
    // acts as a delete and returns true.
    bool changed = erase_range(first, last);
    if (add.empty()) return changed;
    text_.insert(byte_offset(cursor_), add);
    const std::size_t n = utf8_length(add);
    // The length has to grow before `place`, which would otherwise clamp the caret to the old end.
    length_ += n;
    place(cursor_ + n, false);
    return true;
}

// Without a selection this removes one code point, not one visible character: after "e" followed
// by a combining accent, the first press takes only the accent.
bool TextEditor::backspace() {
    if (has_selection()) return erase_range(selection().first, selection().second);
    return cursor_ > 0 && erase_range(cursor_ - 1, cursor_);
}

bool TextEditor::delete_forward() {
    if (has_selection()) return erase_range(selection().first, selection().second);
    return cursor_ < length_ && erase_range(cursor_, cursor_ + 1);
}

void TextEditor::move_left(bool select) {
    // With a selection, a plain move only collapses it to its left edge and doesn't step any
    // further.
    if (has_selection() && !select) {
        place(selection().first, false);
    } else {
        place(cursor_ > 0 ? cursor_ - 1 : 0, select);
    }
}

void TextEditor::move_right(bool select) {
    if (has_selection() && !select) {
        place(selection().second, false);
    } else {
        place(cursor_ + 1, select);
    }
}

// Skips spaces first, then one run of a single class. In "foo  bar" the caret goes from 8 to 5,
// then from 5 to 0.
void TextEditor::move_word_left(bool select) {
    const std::u32string chars = core::decode_utf8_lossy(text_);
    std::size_t i = cursor_;
    while (i > 0 && class_of(chars[i - 1]) == CharClass::Space) --i;
    if (i > 0) {
        const CharClass c = class_of(chars[i - 1]);
        while (i > 0 && class_of(chars[i - 1]) == c) --i;
    }
    place(i, select);
}

// Runs in the opposite order to the leftward move, so it lands at the start of the next word: in
// "foo  bar" both 0 and 3 lead to 5.
void TextEditor::move_word_right(bool select) {
    const std::u32string chars = core::decode_utf8_lossy(text_);
    std::size_t i = cursor_;
    if (i < chars.size() && class_of(chars[i]) != CharClass::Space) {
        const CharClass c = class_of(chars[i]);
        while (i < chars.size() && class_of(chars[i]) == c) ++i;
    }
    while (i < chars.size() && class_of(chars[i]) == CharClass::Space) ++i;
    place(i, select);
}

std::size_t TextEditor::line_of(std::size_t index, const TextLayout& layout) const {
    const auto& starts = layout.line_starts;
    const auto it = std::upper_bound(starts.begin(), starts.end(), index);
    return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
}

void TextEditor::move_home(bool select, const TextLayout* layout) {
    if (!multiline_) return place(0, select);
    // Declared outside the branch because `layout` may point at it until the end of the function.
    TextLayout hard;
    if (layout == nullptr || layout->line_starts.empty()) {
        hard.line_starts = hard_line_starts(text_);
        layout = &hard;
    }
    place(layout->line_starts[line_of(cursor_, *layout)], select);
}

void TextEditor::move_end(bool select, const TextLayout* layout) {
    if (!multiline_) return place(length_, select);
    TextLayout hard;
    if (layout == nullptr || layout->line_starts.empty()) {
        hard.line_starts = hard_line_starts(text_);
        layout = &hard;
    }
    const std::size_t line = line_of(cursor_, *layout);
    if (line + 1 >= layout->line_starts.size()) return place(length_, select);
    std::size_t end = std::min(layout->line_starts[line + 1], length_);
    // Before the line break or the space a wrapped line ends with, so that
    // the caret stays on this line.
    if (end > layout->line_starts[line]) {
        const std::size_t b = byte_offset(end - 1);
        const std::u32string last = core::decode_utf8_lossy(std::string_view(text_).substr(b, byte_offset(end) - b));
        if (!last.empty() && is_space(last[0])) --end;
    }
    place(end, select);
}

// Goes to the index on the target line whose x is nearest the goal. With "abcdef\nab\nabcdef" and
// no `caret_x`, moving down from 5 lands on 9, the end of the short line, and down again on 15,
// back at column 5.
void TextEditor::move_lines(int lines, bool select, const TextLayout& layout) {
    TextLayout hard;
    const TextLayout* lay = &layout;
    if (layout.line_starts.empty()) {
        hard.line_starts = hard_line_starts(text_);
        lay = &hard;
    }
    const auto& starts = lay->line_starts;
    auto x_of = [&](std::size_t i) {
        return lay->caret_x ? lay->caret_x(i) : static_cast<float>(i - starts[line_of(i, *lay)]);
    };
    const float goal = goal_x_ ? *goal_x_ : x_of(cursor_);
    // Signed, so that moving up from the first line gives a negative target instead of wrapping
    // round.
    const long long target = static_cast<long long>(line_of(cursor_, *lay)) + lines;
    if (target < 0) {
        place(0, select);
    } else if (target >= static_cast<long long>(starts.size())) {
        place(length_, select);
    } else {
        const auto t = static_cast<std::size_t>(target);
        const std::size_t first = std::min(starts[t], length_);
        std::size_t last = length_;
        if (t + 1 < starts.size()) {
            const std::size_t next = std::min(starts[t + 1], length_);
            // Stops one short of the next line's start, since that index already counts as the
            // next line and its x would be measured from there.
            last = next > first ? next - 1 : first;
        }
        std::size_t best = first;
        float best_d = std::fabs(x_of(first) - goal);
        for (std::size_t i = first + 1; i <= last; ++i) {
            const float d = std::fabs(x_of(i) - goal);
            // Strictly less, so on a tie the earlier index wins.
            if (d < best_d) {
                best = i;
                best_d = d;
            }
        }
        place(best, select);
    }
    // Restored last because `place` has just cleared it; without this each vertical move would
    // start from the column the previous one landed on.
    goal_x_ = goal;
}

void TextEditor::copy(TextClipboard& clipboard) const {
    if (has_selection()) clipboard.set_text(selected_text());
}

bool TextEditor::cut(TextClipboard& clipboard) {
    if (!has_selection()) return false;
    // Must come before the erase, which takes the selected text away.
    copy(clipboard);
    return backspace();
}

bool TextEditor::paste(TextClipboard& clipboard) {
    const std::optional<std::string> got = clipboard.get_text();
    return got && insert(*got);
}

bool TextEditor::set_preedit(std::string_view utf8, int caret) {
    const bool was_multiline = multiline_;
    multiline_ = false;  // a composition is one line
    std::string cleaned = clean(utf8);
    multiline_ = was_multiline;
    bool changed = false;
    // Only the first non-empty update of a composition removes the selection; later ones find
    // `preedit_` already filled.
    if (!cleaned.empty() && preedit_.empty() && has_selection()) changed = backspace();
    preedit_ = std::move(cleaned);
    // Negative carets are raised to 0 before the cast; cast first, they would become huge and be
    // clamped to the end instead.
    preedit_caret_ = std::min<std::size_t>(static_cast<std::size_t>(std::max(caret, 0)), utf8_length(preedit_));
    return changed;
}

bool TextEditor::commit(std::string_view utf8) {
    preedit_.clear();
    preedit_caret_ = 0;
    return insert(utf8);
}

EditResult TextEditor::apply_key(const KeyEvent& key, TextClipboard& clipboard, const TextLayout* layout) {
    EditResult r;
    if (!key.pressed) return r;
    const bool cmd = key.modifiers.command || key.modifiers.ctrl;
    const bool shift = key.modifiers.shift;
    auto moved = [&] { r.handled = true; };
    auto edited = [&](bool changed) {
        // Handled even if nothing changed: Backspace at the start of the text is consumed but
        // reports no change.
        r.handled = true;
        r.text_changed = changed;
    };
    const bool editing_key = key.key == Key::Left || key.key == Key::Right || key.key == Key::Up ||
                             key.key == Key::Down || key.key == Key::Home || key.key == Key::End ||
                             key.key == Key::Backspace || key.key == Key::Delete;
    // While composing, these keys drive the input method.
    if (composing() && editing_key) {
        r.handled = true;
        return r;
    }
    switch (key.key) {
        case Key::Left:
            cmd ? move_word_left(shift) : move_left(shift);
            moved();
            break;
        case Key::Right:
            cmd ? move_word_right(shift) : move_right(shift);
            moved();
            break;
        case Key::Home:
            cmd ? place(0, shift) : move_home(shift, layout);
            moved();
            break;
        case Key::End:
            cmd ? place(length_, shift) : move_end(shift, layout);
            moved();
            break;
        case Key::Up:
        case Key::Down:
            // In a single-line editor Up and Down stay unhandled, as does Enter below, so the
            // caller can tell that they were not used.
            if (multiline_) {
                move_lines(key.key == Key::Up ? -1 : 1, shift, layout ? *layout : TextLayout{});
                moved();
            }
            break;
        case Key::Backspace: edited(backspace()); break;
        case Key::Delete: edited(delete_forward()); break;
        case Key::Enter:
            if (multiline_ && !cmd && !composing()) edited(insert("\n"));
            break;
        case Key::A:
            if (cmd && !composing()) {
                select_all();
                moved();
            }
            break;
        case Key::C:
        case Key::Copy:
            if ((cmd || key.key == Key::Copy) && !composing()) {
                copy(clipboard);
                moved();
            }
            break;
        case Key::X:
        case Key::Cut:
            if ((cmd || key.key == Key::Cut) && !composing()) edited(cut(clipboard));
            break;
        case Key::V:
        case Key::Paste:
            if ((cmd || key.key == Key::Paste) && !composing()) edited(paste(clipboard));
            break;
        default: break;
    }
    return r;
}

// Reported as handled whatever the text; only the second value depends on the buffer.
EditResult TextEditor::apply_text(const TextEvent& text) { return {true, commit(text.text)}; }

EditResult TextEditor::apply_editing(const TextEditingEvent& editing) {
    return {true, set_preedit(editing.text, editing.cursor)};
}

}  // namespace kestro
