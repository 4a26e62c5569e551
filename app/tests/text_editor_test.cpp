/*
 * Checks an in-memory text editor that holds UTF-8 but counts cursor, anchor, selection and length
 * in code points. Tests load a buffer, send it text, key or composition events, and compare the
 * text and the caret after each step. Keys reach the editor together with a clipboard, which here
 * is a plain fake, so copies and pastes can be observed directly. Caret state carries over from
 * one call to the next, so the order of calls inside a test matters.
 */
#include "app/ui/text_editor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/unicode.hpp"

namespace kestro {
namespace {

// An empty optional means that nothing has been put on the clipboard, which is distinct from a
// copied empty string; the copy and paste tests rely on that difference.
class FakeClipboard final : public TextClipboard {
public:
    std::optional<std::string> content;
    void set_text(std::string utf8) override { content = std::move(utf8); }
    std::optional<std::string> get_text() override { return content; }
};

KeyEvent key(Key k, bool ctrl = false, bool shift = false) {
    KeyEvent e{k};
    // Both modifiers are set together, so a shortcut is recognised whichever of the two the editor
    // reads.
    e.modifiers.ctrl = e.modifiers.command = ctrl;
    e.modifiers.shift = shift;
    return e;
}

std::string hex(const std::string& s) {
    std::string out;
    char buf[4];
    // The unsigned type keeps bytes above 7F from being sign-extended, which would print as
    // FFFFFFF0 instead of F0. Each byte takes three characters plus the terminator, exactly the
    // size of the buffer.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

TEST(TextEditor, AstralCharacterAndAppendStayExactUtf8) {
    TextEditor ed;
    // The literal is split before B because a hex escape would otherwise swallow that letter as
    // another digit. Loading leaves the cursor at the end, so the C typed next is appended.
    ed.set_text("A\xF0\x9F\x98\x80" "B");
    EXPECT_EQ(ed.length(), 3u);
    EXPECT_EQ(ed.cursor(), 3u);
    EXPECT_TRUE(ed.apply_text(TextEvent{"C"}).text_changed);
    EXPECT_EQ(hex(ed.text()), "41 F0 9F 98 80 42 43 ");
    EXPECT_EQ(ed.length(), 4u);
    // Index 2 is the B: one byte for A plus four for the emoji gives byte 5.
    EXPECT_EQ(ed.byte_offset(2), 5u);
}

TEST(TextEditor, AstralCharactersTypedPastedOrLoadedAreKept) {
    const std::string astral = "\xF0\x9F\x8E\xA8\xF0\xA0\x80\x8B";  // U+1F3A8, U+2000B
    FakeClipboard clip;
    clip.content = astral;
    // Typing, pasting and loading are separate ways into the buffer, so each gets its own editor
    // and must yield the same eight bytes, counted as two code points.
    TextEditor typed, pasted, loaded;
    typed.apply_text(TextEvent{astral});
    pasted.apply_key(key(Key::V, true), clip);
    loaded.set_text(astral);
    for (const TextEditor* ed : {&typed, &pasted, &loaded}) {
        EXPECT_EQ(ed->text(), astral);
        EXPECT_EQ(ed->length(), 2u);
    }
}

TEST(TextEditor, CaretMovesAndDeletesWholeCodePoints) {
    TextEditor ed;
    ed.set_text("\xC3\xA9\xF0\x9F\x98\x80x");  // é 😀 x
    FakeClipboard clip;
    ed.set_cursor(0);
    ed.apply_key(key(Key::Right), clip);
    ed.apply_key(key(Key::Right), clip);
    EXPECT_EQ(ed.cursor(), 2u);
    // Backspace at 2 removes the code point before the caret, all four bytes of it, and moves back
    // to 1. Delete then takes the x after the caret and leaves the caret where it is.
    EXPECT_TRUE(ed.apply_key(key(Key::Backspace), clip).text_changed);
    EXPECT_EQ(ed.text(), "\xC3\xA9x");
    EXPECT_EQ(ed.cursor(), 1u);
    EXPECT_TRUE(ed.apply_key(key(Key::Delete), clip).text_changed);
    EXPECT_EQ(ed.text(), "\xC3\xA9");
    EXPECT_FALSE(ed.apply_key(key(Key::Delete), clip).text_changed);  // at the end
    ed.set_cursor(0);
    EXPECT_FALSE(ed.backspace());
    EXPECT_TRUE(core::valid_utf8(ed.text()));
}

TEST(TextEditor, SelectionIsReplacedByTypingAndCollapsedByArrows) {
    FakeClipboard clip;
    TextEditor ed;
    ed.set_text("hello world");
    for (int i = 0; i < 5; ++i) ed.apply_key(key(Key::Left, false, true), clip);
    EXPECT_EQ(ed.selected_text(), "world");
    // The caret went from 11 back to 6 while the anchor stayed at 11; the pair is still reported
    // with the lower index first.
    EXPECT_EQ(ed.selection(), (std::pair<std::size_t, std::size_t>{6, 11}));
    ed.apply_text(TextEvent{"th\xF0\x9F\x98\x80re"});
    EXPECT_EQ(ed.text(), "hello th\xF0\x9F\x98\x80re");
    EXPECT_FALSE(ed.has_selection());
    // Five code points replace the five selected from index 6 on, so the caret lands at 6 + 5 =
    // 11, although the new word is eight bytes long.
    EXPECT_EQ(ed.cursor(), 11u);

    ed.set_cursor(2);
    // The second argument keeps the anchor at 2, which selects 2 to 4. Left must then give 2, not
    // 3, as a plain step from the caret would.
    ed.set_cursor(4, true);
    ed.apply_key(key(Key::Left), clip);  // collapses to the selection's start
    EXPECT_EQ(ed.cursor(), 2u);
    EXPECT_FALSE(ed.has_selection());
    ed.apply_key(key(Key::End, false, true), clip);
    ed.apply_key(key(Key::Right), clip);  // to the selection's end
    EXPECT_EQ(ed.cursor(), ed.length());
}

TEST(TextEditor, WordMovesStopAtWordAndPunctuationRuns) {
    FakeClipboard clip;
    TextEditor ed;
    ed.set_text("foo bar,  baz");
    ed.set_cursor(0);
    std::vector<std::size_t> right, left;
    for (int i = 0; i < 5; ++i) {
        ed.apply_key(key(Key::Right, true), clip);
        right.push_back(ed.cursor());
    }
    for (int i = 0; i < 5; ++i) {
        ed.apply_key(key(Key::Left, true), clip);
        left.push_back(ed.cursor());
    }
    // A move to the right passes a run and the spaces after it: 0 to 4 skips "foo ", 4 to 7 stops
    // before the comma, 7 to 10 skips the comma and both spaces. Moves to the left stop at the
    // starts of the same runs, and a further move at either end stays put.
    EXPECT_EQ(right, (std::vector<std::size_t>{4, 7, 10, 13, 13}));
    EXPECT_EQ(left, (std::vector<std::size_t>{10, 7, 4, 0, 0}));

    // Other scripts: ideographs and kana are word characters, the
    // ideographic space and full stop are not.
    ed.set_text("\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x80\xE3\x83\x86\xE3\x82\xAD\xE3\x80\x82");  // 日本　テキ。
    ed.set_cursor(0);
    ed.apply_key(key(Key::Right, true, true), clip);
    // Two ideographs and the ideographic space are passed, which gives 3; the next move passes the
    // two kana and stops before the full stop, at 5.
    EXPECT_EQ(ed.cursor(), 3u);
    EXPECT_EQ(ed.anchor(), 0u);
    ed.move_word_right(false);
    EXPECT_EQ(ed.cursor(), 5u);
}

TEST(TextEditor, PreeditStaysOutOfTheTextUntilCommitted) {
    FakeClipboard clip;
    TextEditor ed;
    ed.set_text("ab");
    ed.set_cursor(1);
    ed.apply_editing(TextEditingEvent{"\xE3\x81\xAB\xE3\x81\xBB", 1});  // にほ
    EXPECT_EQ(ed.text(), "ab");
    EXPECT_TRUE(ed.composing());
    EXPECT_EQ(ed.preedit(), "\xE3\x81\xAB\xE3\x81\xBB");
    // The caret within the composition counts code points too: 1 lies between the two kana, three
    // bytes in.
    EXPECT_EQ(ed.preedit_caret(), 1u);
    // Editing keys belong to the input method meanwhile.
    EXPECT_TRUE(ed.apply_key(key(Key::Left), clip).handled);
    EXPECT_TRUE(ed.apply_key(key(Key::Backspace), clip).handled);
    EXPECT_EQ(ed.cursor(), 1u);
    EXPECT_EQ(ed.text(), "ab");

    // The committed text goes in at the caret, not at the end, and takes the place of the
    // composition: 1 plus two ideographs puts the caret at 3.
    EXPECT_TRUE(ed.apply_text(TextEvent{"\xE6\x97\xA5\xE6\x9C\xAC"}).text_changed);
    EXPECT_EQ(ed.text(), "a\xE6\x97\xA5\xE6\x9C\xAC" "b");
    EXPECT_FALSE(ed.composing());
    EXPECT_EQ(ed.cursor(), 3u);

    // A composition over a selection replaces it; an empty one just ends.
    ed.select_all();
    // The caret of 9 lies past the one-character composition and is clamped to 1. The result is
    // true because the selected text was removed; ending the composition below changes no text and
    // gives false.
    EXPECT_TRUE(ed.set_preedit("k", 9));
    EXPECT_EQ(ed.text(), "");
    EXPECT_EQ(ed.preedit_caret(), 1u);
    EXPECT_FALSE(ed.set_preedit("", 0));
    EXPECT_FALSE(ed.composing());
    EXPECT_EQ(ed.text(), "");
}

TEST(TextEditor, MalformedInputIsReplacedAndControlsDropped) {
    struct Case {
        std::string in;
        std::string single_line;
        std::string multi_line;
    };
    // EF BF BD is the replacement character U+FFFD. A cut-off but so far valid sequence becomes
    // one of them, while the surrogate and overlong forms give one per byte. The explicit length
    // of 6 keeps the string with the embedded NUL from ending after its first letter. CR LF counts
    // as one line break, and a tab turns into a space in both modes.
    const std::vector<Case> cases = {
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
        {"x\xF0\x9F\x98", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},                 // cut-off astral sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {std::string("a\0b\x1B\x7F" "c", 6), "abc", "abc"},
        {"one\r\ntwo\rthree\tfour", "one two three four", "one\ntwo\nthree four"},
    };
    for (const Case& c : cases) {
        TextEditor single(false), multi(true);
        single.set_text(c.in);
        // One editor is filled by loading and the other by inserting, so the cleaning is checked
        // on both paths.
        multi.insert(c.in);
        EXPECT_EQ(single.text(), c.single_line) << hex(c.in);
        EXPECT_EQ(multi.text(), c.multi_line) << hex(c.in);
        EXPECT_EQ(single.length(), utf8_length(single.text()));
        EXPECT_TRUE(core::valid_utf8(multi.text()));
    }
}

TEST(TextEditor, ClipboardKeysCopyCutAndPaste) {
    FakeClipboard clip;
    TextEditor ed;
    ed.set_text("red \xF0\x9F\x98\x80 blue");
    ed.apply_key(key(Key::C, true), clip);
    EXPECT_FALSE(clip.content);  // nothing selected, nothing copied
    ed.apply_key(key(Key::A, true), clip);
    ed.apply_key(key(Key::C, true), clip);
    EXPECT_EQ(clip.content, "red \xF0\x9F\x98\x80 blue");

    ed.set_cursor(0);
    // The word move takes the space after the word along, so "red " with its space is what gets
    // cut.
    ed.move_word_right(true);
    EXPECT_TRUE(ed.apply_key(key(Key::X, true), clip).text_changed);
    EXPECT_EQ(clip.content, "red ");
    EXPECT_EQ(ed.text(), "\xF0\x9F\x98\x80 blue");
    ed.apply_key(key(Key::End), clip);
    EXPECT_TRUE(ed.apply_key(key(Key::V, true), clip).text_changed);
    EXPECT_EQ(ed.text(), "\xF0\x9F\x98\x80 bluered ");

    // With no clipboard content at all, a paste has to leave the text as it is.
    clip.content.reset();
    EXPECT_FALSE(ed.apply_key(key(Key::V, true), clip).text_changed);
    // A plain letter is typed through text input, never as a key.
    EXPECT_FALSE(ed.apply_key(key(Key::V), clip).handled);
}

TEST(TextEditor, VerticalMovesKeepTheColumn) {
    FakeClipboard clip;
    TextEditor ed(true);
    // The lines start at 0, 4 and 7. From column 2, Down stops at 6, the end of "de", then reaches
    // 7 + 2 = 9; going back up gives 6 and 2, and Up on the first line goes to 0.
    ed.set_text("abc\nde\nfghij");
    ed.set_cursor(2);
    std::vector<std::size_t> seen;
    for (Key k : {Key::Down, Key::Down, Key::Up, Key::Up, Key::Up}) {
        ed.apply_key(key(k), clip);
        seen.push_back(ed.cursor());
    }
    // "de" is shorter: the caret stops at its end and comes back to column 2.
    EXPECT_EQ(seen, (std::vector<std::size_t>{6, 9, 6, 2, 0}));
    ed.apply_key(key(Key::Down), clip);  // the column is still the one the run began with
    EXPECT_EQ(ed.cursor(), 6u);
    ed.set_cursor(9);
    ed.apply_key(key(Key::Home), clip);
    EXPECT_EQ(ed.cursor(), 7u);
    ed.set_cursor(1);
    ed.apply_key(key(Key::End), clip);
    EXPECT_EQ(ed.cursor(), 3u);
    ed.apply_key(key(Key::Enter), clip);
    EXPECT_EQ(ed.text(), "abc\n\nde\nfghij");

    // A wrapped layout with proportional widths: "hello " | "world".
    TextEditor wrapped(true);
    wrapped.set_text("hello world");
    // The layout holds the index at which each line starts and a function from index to x. Index 6
    // has x = 0, so it counts as the start of the second line rather than the end of the first.
    // The second line is twice as wide per character, so moves have to match x and not the column
    // number.
    TextLayout layout{{0, 6}, [](std::size_t i) {
                          const std::size_t col = i >= 6 ? i - 6 : i;
                          return static_cast<float>(col) * (i >= 6 ? 20.0f : 10.0f);
                      }};
    wrapped.set_cursor(7);  // x = 20 on the second line
    wrapped.apply_key(key(Key::Up), clip, &layout);
    EXPECT_EQ(wrapped.cursor(), 2u);
    wrapped.apply_key(key(Key::End), clip, &layout);
    EXPECT_EQ(wrapped.cursor(), 5u);  // before the space the line wraps at
    wrapped.apply_key(key(Key::Down, false, true), clip, &layout);
    EXPECT_EQ(wrapped.cursor(), 8u);  // x 50: the first of the equally near 40 and 60
    EXPECT_EQ(wrapped.anchor(), 5u);
}

}  // namespace
}  // namespace kestro
