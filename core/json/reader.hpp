#pragma once
// Strict JSON reading straight into records. Record readers are written
// against Reader: they call its methods in the order of their fields, and
// every fault throws json::Error; read_json() turns that into a ChainedError
// whose text ends in " at line {} column {}".
//
// The messages, and the position each one reports, follow the serde_json
// conventions that our file formats document: "missing field `x`",
// "duplicate field `x`", "invalid type: string \"a\", expected u32",
// "invalid length 3, expected an array of length 4", "unknown variant `x`,
// expected one of `A`, `B`", "trailing characters", ...

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "core/unicode.hpp"

namespace kestro::core::json {

// Containers nested deeper than this are refused ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::size_t line, std::size_t column)
        : message_(std::move(message)), line_(line), column_(column) {}

    bool positioned() const { return line_ != 0; }
    void set_position(std::size_t line, std::size_t column) {
        line_ = line;
        column_ = column;
    }
    const std::string& message() const { return message_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    // The message, then " at line {} column {}" once positioned.
    std::string text() const;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

// Faults that a record finds in a well-formed value. Their position is the
// point where the enclosing object or array ended.
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "invalid value: {what}, expected {expected}", for values a record refuses.
Error invalid_value(std::string_view what, std::string_view expected);

// How an enumeration value was written: a bare name ("Png") or an object
// with the name as its only key ({"Jpeg": {...}}).
enum class VariantForm : std::uint8_t { Bare, Keyed };

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Scalars. Each skips leading whitespace and reads one value.
    bool read_bool();
    std::string read_string();
    // Unsigned and signed integers: only numbers without fraction or
    // exponent that fit the type. `expected` names the type in messages.
    std::uint64_t read_u64_max(std::uint64_t max, std::string_view expected);
    std::int64_t read_i64_range(std::int64_t min, std::int64_t max, std::string_view expected);
    template <class Int>
    Int read_int() {
        static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
        if constexpr (std::is_unsigned_v<Int>) {
            return static_cast<Int>(read_u64_max(std::numeric_limits<Int>::max(), int_name<Int>()));
        } else {
            return static_cast<Int>(
                read_i64_range(std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), int_name<Int>()));
        }
    }
    // Any number, rounded to a 32-bit float (1 and 1.0 are the same).
    float read_f32();
    double read_f64();
    // For optional values: consumes a null and returns true, else consumes
    // nothing and returns false.
    bool read_null();
    // A value that must be null ("unit").
    void read_unit();
    // Skips one value of any type, checking its syntax.
    void skip_value();

    // A record in object form (keys matched exactly, unknown keys skipped,
    // duplicates refused, missing required keys refused) or in array form
    // (values in field order). read_field(i) reads the value of field i; the
    // caller's record already holds the defaults of fields left out.
    template <class Fn>
    void read_struct(const RecordShape& record, Fn&& read_field);

    // A variable-length array; read_element() reads one element.
    template <class Fn>
    void read_seq(std::string_view expecting, Fn&& read_element);

    // A fixed-length array (a tuple, a colour, a tuple struct): exactly
    // `length` elements, read_element(i) reads element i.
    template <class Fn>
    void read_tuple(std::size_t length, std::string_view expecting, std::string_view length_expecting,
                    Fn&& read_element);

    // An object with arbitrary string keys; read_entry(key) reads the value.
    // A repeated key is handed over again (the later value wins).
    template <class Fn>
    void read_map(std::string_view expecting, Fn&& read_entry);

    // An enumeration value: the bare name or a one-key object. fn(index,
    // form) reads the variant's content: unit_variant(form) for a variant
    // without data, or variant_content(form, kind) followed by reading the
    // payload for one with data.
    template <class Fn>
    void read_enum(std::span<const std::string_view> variants, Fn&& fn);
    // A name-only enumeration; returns the variant's index.
    std::size_t read_unit_enum(std::span<const std::string_view> variants);
    void unit_variant(VariantForm form);
    // kind is "newtype variant", "tuple variant" or "struct variant"; a bare
    // name for a variant with data is an invalid type.
    void variant_content(VariantForm form, std::string_view kind);

    // After the top value: only whitespace may follow.
    void finish();

private:
    template <class Int>
    static constexpr std::string_view int_name() {
        if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
        else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
        else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
        else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
        else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
        else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
        else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
        else return "i64";
    }

    struct Number {
        enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0.0;
    };

    // Next non-whitespace byte without consuming it; none at the end.
    std::optional<char> peek_ws();
    void eat() { ++index_; }
    Error error_here(std::string_view message) const;  // at the last consumed byte
    Error peek_error(std::string_view message) const;   // at the next byte
    void fix(Error& e) const;
    // Consumes a scalar when one follows (as serde does) and describes what
    // was found: "invalid type: {found}, expected {expected}".
    Error peek_invalid_type(std::string_view expected);
    void parse_ident(std::string_view rest);
    Number parse_number();
    std::string parse_string_body();  // after the opening quote
    void skip_string_body();
    std::string describe(const Number& n) const;

    void enter_container();  // depth check, consumes '[' or '{'
    void leave_container() { ++remaining_depth_; }
    bool has_next_element(bool& first);
    bool has_next_key(bool& first);
    void parse_object_colon();
    void end_seq();
    void end_map();
    void end_enum_object();
    // serde finishes the container before positioning an error raised by
    // the record that read it; this does the same.
    void fix_after(Error& e, void (Reader::*end)());
    std::size_t read_variant_name(std::span<const std::string_view> variants);

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = kMaxDepth;
};

template <class Fn>
void Reader::read_struct(const RecordShape& record, Fn&& read_field) {
    const auto c = peek_ws();
    if (c == '[') {
        enter_container();
        try {
            bool first = true;
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                if (has_next_element(first)) {
                    read_field(i);
                } else if (!record.fields[i].default_in_array) {
                    throw invalid_length(i, record.array_expecting);
                }
            }
        } catch (Error& e) {
            fix_after(e, &Reader::end_seq);
            throw;
        }
        leave_container();
        end_seq();
        return;
    }
    if (c == '{') {
        enter_container();
        try {
            std::uint64_t seen = 0;  // records have fewer than 64 fields
            bool first = true;
            while (has_next_key(first)) {
                eat();
                const std::string key = parse_string_body();
                std::size_t index = record.fields.size();
                for (std::size_t i = 0; i < record.fields.size(); ++i) {
                    if (record.fields[i].name == key) {
                        index = i;
                        break;
                    }
                }
                if (index == record.fields.size()) {
                    parse_object_colon();
                    skip_value();
                    continue;
                }
                if (seen & (std::uint64_t{1} << index)) throw duplicate_field(key);
                seen |= std::uint64_t{1} << index;
                parse_object_colon();
                read_field(index);
            }
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                if (!(seen & (std::uint64_t{1} << i)) && !record.fields[i].default_in_object) {
                    throw missing_field(record.fields[i].name);
                }
            }
        } catch (Error& e) {
            fix_after(e, &Reader::end_map);
            throw;
        }
        leave_container();
        end_map();
        return;
    }
    throw peek_invalid_type(record.expecting);
}

template <class Fn>
void Reader::read_seq(std::string_view expecting, Fn&& read_element) {
    if (peek_ws() != '[') throw peek_invalid_type(expecting);
    enter_container();
    try {
        bool first = true;
        while (has_next_element(first)) read_element();
    } catch (Error& e) {
        fix_after(e, &Reader::end_seq);
        throw;
    }
    leave_container();
    end_seq();
}

template <class Fn>
void Reader::read_tuple(std::size_t length, std::string_view expecting, std::string_view length_expecting,
                        Fn&& read_element) {
    if (peek_ws() != '[') throw peek_invalid_type(expecting);
    enter_container();
    try {
        bool first = true;
        for (std::size_t i = 0; i < length; ++i) {
            if (!has_next_element(first)) throw invalid_length(i, length_expecting);
            read_element(i);
        }
    } catch (Error& e) {
        fix_after(e, &Reader::end_seq);
        throw;
    }
    leave_container();
    end_seq();
}

template <class Fn>
void Reader::read_map(std::string_view expecting, Fn&& read_entry) {
    if (peek_ws() != '{') throw peek_invalid_type(expecting);
    enter_container();
    try {
        bool first = true;
        while (has_next_key(first)) {
            eat();
            std::string key = parse_string_body();
            parse_object_colon();
            read_entry(std::move(key));
        }
    } catch (Error& e) {
        fix_after(e, &Reader::end_map);
        throw;
    }
    leave_container();
    end_map();
}

template <class Fn>
void Reader::read_enum(std::span<const std::string_view> variants, Fn&& fn) {
    const auto c = peek_ws();
    if (c == '"') {
        const std::size_t index = read_variant_name(variants);
        fn(index, VariantForm::Bare);
        return;
    }
    if (c == '{') {
        enter_container();
        const std::size_t index = read_variant_name(variants);
        parse_object_colon();
        fn(index, VariantForm::Keyed);
        leave_container();
        end_enum_object();
        return;
    }
    // A number, a boolean, null or an array where a variant stands is a
    // value of the wrong type, and named as one.
    throw peek_invalid_type("variant identifier");
}

// Reads one whole JSON text: read(reader) reads the top value, then only
// whitespace may follow. Faults come back as a ChainedError.
template <class T, class Fn>
Result<T> read_json(std::string_view text, Fn&& read) {
    Reader reader(text);
    try {
        T value = read(reader);
        reader.finish();
        return value;
    } catch (const Error& e) {
        return ChainedError(e.text());
    }
}

using core::valid_utf8;

}  // namespace kestro::core::json
