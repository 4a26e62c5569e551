#pragma once
// Pretty JSON writer with a fixed layout: every object member and array
// element on its own line, two spaces of indentation per level, ": " between
// key and value, "[]" and "{}" for empty containers, no final newline.
// Floats take the shortest form that reads back to the same value, with
// ".0" on whole numbers; only very large or small magnitudes use an
// exponent ("1e-7", "3.4028235e38"). Strings escape only the quotation
// mark, the backslash and control characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace kestro::core::json {

// Shortest round-trip text of a float or double in the layout above.
// Non-finite values have no JSON form; callers never pass them (the result
// is "null" if they do).
std::string format_f32(float value);
std::string format_f64(double value);

class PrettyWriter {
public:
    // Appends to `out`.
    explicit PrettyWriter(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void key(std::string_view name);
    void begin_array();
    void end_array();

    void null();
    void boolean(bool value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    // A value that is not finite cannot be read back: `fallback` (the
    // field's default) is written in its place and a warning is logged.
    void f32(float value, float fallback);
    // Invalid UTF-8 is written as U+FFFD (with a warning) so that the text
    // always reads back.
    void string(std::string_view value);
    // An array of small unsigned integers (a colour).
    void u8_array(std::span<const std::uint8_t> values);

    // An object holding the record's keys in order; write_value(i) writes
    // the value of field i. The mirror of Reader::read_struct.
    template <class Fn>
    void record(const RecordShape& shape, Fn&& write_value) {
        begin_object();
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            key(shape.fields[i].name);
            write_value(i);
        }
        end_object();
    }
    // null for an absent value, else write_value(*value).
    template <class T, class Fn>
    void nullable(const std::optional<T>& value, Fn&& write_value) {
        if (value) {
            write_value(*value);
        } else {
            null();
        }
    }

private:
    void before_value();
    void newline_indent();

    struct Level {
        bool in_object;
        bool has_items;
    };
    std::string& out_;
    std::vector<Level> levels_;
    std::string last_key_;
    bool after_key_ = false;
};

// The string as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view value);

}  // namespace kestro::core::json
