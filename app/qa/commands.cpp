// QA command words: the input, screenshot, wait, quit and assertion words
// and the clipboard card. Words for the panels, tools and dialogs arrive
// with those modules.

#include <charconv>
#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

// The result is a view into the caller's text and lives no longer than it. Text made of blanks
// alone gives an empty view.
std::string_view trim_ws(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal floating-point number: optional sign, digits with an optional
// decimal point, optional exponent. Nothing else.
std::optional<float> parse_float(std::string_view s) {
    // The scan settles the grammar before from_chars runs, since from_chars would also take "inf"
    // and "nan" and would stop quietly at trailing characters.
    std::size_t i = 0;
    bool negative = false;
    // from_chars accepts no leading '+', so the sign is consumed here and applied to the result at
    // the end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t body = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // "5." and ".5" each have a digit and pass; "." and "-" have none.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    float value = 0.0f;
    const auto res = std::from_chars(s.data() + body, s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as a float parse does.
        const double d = std::strtod(std::string(s.substr(body)).c_str(), nullptr);
        // from_chars reports overflow and underflow with the same error, so the wider double
        // decides which it was: 1e39 becomes infinity, 1e-60 becomes zero.
        value = std::fabs(d) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (res.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// "+" then digits, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // The sum is formed in 64 bits so the limit can be tested before narrowing: 4294967295 is
        // accepted, 4294967296 is not.
        const std::uint64_t next = std::uint64_t{v} * 10 + static_cast<std::uint64_t>(c - '0');
        if (next > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        v = static_cast<std::uint32_t>(next);
    }
    return v;
}

// Prints first, because the move into the list leaves the message unspecified. An entry in the
// list makes "quit" exit with code 1.
void fail(QaRunner& runner, std::string message) {
    qa_line("qa: ASSERT FAILED " + message);
    runner.failures.push_back(std::move(message));
}

// Queues a move, a press and a release at one point, so the pointer is already there when the
// button goes down. The events wait in runner.events until raw_input_hook hands them over. Numbers
// after the second are ignored.
void queue_click(QaRunner& runner, const std::string& line, std::string_view arg, PointerButton button) {
    const auto n = qa_numbers(arg);
    if (n.size() < 2) {
        fail(runner, line + ": needs 2 numbers");
        return;
    }
    runner.events.push_back(PointerMovedEvent{n[0], n[1]});
    runner.events.push_back(PointerButtonEvent{n[0], n[1], button, true, {}});
    runner.events.push_back(PointerButtonEvent{n[0], n[1], button, false, {}});
}

// Strips modifier prefixes in whatever order they come: "cmd+shift+z" sets command, then shift,
// and leaves "z" as the key name. A name key_from_name does not know queues no events.
void queue_key(QaRunner& runner, std::string_view arg) {
    Modifiers mods;
    while (true) {
        if (arg.starts_with("shift+")) {
            mods.shift = true;
            arg.remove_prefix(6);
        } else if (arg.starts_with("alt+")) {
            mods.alt = true;
            arg.remove_prefix(4);
        } else if (arg.starts_with("cmd+")) {
            mods.command = true;
            arg.remove_prefix(4);
        } else {
            break;
        }
    }
    const auto key = key_from_name(arg);
    if (!key) return;
    // Press and release carry the same modifiers, as if they were held throughout.
    runner.events.push_back(KeyEvent{*key, true, false, mods});
    runner.events.push_back(KeyEvent{*key, false, false, mods});
}

}  // namespace

// Splits at ',', 'x' and ':', so "800x600", "800,600" and "16:9" each give two numbers. Pieces
// that do not parse are dropped without a gap: "1,,2" gives 1 and 2. Callers therefore check the
// count before indexing.
std::vector<float> qa_numbers(std::string_view text) {
    std::vector<float> out;
    while (true) {
        const std::size_t cut = text.find_first_of(",x:");
        if (auto v = parse_float(trim_ws(text.substr(0, cut)))) out.push_back(*v);
        if (cut == std::string_view::npos) break;
        text = text.substr(cut + 1);
    }
    return out;
}

// Needs app.qa_runner to be set. The line is split at its first colon, so later colons stay in the
// argument, which is a view into the line and must not outlive it.
void qa_exec(App& app, FrameContext& ctx, const std::string& line) {
    QaRunner& runner = *app.qa_runner;
    const std::size_t colon = line.find(':');
    const std::string word = line.substr(0, colon);
    const std::string_view arg = colon == std::string::npos ? std::string_view{} : std::string_view(line).substr(colon + 1);

    if (word == "wait") {
        // A missing or unreadable count means 30 frames, which run_qa_frame counts down.
        runner.wait = parse_u32(arg).value_or(30);
    } else if (word == "shot") {
        // The path travels with the request as its user data, and find_qa_screenshot reads it back
        // when the image arrives. The pending flag holds the script until then.
        ctx.request_screenshot(QaShotPath{std::string(arg)});
        runner.shot_pending = true;
    } else if (word == "quit") {
        if (runner.passed > 0 || !runner.failures.empty()) {
            qa_line("qa: " + std::to_string(runner.passed) + " assertion(s) passed, " +
                    std::to_string(runner.failures.size()) + " failed");
        }
        if (!runner.failures.empty()) exit_process(1);
        ctx.close();
    } else if (word == "key") {
        queue_key(runner, arg);
    } else if (word == "keys") {
        runner.events.push_back(TextEvent{std::string(arg)});
    } else if (word == "tab") {
        runner.events.push_back(KeyEvent{Key::Tab, true, false, {}});
    } else if (word == "click") {
        queue_click(runner, line, arg, PointerButton::Primary);
    } else if (word == "rclick") {
        queue_click(runner, line, arg, PointerButton::Secondary);
    } else if (word == "clipcard") {
        const auto n = qa_numbers(arg);
        // Exactly two numbers set the image size; another count clears it.
        if (n.size() == 2) {
            app.clipboard_image = std::make_pair(core::saturate_cast<std::uint32_t>(n[0]),
                                                 core::saturate_cast<std::uint32_t>(n[1]));
        } else {
            app.clipboard_image.reset();
        }
    } else if (word == "assert") {
        std::optional<std::string> message;
        if (arg.starts_with("caret=")) {
            // The on-canvas text editor keeps no cursor state yet.
            const std::string actual = "none";
            const std::string_view want = arg.substr(6);
            if (want != actual) message = "caret: want " + std::string(want) + ", got " + actual;
        } else {
            message = qa_assert(app, arg);
        }
        // No message means the assertion held.
        if (message) {
            fail(runner, std::move(*message));
        } else {
            runner.passed += 1;
        }
    } else {
        fail(runner, "unknown command " + word);
    }
}

}  // namespace kestro
