/*
 * Checks how take_frame splits a burst of input into frames. A compact word notation is parsed
 * into events, run through one InputOrder, and each resulting frame is printed back as words, so
 * expectations read like the input. take_frame leaves in its argument what applies now and returns
 * what must wait, which is fed back until nothing remains. The second test calls it directly,
 * because it needs a focus event that the notation cannot spell.
 */
#include <gtest/gtest.h>

#include "app/platform/input.hpp"

namespace kestro {
namespace {

// Events written as words: "+A" and "-A" a key down and up ("^" after it:
// with Ctrl held), "'600" typed text, "B+" and "B-" the primary button.
std::vector<InputEvent> events_of(std::string_view words) {
    std::vector<InputEvent> out;
    while (!words.empty()) {
        // Words are separated by exactly one space, as w[0] is read without a check for an empty
        // word.
        const std::size_t space = words.find(' ');
        std::string_view w = words.substr(0, space);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        if (w[0] == '\'') {
            out.push_back(TextEvent{std::string(w.substr(1))});
        } else if (w == "B+" || w == "B-") {
            out.push_back(PointerButtonEvent{10.0f, 10.0f, PointerButton::Primary, w == "B+"});
        } else {
            Modifiers m;
            const bool ctrl = w.ends_with('^');
            // The mark must go before the name lookup: "+A^" becomes "+A", and substr(1) gives
            // "A".
            if (ctrl) w.remove_suffix(1);
            m.ctrl = m.command = ctrl;
            // The lookup result is dereferenced directly, so the word has to name a known key.
            out.push_back(KeyEvent{*key_from_name(w.substr(1)), w[0] == '+', false, m});
        }
    }
    return out;
}

std::string words_of(const std::vector<InputEvent>& events) {
    std::string out;
    for (const InputEvent& ev : events) {
        if (!out.empty()) out += ' ';
        if (const auto* k = std::get_if<KeyEvent>(&ev)) {
            out += (k->pressed ? "+" : "-") + std::string(key_name(k->key)) + (k->modifiers.ctrl ? "^" : "");
        } else if (const auto* t = std::get_if<TextEvent>(&ev)) {
            out += "'" + t->text;
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&ev)) {
            out += b->pressed ? "B+" : "B-";
        }
    }
    return out;
}

// Everything that arrived at once, frame by frame as the window applies it.
std::vector<std::string> frames_of(std::string_view words) {
    InputOrder order;
    std::vector<InputEvent> pending = events_of(words);
    std::vector<std::string> frames;
    // The cap turns a take_frame that keeps deferring events into a failed comparison instead of
    // an endless loop.
    while (!pending.empty() && frames.size() < 50) {
        std::vector<InputEvent> later = order.take_frame(pending);
        // Must follow take_frame, which has by now cut pending down to this frame's events.
        frames.push_back(words_of(pending));
        pending = std::move(later);
    }
    return frames;
}

TEST(InputOrder, EveryEventIsAppliedInTheOrderItHappened) {
    using Frames = std::vector<std::string>;
    // Sharing depends on the key: "+6 '6 -6" stays in one frame, while "+Escape -Escape" takes
    // two.
    const struct {
        const char* what;
        const char* events;
        Frames want;
    } cases[] = {
        {"digits and their text share a frame; Tab, which moves the focus first, waits for them",
         "+6 '6 -6 +0 '0 -0 +0 '0 -0 +Tab -Tab",
         {"+6 '6 -6 +0 '0 -0 +0 '0 -0", "+Tab", "-Tab"}},
        {"Ctrl+A selects before the new text arrives",
         "+ControlLeft^ +A^ -A^ -ControlLeft '1 '2",
         {"+ControlLeft^ +A^", "-A^", "-ControlLeft", "'1 '2"}},
        {"A is read with the Ctrl it was pressed with, even when Ctrl goes first",
         "+A^ -ControlLeft -A '1",
         {"+A^", "-ControlLeft -A", "'1"}},
        {"text typed before an edit key is applied before it",
         "'ab +Backspace -Backspace 'c",
         {"'ab", "+Backspace", "-Backspace", "'c"}},
        {"a click focuses before the typing", "B+ B- 'x", {"B+", "B-", "'x"}},
        {"typing, then a click elsewhere", "'x B+", {"'x", "B+"}},
        {"one key's press and release are two frames", "+Escape -Escape +Escape", {"+Escape", "-Escape", "+Escape"}},
    };
    for (const auto& c : cases) EXPECT_EQ(frames_of(c.events), c.want) << c.what;
}

TEST(InputOrder, AKeyHeldWhenTheWindowLostFocusStartsAgainUp) {
    InputOrder order;
    std::vector<InputEvent> events = events_of("+Escape");
    // Leaves Escape held in order, the state the second call starts from.
    EXPECT_TRUE(order.take_frame(events).empty());
    events = events_of("-Escape");
    events.insert(events.begin(), FocusEvent{false});
    events.push_back(events_of("+Escape")[0]);
    // The release after the focus loss is no change; the press after it is the only one.
    const std::vector<InputEvent> later = order.take_frame(events);
    // Unlike the Escape case in the table, release and press stay together here.
    EXPECT_TRUE(later.empty());
    // The leading FocusEvent prints no word, and no space either, since the output is still empty.
    EXPECT_EQ(words_of(events), "-Escape +Escape");
}

}  // namespace
}  // namespace kestro
