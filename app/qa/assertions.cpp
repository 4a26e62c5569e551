// QA assertions: status text, composited pixels and state keys.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/effects.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

// A whole float in its shortest form: "200", "-0".
std::string whole(float v) {
    // Both zeros compare equal to 0.0f, so the sign bit tells them apart. A rotation of -0.3
    // rounds to negative zero and comes out as "-0", which a script must then spell the same way.
    if (v == 0.0f) return std::signbit(v) ? "-0" : "0";
    // The largest finite float has 39 digits, so with a sign and the terminator it takes 41 bytes
    // and fits.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
    return buf;
}

// "+" or "-" then digits, within signed 32 bits; 0 otherwise.
std::int32_t parse_tolerance(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Reached for an empty string and for a lone sign; both count as tolerance 0.
    if (s.empty()) return 0;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Checking after each digit keeps v small enough that the next multiplication by ten
        // cannot overflow 64 bits. 2147483648 itself passes here because it is valid once negated;
        // the range check below turns it down when it is positive.
        if (v > std::int64_t{1} << 31) return 0;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<std::int32_t>(v);
}

// An empty result means the check passed; a string is the failure message. The caller has already
// matched the "pixel:" prefix, which is the 6 characters cut off here. For
// "pixel:10,20=255,0,0,255~2" the coordinates are 10 and 20, the expected channels 255, 0, 0, 255
// and the tolerance 2.
std::optional<std::string> pixel_check(const App& app, std::string_view expr) {
    const std::string usage = std::string(expr) + ": use pixel:x,y=r,g,b,a[~tol]";
    const std::string_view body = expr.substr(6);
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) return usage;
    const std::string_view right = body.substr(eq + 1);
    const std::size_t tilde = right.find('~');
    // Without a tilde the length is npos, so the whole right side is taken.
    const std::string_view value_text = right.substr(0, tilde);
    const std::int32_t tolerance = tilde == std::string_view::npos ? 0 : parse_tolerance(right.substr(tilde + 1));
    const auto coords = qa_numbers(body.substr(0, eq));
    const auto values = qa_numbers(value_text);
    // qa_numbers skips pieces that are not numbers, so a typo shows up as a wrong count:
    // "255,a,0,255" yields three values and gets the usage text.
    if (coords.size() != 2 || values.size() != 4) return usage;
    // The added half aims at the middle of the pixel: 10,20 is sampled at 10.5,20.5, not on the
    // border between pixels.
    const auto actual = sample_color(app, coords[0] + 0.5f, coords[1] + 0.5f);
    if (!actual) return std::string(expr) + ": point outside the canvas";
    const float expected[4] = {values[0], values[1], values[2], values[3]};
    if (!pixel_mismatch(*actual, expected, tolerance)) return std::nullopt;
    char got[64];
    std::snprintf(got, sizeof got, "[%u, %u, %u, %u]", (*actual)[0], (*actual)[1], (*actual)[2], (*actual)[3]);
    return std::string(expr) + ": expected " + std::string(value_text) + ", got " + got;
}

// Turns a key into the text that qa_assert compares with the script's value. An empty result means
// the key is unknown; "none" is an ordinary answer that a script can assert.
std::optional<std::string> key_value(const App& app, std::string_view key) {
    const core::Document& doc = app.session.document;
    const core::Layer* active = doc.active_layer();
    if (key == "size") return std::to_string(doc.width) + "x" + std::to_string(doc.height);
    if (key == "kind") {
        if (active == nullptr) return "none";
        if (active->kind.is_text()) return "text";
        return active->kind.is_shape() ? "shape" : "image";
    }
    if (key == "tool") return std::string(tool_short_id(app.tools.tool));
    // An action's shortcut as menus and tooltips name it, on the keyboard layout in use.
    if (key.starts_with("shortcut:")) {
        const auto action = parse_action_id(key.substr(9));
        // An unknown action name is reported the same way as an unknown key.
        if (!action) return std::nullopt;
        return shortcut_text(app.settings.keymap.bindings, *action);
    }
    if (key == "text") {
        const core::TextProps* props = active != nullptr ? active->kind.text_props() : nullptr;
        return props != nullptr ? props->text : "(not a text layer)";
    }
    if (key == "undo") return app.session.history.can_undo() ? "1" : "0";
    if (key == "group") {
        // The selected id may match no group; that reads as "none", like having no selection.
        const core::Group* g = doc.selected_group ? doc.find_group(*doc.selected_group) : nullptr;
        return g != nullptr ? g->name : "none";
    }
    if (key == "layer") {
        if (active == nullptr) return "none";
        return std::to_string(active->x) + "," + std::to_string(active->y) + "," + std::to_string(active->width()) +
               "," + std::to_string(active->height());
    }
    if (key == "frame") {
        if (active == nullptr) return "none";
        for (const auto& src : app.session.transform_sources) {
            // An expired weak pointer locks to null, which would equal a layer image that is null,
            // so dead entries are skipped first. A live entry belongs to the active layer when
            // both point at the same image object.
            if (!src.current.expired() && src.current.lock() == active->image) {
                return whole(std::round(src.box_width)) + "," + whole(std::round(src.box_height)) + "," +
                       whole(std::round(src.rotation));
            }
        }
        // With no transform source for its image, the layer reports its own pixel size and
        // rotation 0.
        return std::to_string(active->width()) + "," + std::to_string(active->height()) + ",0";
    }
    if (key == "layers") return std::to_string(doc.layers.size());
    if (key == "groups") return std::to_string(doc.groups.size());
    if (key == "active") return active != nullptr ? active->name : "none";
    if (key == "selection") {
        if (!app.tools.selection) return "none";
        const Selection& s = *app.tools.selection;
        return std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.width) + "," +
               std::to_string(s.height);
    }
    return std::nullopt;
}

}  // namespace

// One channel out of range is enough for a mismatch. The tolerance is inclusive: 250 expected
// against 252 passes with tolerance 2 and fails with 1.
bool pixel_mismatch(core::Rgba8 actual, const float expected[4], std::int32_t tolerance) {
    for (int i = 0; i < 4; ++i) {
        // Held in 64 bits so that subtracting a channel from an extreme 32-bit value cannot
        // overflow.
        const std::int64_t want = core::saturate_cast<std::int32_t>(expected[i]);
        if (std::llabs(want - actual[static_cast<std::size_t>(i)]) > std::int64_t{tolerance}) return true;
    }
    return false;
}

// Returns nothing on success and the failure message otherwise. The status and pixel forms are
// tried first because their text may itself contain '=', which the general key=value split would
// cut at the wrong place.
std::optional<std::string> qa_assert(const App& app, std::string_view expr) {
    if (expr.size() >= 7 && expr.starts_with("status~")) {
        const std::string_view want = expr.substr(7);
        if (app.status.text.find(want) != std::string::npos) return std::nullopt;
        return std::string(expr) + ": expected status containing " + std::string(want) + ", got " + app.status.text;
    }
    if (expr.starts_with("pixel:")) return pixel_check(app, expr);
    const std::size_t eq = expr.find('=');
    if (eq == std::string_view::npos) return std::string(expr) + ": unknown assertion";
    const std::string_view key = expr.substr(0, eq);
    // The split is at the first '=', so the value may hold more of them: "text=a=b" compares the
    // text with "a=b".
    const std::string_view want = expr.substr(eq + 1);
    const auto actual = key_value(app, key);
    if (!actual) return std::string(expr) + ": unknown assertion " + std::string(key);
    if (*actual == want) return std::nullopt;
    return std::string(expr) + ": expected " + std::string(want) + ", got " + *actual;
}

}  // namespace kestro
