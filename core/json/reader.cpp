/*
 * Reads JSON text through one forward cursor and hands values directly to the caller, without
 * building a tree. Scalar readers peek past whitespace, check the first byte, then consume the
 * token; the container readers bracket their loops with a depth check on entry and a
 * closing-bracket check on exit. All of them share the cursor and the remaining nesting depth, so
 * calls must follow the order of the text. Faults are thrown as errors whose line and column are
 * computed by rescanning the text up to the cursor. An error raised without a position receives
 * one later, and a position once set is kept.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/json/writer.hpp"

namespace kestro::core::json {

std::string Error::text() const {
    if (!positioned()) return message_;
    return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// Like the other builders here, this returns an error without a position, because it has no access
// to the cursor. A Reader fills the position in later through fix or fix_after.
Error invalid_length(std::size_t length, std::string_view expected) {
    return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return Error("missing field `" + std::string(name) + "`"); }

Error duplicate_field(std::string_view name) { return Error("duplicate field `" + std::string(name) + "`"); }

// The wording depends on how many names there are: one gives "expected `A`", two give "expected
// `A` or `B`", and three give "expected one of `A`, `B`, `C`". An empty list needs its own
// sentence, since nothing could follow "expected".
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string msg = "unknown variant `" + std::string(name) + "`, ";
    if (variants.empty()) return Error(msg + "there are no variants");
    msg += "expected ";
    if (variants.size() == 1) {
        msg += "`" + std::string(variants[0]) + "`";
    } else if (variants.size() == 2) {
        msg += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    } else {
        msg += "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) msg += ", ";
            msg += "`" + std::string(variants[i]) + "`";
        }
    }
    return Error(msg);
}

Error invalid_value(std::string_view what, std::string_view expected) {
    return Error("invalid value: " + std::string(what) + ", expected " + std::string(expected));
}

namespace {

Error invalid_type(std::string_view what, std::string_view expected) {
    return Error("invalid type: " + std::string(what) + ", expected " + std::string(expected));
}

// The string as Rust's Debug form shows it, for "string \"...\"".
std::string debug_quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            // Bytes of 0x80 and above fall through to the plain append, so multi-byte UTF-8
            // sequences come out unchanged.
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 16) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Returns -1 for a character that is no hex digit, so callers must test the result before shifting
// it into a number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the code point as one to four bytes: a lead byte whose top bits tell the length, then six
// bits per following byte. For example 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Surrogates
// are not checked here; parse_string_body rejects or combines them before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Rounds a double to float the IEEE way, without the undefined behaviour of
// converting an out-of-range value.
float to_f32(double v) {
    constexpr double max = std::numeric_limits<float>::max();
    // Halfway between FLT_MAX and the next power of two rounds to infinity.
    constexpr double overflow = 3.4028235677973366e38;
    // Finite values beyond FLT_MAX are settled here: below the halfway point they round back to
    // FLT_MAX, from it upwards they become infinity. NaN and infinities skip this branch and
    // convert directly.
    if (std::isfinite(v) && std::fabs(v) > max) {
        if (std::fabs(v) >= overflow) return v > 0 ? std::numeric_limits<float>::infinity()
                                                   : -std::numeric_limits<float>::infinity();
        return v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(v);
}

}  // namespace

// ---- positions and errors ----------------------------------------------

Error Reader::error_here(std::string_view message) const {
    Error e{std::string(message)};
    fix(e);
    return e;
}

// Counts one byte further than error_here, so the position names the unread byte the cursor stands
// on. With the cursor at index 3 of a one-line text this reports column 4, where error_here
// reports 3. The clamp keeps the scan inside the text when the cursor is at the end.
Error Reader::peek_error(std::string_view message) const {
    const std::size_t at = std::min(text_.size(), index_ + 1);
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return Error(std::string(message), line, column);
}

// Columns count bytes, not characters, and a newline just consumed gives column 0 of the next
// line. The early return matters because an error passes through the handler of each enclosing
// container on its way out, and the innermost position has to survive.
void Reader::fix(Error& e) const {
    if (e.positioned()) return;
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < index_; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    e.set_position(line, column);
}

// Tries to consume the closing bracket first, so a missing field in {"a":1} is reported at column
// 7, after the brace. If the container is not at its end, as with the repeated key in
// {"a":1,"a":2}, the attempt fails and the position stays at the cursor, here column 10, after the
// second key.
void Reader::fix_after(Error& e, void (Reader::*end)()) {
    if (e.positioned()) return;
    try {
        (this->*end)();
    } catch (const Error&) {
        // The record's own error is the one reported.
    }
    fix(e);
}

// Moves the cursor over whitespace for good, even when the caller then declines the value.
// Afterwards the cursor is on the returned byte, which is why a single eat() consumes it.
std::optional<char> Reader::peek_ws() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++index_;
    }
    return std::nullopt;
}

std::string Reader::describe(const Number& n) const {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: break;
    }
    return "floating point `" + format_f64(n.f) + "`";
}

// Scalars are consumed before the position is taken, so the error points at their end; arrays and
// objects are left unread and the error points just before the bracket. If the scalar is itself
// malformed, the syntax error thrown by its parser replaces the type error.
Error Reader::peek_invalid_type(std::string_view expected) {
    const auto c = peek_ws();
    Error e{""};
    if (!c) return peek_error("EOF while parsing a value");
    switch (*c) {
        case 'n':
            eat();
            parse_ident("ull");
            e = invalid_type("null", expected);
            break;
        case 't':
            eat();
            parse_ident("rue");
            e = invalid_type("boolean `true`", expected);
            break;
        case 'f':
            eat();
            parse_ident("alse");
            e = invalid_type("boolean `false`", expected);
            break;
        case '"': {
            eat();
            const std::string s = parse_string_body();
            e = invalid_type("string " + debug_quoted(s), expected);
            break;
        }
        case '[': e = invalid_type("sequence", expected); break;
        case '{': e = invalid_type("map", expected); break;
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) {
                e = invalid_type(describe(parse_number()), expected);
            } else {
                return peek_error("expected value");
            }
    }
    fix(e);
    return e;
}

// ---- scalars -----------------------------------------------------------

void Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) throw error_here("EOF while parsing a value");
        const char c = text_[index_++];
        if (c != expected) throw error_here("expected ident");
    }
}

// Requires the cursor to be on a minus sign or a digit, because the first byte is read without a
// bounds check. The grammar is checked by hand first, then the token is converted: whole numbers
// go to an exact 64-bit integer where they fit, the rest to a double.
Reader::Number Reader::parse_number() {
    const std::size_t start = index_;
    bool negative = false;
    if (text_[index_] == '-') {
        negative = true;
        eat();
    }
    // Returns -1 at the end of the text, a value no byte can have, so the checks below can tell a
    // truncated number from a wrong character.
    auto peek = [&]() -> int { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; };
    auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
    if (index_ >= text_.size()) throw error_here("EOF while parsing a value");
    const char first = text_[index_++];
    if (first == '0') {
        // A leading zero must stand alone before the point or exponent: 0 and 0.5 pass, 01 is
        // refused.
        if (is_digit(peek())) throw peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) eat();
    } else {
        throw error_here("invalid number");
    }
    bool is_float = false;
    if (peek() == '.') {
        is_float = true;
        eat();
        if (!is_digit(peek())) {
            if (peek() < 0) throw peek_error("EOF while parsing a value");
            throw peek_error("invalid number");
        }
        while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (!is_digit(peek())) {
            if (peek() < 0) throw peek_error("EOF while parsing a value");
            throw peek_error("invalid number");
        }
        while (is_digit(peek())) eat();
    }
    const std::string_view token = text_.substr(start, index_ - start);
    // The kind starts as Float, so each path that does not return an integer below ends as a
    // double without setting it again.
    Number n{Number::Kind::Float};
    if (!is_float) {
        const std::string_view digits = negative ? token.substr(1) : token;
        std::uint64_t mag = 0;
        bool overflow = false;
        for (char d : digits) {
            const std::uint64_t v = static_cast<std::uint64_t>(d - '0');
            // Tests before multiplying, so mag * 10 + v cannot wrap. With mag at
            // 1844674407370955161 a next digit 5 still fits, giving the largest 64-bit value,
            // while 6 sets overflow and the token is read as a double.
            if (mag > (std::numeric_limits<std::uint64_t>::max() - v) / 10) {
                overflow = true;
                break;
            }
            mag = mag * 10 + v;
        }
        if (!overflow && !negative) {
            n.kind = Number::Kind::Unsigned;
            n.u = mag;
            return n;
        }
        // -0 and magnitudes beyond 2^63 become floats, as in serde_json.
        if (!overflow && mag != 0 && mag <= (std::uint64_t{1} << 63)) {
            n.kind = Number::Kind::Signed;
            // A magnitude of 2^63 has no positive int64 counterpart to negate, so the minimum is
            // returned directly.
            n.i = mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(mag);
            return n;
        }
    }
    double value = 0.0;
    const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars gives the same code for too large and too small and leaves value untouched, so
    // the direction has to be worked out from the token's digits.
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow has no value.
        const std::size_t e_pos = token.find_first_of("eE");
        const std::string_view mant = token.substr(0, e_pos);
        long long exp10 = 0;
        if (e_pos != std::string_view::npos) {
            std::string_view es = token.substr(e_pos + 1);
            const bool eneg = !es.empty() && es[0] == '-';
            if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
            for (char d : es) {
                exp10 = exp10 * 10 + (d - '0');
                // Stops long exponents before exp10 can overflow; by then the number is already
                // far outside the range of a double.
                if (exp10 > 100000) break;
            }
            if (eneg) exp10 = -exp10;
        }
        // Decimal exponent of the first significant digit.
        long long lead = 0;
        const std::size_t dot = mant.find('.');
        // Takes the digits before the point without the sign; the count is shortened by one for a
        // negative number because the substring starts one place later.
        const std::string_view int_part = mant.substr(negative ? 1 : 0, dot == std::string_view::npos
                                                                          ? std::string_view::npos
                                                                          : dot - (negative ? 1 : 0));
        std::size_t nz = int_part.find_first_not_of('0');
        if (nz != std::string_view::npos) {
            // Scales the number as 0.ddd times ten to the power lead: 123 gives lead 3, and
            // 0.00123 gives lead -2 through the branch below.
            lead = static_cast<long long>(int_part.size() - nz);
        } else if (dot != std::string_view::npos) {
            const std::string_view frac = mant.substr(dot + 1);
            const std::size_t fnz = frac.find_first_not_of('0');
            lead = -static_cast<long long>(fnz == std::string_view::npos ? frac.size() : fnz);
        }
        // The sign of the combined exponent decides. For 1e-400 it is 1 - 400 = -399, so the
        // result is zero with the sign kept; for 1e400 it is 401, so the number is refused.
        if (lead + exp10 < 0) {
            value = negative ? -0.0 : 0.0;
        } else {
            throw error_here("number out of range");
        }
    } else if (res.ec != std::errc() || !std::isfinite(value)) {
        throw error_here("number out of range");
    }
    n.f = value;
    return n;
}

bool Reader::read_bool() {
    const auto c = peek_ws();
    if (c == 't') {
        eat();
        parse_ident("rue");
        return true;
    }
    if (c == 'f') {
        eat();
        parse_ident("alse");
        return false;
    }
    // An empty peek matches neither letter and ends up here too, where peek_invalid_type reports
    // the end of the text.
    throw peek_invalid_type("a boolean");
}

// A number of the wrong form and a number out of range give different errors. With a maximum of
// 255, 1.0 is an invalid type, while 300 and -1 are invalid values. -0 counts as floating point,
// since parse_number yields a double for it.
std::uint64_t Reader::read_u64_max(std::uint64_t max, std::string_view expected) {
    const auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing a value");
    if (*c != '-' && !(*c >= '0' && *c <= '9')) throw peek_invalid_type(expected);
    const Number n = parse_number();
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= max) return n.u;
            break;
        case Number::Kind::Signed: break;
        case Number::Kind::Float: {
            Error e = invalid_type(describe(n), expected);
            fix(e);
            throw e;
        }
    }
    Error e = invalid_value(describe(n), expected);
    fix(e);
    throw e;
}

std::int64_t Reader::read_i64_range(std::int64_t min, std::int64_t max, std::string_view expected) {
    const auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing a value");
    if (*c != '-' && !(*c >= '0' && *c <= '9')) throw peek_invalid_type(expected);
    const Number n = parse_number();
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // Non-negative numbers are compared with max alone, so the range passed in must
            // include zero, as the limits used by read_int do. A negative max would turn into a
            // huge unsigned bound in this cast.
            if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
            break;
        case Number::Kind::Signed:
            if (n.i >= min && n.i <= max) return n.i;
            break;
        case Number::Kind::Float: {
            Error e = invalid_type(describe(n), expected);
            fix(e);
            throw e;
        }
    }
    Error e = invalid_value(describe(n), expected);
    fix(e);
    throw e;
}

double Reader::read_f64() {
    const auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing a value");
    if (*c != '-' && !(*c >= '0' && *c <= '9')) throw peek_invalid_type("f64");
    const Number n = parse_number();
    switch (n.kind) {
        // Integers beyond 2^53 may lose their low digits here, as a double holds 53 significant
        // bits.
        case Number::Kind::Unsigned: return static_cast<double>(n.u);
        case Number::Kind::Signed: return static_cast<double>(n.i);
        case Number::Kind::Float: break;
    }
    return n.f;
}

float Reader::read_f32() {
    const auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing a value");
    if (*c != '-' && !(*c >= '0' && *c <= '9')) throw peek_invalid_type("f32");
    const Number n = parse_number();
    switch (n.kind) {
        // Integers convert to float in one step; going through a double first could round twice.
        case Number::Kind::Unsigned: return static_cast<float>(n.u);
        case Number::Kind::Signed: return static_cast<float>(n.i);
        case Number::Kind::Float: break;
    }
    return to_f32(n.f);
}

std::string Reader::read_string() {
    if (peek_ws() != '"') throw peek_invalid_type("a string");
    eat();
    return parse_string_body();
}

// A leading n commits to null: a misspelt word throws instead of returning false. At the end of
// the text the result is false, and the read that follows reports the fault.
bool Reader::read_null() {
    if (peek_ws() != 'n') return false;
    eat();
    parse_ident("ull");
    return true;
}

void Reader::read_unit() {
    if (peek_ws() == 'n') {
        eat();
        parse_ident("ull");
        return;
    }
    throw peek_invalid_type("unit");
}

// Plain bytes are not copied one at a time: run marks where the current unescaped stretch begins,
// and the stretch is appended at the next backslash or at the closing quote. On return the cursor
// is just past that quote.
std::string Reader::parse_string_body() {
    std::string out;
    std::size_t run = index_;
    for (;;) {
        if (index_ >= text_.size()) throw error_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"') {
            out.append(text_, run, index_ - run);
            ++index_;
            // Checked once on the decoded text, so a bad sequence is reported at the closing
            // quote, not at the offending byte.
            if (!valid_utf8(out)) throw error_here("invalid unicode code point");
            return out;
        }
        if (c < 0x20) {
            // Consumed before the throw so that the reported column is the control character
            // itself.
            ++index_;
            throw error_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            ++index_;
            continue;
        }
        out.append(text_, run, index_ - run);
        ++index_;
        if (index_ >= text_.size()) throw error_here("EOF while parsing a string");
        const char esc = text_[index_++];
        switch (esc) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [&]() -> std::uint32_t {
                    // The cursor does not pass the end, so the unsigned subtraction cannot wrap.
                    // Jumping to the end first makes the error point at the end of the text.
                    if (text_.size() - index_ < 4) {
                        index_ = text_.size();
                        throw error_here("EOF while parsing a string");
                    }
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex_value(text_[index_++]);
                        if (h < 0) throw error_here("invalid escape");
                        v = v * 16 + static_cast<std::uint32_t>(h);
                    }
                    return v;
                };
                std::uint32_t cp = hex4();
                // A low surrogate has no meaning without a high one before it, so it is refused as
                // the first unit of an escape.
                if (cp >= 0xDC00 && cp <= 0xDFFF) throw error_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
                        // Steps onto the byte that should have begun the second escape, so the
                        // error names it; at the end of the text there is nothing to step onto.
                        if (index_ < text_.size()) ++index_;
                        throw error_here("unexpected end of hex escape");
                    }
                    index_ += 2;
                    const std::uint32_t lo = hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF) throw error_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: throw error_here("invalid escape");
        }
        // The next stretch starts after the escape; without this the raw escape text would be
        // copied again.
        run = index_;
    }
}

// Decodes the string and drops the result, so skipped strings meet the same escape and UTF-8
// checks as those that are kept.
void Reader::skip_string_body() { (void)parse_string_body(); }

// ---- containers ----------------------------------------------------------

void Reader::enter_container() {
    // The container that would bring the counter to zero is refused, so with a start of 128 the
    // text may nest 127 deep. The count is restored before the throw because that container was
    // not entered; after a success the caller must pair this with leave_container.
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        throw peek_error("recursion limit exceeded");
    }
    eat();
}

// The caller holds first, starting at true, for the length of one array. On true the cursor is on
// the element; on false it stays on the closing bracket for end_seq, so asking again gives false
// again. read_struct relies on that when it walks the trailing fields that have defaults.
bool Reader::has_next_element(bool& first) {
    auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing a list");
    if (*c == ']') return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        throw peek_error("expected `,` or `]`");
    }
    if (!c) throw peek_error("EOF while parsing a value");
    // Reached with a bracket only after a comma was consumed, since an immediate one returned
    // false above. So [] is accepted and [1,] is refused.
    if (*c == ']') throw peek_error("trailing comma");
    return true;
}

// Follows the same protocol as has_next_element, but on true the cursor is on the opening quote of
// the key. The caller consumes that quote, then reads the key and the colon.
bool Reader::has_next_key(bool& first) {
    auto c = peek_ws();
    if (!c) throw peek_error("EOF while parsing an object");
    if (*c == '}') return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        throw peek_error("expected `,` or `}`");
    }
    if (!c) throw peek_error("EOF while parsing a value");
    if (*c == '"') return true;
    if (*c == '}') throw peek_error("trailing comma");
    throw peek_error("key must be a string");
}

void Reader::parse_object_colon() {
    const auto c = peek_ws();
    if (c == ':') {
        eat();
        return;
    }
    if (!c) throw peek_error("EOF while parsing an object");
    throw peek_error("expected `:`");
}

void Reader::end_seq() {
    const auto c = peek_ws();
    if (c == ']') {
        eat();
        return;
    }
    // Met when the caller stops after a fixed number of elements but the text has more. For a pair
    // given [1,2,3] the comma is consumed first, so the error points at the 3.
    if (c == ',') {
        eat();
        if (peek_ws() == ']') throw peek_error("trailing comma");
        throw peek_error("trailing characters");
    }
    if (!c) throw peek_error("EOF while parsing a list");
    throw peek_error("trailing characters");
}

// After a normal read the cursor is already on the brace, because has_next_key has returned false.
// The failing branches serve fix_after, which discards their error but keeps the cursor movement.
void Reader::end_map() {
    const auto c = peek_ws();
    if (c == '}') {
        eat();
        return;
    }
    if (c == ',') throw peek_error("trailing comma");
    if (!c) throw peek_error("EOF while parsing an object");
    throw peek_error("trailing characters");
}

// Holds an enumeration object to a single key: a comma after the payload is refused like other
// stray bytes.
void Reader::end_enum_object() {
    const auto c = peek_ws();
    if (c == '}') {
        eat();
        return;
    }
    if (!c) throw error_here("EOF while parsing an object");
    throw error_here("expected value");
}

// Walks nested values with an explicit stack of open brackets instead of recursion, so depth costs
// one byte per level. In [{"a":1},2] the stack grows to two, shrinks at the brace, and the
// function returns at the final bracket. The cursor ends right after the value.
void Reader::skip_value() {
    std::string stack;  // enclosing '[' and '{'
    for (;;) {
        // One value.
        const auto c = peek_ws();
        if (!c) throw peek_error("EOF while parsing a value");
        bool opened = false;
        switch (*c) {
            case 'n': eat(); parse_ident("ull"); break;
            case 't': eat(); parse_ident("rue"); break;
            case 'f': eat(); parse_ident("alse"); break;
            case '"': eat(); skip_string_body(); break;
            case '[':
            case '{':
                // Applies the same limit as enter_container, counting the levels already open
                // outside this value. remaining_depth_ is not changed, so nothing has to be
                // restored on return.
                if (stack.size() + 1 >= static_cast<std::size_t>(remaining_depth_)) {
                    throw peek_error("recursion limit exceeded");
                }
                stack += *c;
                eat();
                opened = true;
                break;
            default:
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    (void)parse_number();
                } else {
                    throw peek_error("expected value");
                }
        }
        if (stack.empty()) return;
        // Close finished containers; stop where another value follows.
        bool accept_comma = !opened;
        // A comma is accepted only after a finished value, not straight after an opening bracket.
        // Closing a container finishes a value of its parent, so accept_comma becomes true and the
        // loop looks at the parent next.
        for (;;) {
            const char frame = stack.back();
            const auto n = peek_ws();
            if (!n) throw peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*n == ',' && accept_comma) {
                eat();
                break;
            }
            if ((*n == ']' && frame == '[') || (*n == '}' && frame == '{')) {
                eat();
                stack.pop_back();
                if (stack.empty()) return;
                accept_comma = true;
                continue;
            }
            if (accept_comma) throw peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        // Inside an object the key and colon must be consumed here, because the outer loop expects
        // the cursor at a value.
        if (stack.back() == '{') {
            const auto k = peek_ws();
            if (!k) throw peek_error("EOF while parsing an object");
            if (*k != '"') throw peek_error("key must be a string");
            eat();
            skip_string_body();
            parse_object_colon();
        }
    }
}

// ---- enumerations --------------------------------------------------------

std::size_t Reader::read_variant_name(std::span<const std::string_view> variants) {
    if (peek_ws() != '"') throw peek_invalid_type("variant identifier");
    eat();
    const std::string name = parse_string_body();
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == name) return i;
    }
    Error e = unknown_variant(name, variants);
    fix(e);
    throw e;
}

// Goes through read_enum, so both "Png" and {"Png":null} are accepted. The initial 0 is not a
// fallback: an unknown name throws before the callback runs.
std::size_t Reader::read_unit_enum(std::span<const std::string_view> variants) {
    std::size_t index = 0;
    read_enum(variants, [&](std::size_t i, VariantForm form) {
        unit_variant(form);
        index = i;
    });
    return index;
}

// A bare name has been read completely by now; the keyed form still has a value after its colon,
// which must be null.
void Reader::unit_variant(VariantForm form) {
    if (form == VariantForm::Keyed) read_unit();
}

// Call this before reading the payload, since a bare name has none to read. The error carries no
// position; an enclosing struct, sequence, tuple or map adds it through fix_after.
void Reader::variant_content(VariantForm form, std::string_view kind) {
    if (form == VariantForm::Bare) throw invalid_type("unit variant", kind);
}

// Without this check a text such as 1 2 would be accepted after its first value.
void Reader::finish() {
    if (peek_ws()) throw peek_error("trailing characters");
}

}  // namespace kestro::core::json
