/*
 * Turns a sequence of begin, key, value and end calls into indented JSON text appended to the
 * caller's string. A stack of open containers gives the indentation and tells whether a comma is
 * due. Each value or container first passes through before_value, and a flag set by key makes it
 * stay on the key's line. The caller has to pair every begin with its end and, inside an object,
 * call key before each value.
 */
#include "core/json/writer.hpp"

#include "core/unicode.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/reader.hpp"
#include "core/log.hpp"

namespace kestro::core::json {

namespace {

// Lays out shortest digits the way the ryu formatter does: plain decimals
// while the decimal point is at most `max_int_digits` places from the first
// digit (and no more than 5 zeros after "0."), an exponent beyond.
template <class Float>
std::string format_shortest(Float value, int max_int_digits) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    // Tests the sign bit because -0.0 < 0 is false; negative zero thus comes out as "-0.0".
    if (std::signbit(value)) out += '-';
    if (value == Float(0)) {
        out += "0.0";
        return out;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same Float, so a
    // float must not be widened to double first.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "d[.ddd]e±XX".
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e_pos)) {
        if (ch != '.') digits += ch;
    }
    // The copy gives atoi the terminating null it needs; atoi also takes the plus sign and leading
    // zero of "+03".
    const int sci_exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // For 1500, sci is "1.5e+03": digits "15", kk 4, k 2, which gives "15", two zeros and ".0".
    const int kk = sci_exp + 1;       // value = 0.digits × 10^kk
    const int k = kk - length;        // value = digits × 10^k
    if (k >= 0 && kk <= max_int_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_int_digits) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        // 0.00123 has digits "123" and kk -2, so two zeros follow the point. 1e-7 has kk -6 and
        // falls through to the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

constexpr char kHex[] = "0123456789abcdef";


}  // namespace


// The limit counts digits before the point: 1e12f has 13 and prints as 1000000000000.0, while
// 1e13f prints as 1e13.
std::string format_f32(float value) { return format_shortest(value, 13); }
std::string format_f64(double value) { return format_shortest(value, 16); }

void append_quoted(std::string& out, std::string_view value) {
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(value, i);
            if (n == 0) {
                // Only one byte is skipped, so decoding resumes at the very next byte and valid
                // text after a bad byte survives.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(value, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void PrettyWriter::newline_indent() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void PrettyWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container gets no comma, line break or indentation.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    out_ += level.has_items ? "," : "";
    level.has_items = true;
    newline_indent();
}

void PrettyWriter::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({true, false});
}

void PrettyWriter::end_object() {
    const bool had = levels_.back().has_items;
    // Popped before the indentation is written, so the closing brace lines up with the line that
    // opened the object. An object without members skips the line break and stays "{}".
    levels_.pop_back();
    if (had) newline_indent();
    out_ += '}';
}

void PrettyWriter::key(std::string_view name) {
    Level& level = levels_.back();
    out_ += level.has_items ? "," : "";
    level.has_items = true;
    newline_indent();
    append_quoted(out_, name);
    out_ += ": ";
    // Kept after the value is written, so a warning about an array element names the last key
    // written before it.
    last_key_.assign(name);
    after_key_ = true;
}

void PrettyWriter::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({false, false});
}

void PrettyWriter::end_array() {
    const bool had = levels_.back().has_items;
    levels_.pop_back();
    if (had) newline_indent();
    out_ += ']';
}

void PrettyWriter::null() {
    before_value();
    out_ += "null";
}

void PrettyWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void PrettyWriter::u64(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyWriter::i64(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyWriter::f32(float value, float fallback) {
    before_value();
    if (!std::isfinite(value)) {
        logger("kestro_core::json")
            ->warn("json: `{}` is not a finite number ({}); writing {} instead", last_key_, value, format_f32(fallback));
        // A fallback that is not finite either would be written as null, so 0.0 takes its place.
        value = std::isfinite(fallback) ? fallback : 0.0f;
    }
    out_ += format_f32(value);
}

void PrettyWriter::u8_array(std::span<const std::uint8_t> values) {
    begin_array();
    for (const std::uint8_t v : values) u64(v);
    end_array();
}

void PrettyWriter::string(std::string_view value) {
    before_value();
    // This check serves only the warning; append_quoted does the replacing.
    if (!valid_utf8(value)) {
        logger("kestro_core::json")->warn("json: `{}` holds invalid UTF-8; writing U+FFFD in its place", last_key_);
    }
    append_quoted(out_, value);
}

}  // namespace kestro::core::json
