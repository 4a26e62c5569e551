/*
 * Exercises the JSON reader and writer through one small record, Sample, and through direct writer
 * calls. Reading goes from parse through read_json into read_sample, where read_struct matches
 * keys against a field table and calls back with each field's index. The writer's record call
 * walks the same table, so the table's order ties the case numbers on both sides together. The
 * reading tests pin accepted forms, exact error texts with positions, and the nesting limit. The
 * writing tests pin float texts and layout, and feed output back through the reader to show that
 * it parses to the expected values.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kestro::core::json {
namespace {

// A record with one key of each kind the readers use.
struct Sample {
    std::uint32_t count = 0;
    std::optional<std::string> label;
    std::array<std::uint8_t, 4> color{0, 0, 0, 255};
    float scale = 1.0f;
    // An index into kModes, not the name itself; 0 stands for "Normal".
    std::size_t mode = 0;
    std::vector<std::int32_t> items;
};

// The order matters twice: a name's position is the value stored in Sample::mode, and the
// unknown-variant message lists the names in this order.
constexpr std::string_view kModes[] = {"Normal", "Multiply", "Screen"};
// The position in this table is the index passed to the callbacks, so the switches in read_sample
// and in the record writing test must change with it. The flags differ by form: label may be
// missing from an object, yet the array "[1]" is refused for stopping before it, while scale, mode
// and items may be left off both forms. count and color are always required.
constexpr Field kSampleFields[] = {
    {"count", false, false}, {"label", true, false}, {"color", false, false},
    {"scale", true, true},   {"mode", true, true},   {"items", true, true},
};
// The first text appears in type mismatches, the second when the array form is too short. The 6 is
// plain text, so it has to be kept equal to the number of fields by hand.
constexpr RecordShape kSampleRecord{"struct Sample", "struct Sample with 6 elements", kSampleFields};

// Starts from a default Sample and overwrites the fields found in the input, which is how a
// missing optional key ends up with its initializer, such as 1.0 for scale.
Sample read_sample(Reader& r) {
    Sample s;
    r.read_struct(kSampleRecord, [&](std::size_t field) {
        switch (field) {
            case 0: s.count = r.read_int<std::uint32_t>(); break;
            case 1:
                // Null has to be tried first, because read_string expects a string. Only when no
                // null is there does the value get read as text.
                if (r.read_null()) {
                    s.label.reset();
                } else {
                    s.label = r.read_string();
                }
                break;
            case 2:
                // The callback stores at s.color[i] without a bounds check, so the 4 must match
                // the array's size. Three elements give an invalid length; a fifth is reported as
                // trailing characters and is not stored.
                r.read_tuple(4, "an array of length 4", "an array of length 4",
                             [&](std::size_t i) { s.color[i] = r.read_int<std::uint8_t>(); });
                break;
            case 3: s.scale = r.read_f32(); break;
            // Accepts a bare name or an object holding the name with null, so both "Multiply" and
            // {"Multiply": null} give 1. Matching is case-sensitive.
            case 4: s.mode = r.read_unit_enum(kModes); break;
            case 5: r.read_seq("a sequence", [&] { s.items.push_back(r.read_int<std::int32_t>()); }); break;
        }
    });
    return s;
}

Result<Sample> parse(std::string_view text) {
    return read_json<Sample>(text, [](Reader& r) { return read_sample(r); });
}

TEST(JsonRead, AcceptsEveryForm) {
    auto s = parse(
        " {\"count\": 7, \"label\": \"a\\\"b\\u00e9\\ud83d\\ude00\", \"color\": [1, 2, 3, 4],\n"
        "  \"scale\": 2, \"mode\": {\"Multiply\": null}, \"items\": [-5, 6],\n"
        "  \"extra\": {\"deep\": [1, {\"x\": [true, false, null, \"s\", -1.5e3]}]}} \r\n\t");
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(s->count, 7u);
    EXPECT_EQ(s->label, std::optional<std::string>("a\"b\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(s->color, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(s->scale, 2.0f);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->items, (std::vector<std::int32_t>{-5, 6}));

    // Array form: values in field order, trailing defaults may be left off.
    auto a = parse("[3, null, [9, 9, 9, 9]]");
    ASSERT_TRUE(a.ok()) << a.error().display();
    EXPECT_EQ(a->count, 3u);
    EXPECT_FALSE(a->label.has_value());
    EXPECT_EQ(a->scale, 1.0f);
    EXPECT_EQ(a->mode, 0u);

    // A key left out takes the record's default; so does an explicit null
    // for an optional key.
    auto m = parse(R"({"count": 1, "color": [0,0,0,0], "mode": "Screen"})");
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_FALSE(m->label.has_value());
    EXPECT_EQ(m->mode, 2u);
}

struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(JsonRead, ReportsFaultsWithTheirPosition) {
    // Columns count from 1 and mostly name the last character consumed. In {"count":1.5} the
    // number ends at column 12, while a wrong array or object is reported at column 9, before its
    // bracket is taken. Empty text gives column 0. Integer fields refuse 1e2 and -0 as floating
    // point, and 4294967296 is 2^32, one past the largest u32.
    const ErrorCase cases[] = {
        {"{}", "missing field `count` at line 1 column 2"},
        {R"({"count":1})", "missing field `color` at line 1 column 11"},
        {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
        {"{\n  \"count\": 1,\n  \"count\": 2\n}", "duplicate field `count` at line 3 column 9"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
        {R"({"count":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 12"},
        {R"({"count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"count":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 12"},
        {R"({"count":null})", "invalid type: null, expected u32 at line 1 column 13"},
        {R"({"count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
        {R"({"count":[1]})", "invalid type: sequence, expected u32 at line 1 column 9"},
        {R"({"count":{}})", "invalid type: map, expected u32 at line 1 column 9"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {R"({"count":1,"color":[1,2,3]})", "invalid length 3, expected an array of length 4 at line 1 column 26"},
        {R"({"count":1,"color":[1,2,3,4,5]})", "trailing characters at line 1 column 29"},
        {R"({"count":1,"color":[1,2,3,256]})", "invalid value: integer `256`, expected u8 at line 1 column 29"},
        {R"({"count":1,"color":"red"})", "invalid type: string \"red\", expected an array of length 4 at line 1 column 24"},
        {R"({"count":1,"color":[0,0,0,0],"mode":"multiply"})",
         "unknown variant `multiply`, expected one of `Normal`, `Multiply`, `Screen` at line 1 column 46"},
        {R"({"count":1,"color":[0,0,0,0],"mode":{"Screen":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 47"},
        {R"({"count":1,"color":[0,0,0,0],"mode":3})",
         "invalid type: integer `3`, expected variant identifier at line 1 column 37"},
        {R"({"count":1,"color":[0,0,0,0],"mode":[]})",
         "invalid type: sequence, expected variant identifier at line 1 column 36"},
        {R"({"count":1,"color":[0,0,0,0],"scale":null})", "invalid type: null, expected f32 at line 1 column 41"},
        {"[1]", "invalid length 1, expected struct Sample with 6 elements at line 1 column 3"},
        {"[1, null, [0,0,0,0], 1, \"Normal\", [], 5]", "trailing characters at line 1 column 39"},
        {R"({"count":1,"color":[0,0,0,0]} x)", "trailing characters at line 1 column 31"},
        {R"({"count":1,})", "trailing comma at line 1 column 12"},
        {R"({"count" 1})", "expected `:` at line 1 column 10"},
        {R"({"count":01})", "invalid number at line 1 column 11"},
        {R"({"count":1 "x":2})", "expected `,` or `}` at line 1 column 12"},
        {R"({count:1})", "key must be a string at line 1 column 2"},
        {R"({"count":1)", "EOF while parsing an object at line 1 column 10"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"count\":1,\"label\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {"{\"count\":1,\"label\":\"\xFF\"}", "invalid unicode code point at line 1 column 22"},
        {R"({"count":1,"label":"\q"})", "invalid escape at line 1 column 22"},
        {R"({"count":1,"x":[1,,2]})", "expected value at line 1 column 19"},
        {R"({"count":1,"x":nul})", "expected ident at line 1 column 19"},
        {R"({"count":1e999})", "number out of range at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        // Fatal, since the next line asks for an error that only a failed result has.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().display(), c.message) << c.text;
    }
}

TEST(JsonRead, LimitsNestingDepth) {
    // An unknown key is skipped, but its nesting still counts.
    auto nested = [](int depth) {
        return std::string(R"({"count":1,"color":[0,0,0,0],"x":)") + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // The enclosing object counts as a level too, so 126 arrays make 127 levels.
    EXPECT_TRUE(parse(nested(126)).ok());
    auto deep = parse(nested(100000));
    ASSERT_FALSE(deep.ok());
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the column open.
    EXPECT_EQ(deep.error().message().rfind("recursion limit exceeded at line 1 column ", 0), 0u)
        << deep.error().message();
}

TEST(JsonWrite, FloatsTakeTheShortestForm) {
    // These values pin the switch between notations: 1e12 and 0.000001 are written out, 1e13 and
    // 1e-7 take an exponent. The smallest denormal is about 1.4e-45, but "1e-45" suffices because
    // that is nearer to it than to zero.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.0"},          {12.0f, "12.0"},      {0.5f, "0.5"},         {0.25f, "0.25"},
        {0.45f, "0.45"},        {260.0f, "260.0"},    {-1.5f, "-1.5"},       {0.1f, "0.1"},
        {0.0f, "0.0"},          {-0.0f, "-0.0"},      {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},                   {1e13f, "1e13"},       {1.5e13f, "1.5e13"},
        {0.000001f, "0.000001"}, {1e-7f, "1e-7"},     {1.25e-7f, "1.25e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {123456.79f, "123456.79"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_f32(value), text) << text;

    // Every text reads back to the same 32-bit value.
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach every exponent range, denormals included, where random values
        // from an interval would hardly do so. The fixed seed repeats the same patterns on each
        // run.
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(v)) continue;
        const std::string s = format_f32(v);
        Reader r(s);
        // Compares bits because == treats 0.0 and -0.0 as equal and would miss a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(r.read_f32()), std::bit_cast<std::uint32_t>(v)) << s;
    }
}

TEST(JsonWrite, PrettyLayout) {
    std::string out;
    PrettyWriter w(out);
    w.begin_object();
    w.key("version");
    w.u64(1);
    w.key("name");
    w.string("a\"b\\c\n\t\x01/\xC3\xA9\x7F");
    w.key("x");
    w.i64(-3);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("map");
    w.begin_object();
    w.end_object();
    w.key("color");
    w.begin_array();
    w.u64(0);
    w.u64(255);
    w.end_array();
    w.key("rows");
    w.begin_array();
    w.begin_object();
    w.key("on");
    w.boolean(true);
    w.key("none");
    w.null();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("opacity");
    // The second argument is the fallback for a non-finite value, so it has no effect on 0.5.
    w.f32(0.5f, 1.0f);
    w.end_object();
    // Checks two spaces per level, empty containers kept on one line, and no newline after the
    // last brace.
    EXPECT_EQ(out,
              "{\n"
              "  \"version\": 1,\n"
              "  \"name\": \"a\\\"b\\\\c\\n\\t\\u0001/\xC3\xA9\x7F\",\n"
              "  \"x\": -3,\n"
              "  \"empty\": [],\n"
              "  \"map\": {},\n"
              "  \"color\": [\n"
              "    0,\n"
              "    255\n"
              "  ],\n"
              "  \"rows\": [\n"
              "    {\n"
              "      \"on\": true,\n"
              "      \"none\": null\n"
              "    },\n"
              "    []\n"
              "  ],\n"
              "  \"opacity\": 0.5\n"
              "}");
}

TEST(JsonWrite, OutputAlwaysReadsBack) {
    // A non-finite float becomes the field's default, invalid UTF-8 becomes
    // U+FFFD: the text stays readable.
    std::string out;
    PrettyWriter w(out);
    w.begin_object();
    w.key("count");
    w.u64(2);
    w.key("label");
    w.string("bad\xFFname");
    w.key("color");
    w.begin_array();
    for (int i = 0; i < 4; ++i) w.u64(9);
    w.end_array();
    w.key("scale");
    // JSON has no NaN, and writing null would not help: the reader refuses null for an f32. The
    // fallback 1.0 is written instead.
    w.f32(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    w.end_object();
    auto s = parse(out);
    ASSERT_TRUE(s.ok()) << s.error().display() << "\n" << out;
    EXPECT_EQ(s->scale, 1.0f);
    // The single byte FF turns into the three bytes EF BF BD.
    EXPECT_EQ(s->label, std::optional<std::string>("bad\xEF\xBF\xBDname"));
}

TEST(JsonWrite, RecordsFollowTheirShape) {
    // Keys come from the same field table the reader matches, in its order.
    auto write = [](const Sample& s) {
        std::string out;
        PrettyWriter w(out);
        // The record call writes the braces and keys itself, so each case must write exactly one
        // value, an array counting as one.
        w.record(kSampleRecord, [&](std::size_t field) {
            switch (field) {
                case 0: w.u64(s.count); break;
                case 1: w.nullable(s.label, [&](const std::string& l) { w.string(l); }); break;
                case 2: w.u8_array(s.color); break;
                case 3: w.f32(s.scale, 1.0f); break;
                // Unchecked lookup: mode has to be below 3.
                case 4: w.string(kModes[s.mode]); break;
                case 5:
                    w.begin_array();
                    for (std::int32_t v : s.items) w.i64(v);
                    w.end_array();
                    break;
            }
        });
        return out;
    };
    Sample s;
    s.count = 3;
    s.color = {1, 2, 3, 4};
    s.mode = 2;
    s.items = {-1};
    EXPECT_EQ(write(s),
              "{\n  \"count\": 3,\n  \"label\": null,\n  \"color\": [\n    1,\n    2,\n    3,\n    4\n  ],\n"
              "  \"scale\": 1.0,\n  \"mode\": \"Screen\",\n  \"items\": [\n    -1\n  ]\n}");
    // The first pass covered the empty label written as null; setting it takes the other branch of
    // nullable before the text is read back.
    s.label = "x";
    auto back = parse(write(s));
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->label, s.label);
    EXPECT_EQ(back->color, s.color);
    EXPECT_EQ(back->mode, s.mode);
    EXPECT_EQ(back->items, s.items);
}

}  // namespace
}  // namespace kestro::core::json
