/*
 * Checks the project file format from both ends: reading and writing the JSON manifest, and
 * loading and saving ZIP archives that hold the manifest beside one image entry per layer picture.
 * Some archives come from the program's own ZipWriter; others are put together byte by byte, so
 * that a test can give them overlapping entries, wrong checksums or false sizes. Most tests write
 * a file into a temporary directory, run load_project on it and compare the document or the exact
 * error text. The saving tests go the other way: save_project writes a document, and load_project,
 * unzip or Python's zipfile reads it back. Several tests therefore need unzip, zipinfo, zip and
 * python3 to be installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

#include "core/document.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/zip_writer.hpp"
#include "core/tests/font_test_env.hpp"
#include "core/tests/formats_test_util.hpp"
#include "core/text.hpp"

namespace kestro::core {
namespace {

using testing::read_bytes;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

// Each channel follows from position and seed and is cut to a byte, so a test can work out a pixel
// again without keeping the image: pattern(2, 2, 3) at (1, 1) is 7 + 3 = 10, 13 + 3 = 16, 9, 253.
// In larger images alpha wraps as well and passes through 0 with the colour still set, so
// comparing whole images also proves that colour under transparent pixels survives.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            img.set(x, y, {static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 13 + seed),
                           static_cast<std::uint8_t>(seed * 3), static_cast<std::uint8_t>(255 - x - y)});
        }
    }
    return img;
}

std::vector<std::uint8_t> png_of(const RgbaImage& img) { return encode_image(img, ExportFormat::png()).value(); }

// An archive with the given entries (name, bytes), manifest last.
void write_archive(const std::filesystem::path& path,
                   const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
    // The entries are stored without compression and in the order given, so the first one's local
    // header stands at offset 0; the tests that patch bytes by offset rely on this. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ZipWriter zip;
    for (const auto& [name, bytes] : entries) ASSERT_TRUE(zip.add_stored(name, bytes).ok());
    auto archive = zip.finish();
    ASSERT_TRUE(archive.ok());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive->data()),
                                                static_cast<std::streamsize>(archive->size()));
}

std::vector<std::uint8_t> manifest_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The file name is pasted into the JSON as it is, so a caller can pass JSON escapes and must
// escape quotes itself. Any extra text goes in after the file member and has to bring its own
// leading comma, as in ,"group":5.
std::string layer_json(std::uint64_t id, const std::string& file, const std::string& extra = "") {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"L","visible":true,"opacity":1,"x":0,"y":0,"file":")" +
           file + "\"" + extra + "}";
}

// A ZIP archive written byte by byte, for archives our writer never makes.
struct RawEntry {
    std::string name;  // as stored: any bytes
    std::vector<std::uint8_t> data;  // stored as it is
    // Both values are copied into the headers without acting on them: a method other than 0 does
    // not compress the data, it only claims to.
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    // Where the directory record points instead of a local header of its
    // own: an offset inside the data written for earlier entries.
    std::optional<std::uint32_t> at;
    bool bad_crc = false;  // headers claim a CRC-32 the data does not have
};

// Inverting the checksum changes each of its bits, so the claimed value can never equal the real
// one. Both headers take their value from here and agree with each other even when it is wrong.
std::uint32_t claimed_crc(const RawEntry& e) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    return e.bad_crc ? ~crc : crc;
}

// ZIP stores numbers with the low byte first: 0x04034b50 in four bytes comes out as 50 4b 03 04,
// the letters PK followed by 3 and 4.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds the complete local record: 30 fixed bytes, the name, then the data. The pairs are value
// and width in the order ZIP prescribes: signature, version, flags, method, time, date, checksum,
// the two sizes, name length and extra length. The date 0x21 is 1 January 1980, month 1 shifted
// left by 5 plus day 1. Both sizes are the stored size, whatever the method says.
std::vector<std::uint8_t> local_header(const RawEntry& e) {
    std::vector<std::uint8_t> h;
    const auto crc = claimed_crc(e);
    for (auto [v, n] : {std::pair<std::uint64_t, int>{0x04034b50, 4}, {20, 2}, {e.flags, 2}, {e.method, 2}, {0, 2},
                        {0x21, 2}, {crc, 4}, {e.data.size(), 4}, {e.data.size(), 4}, {e.name.size(), 2}, {0, 2}})
        put_le(h, v, n);
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.insert(h.end(), e.data.begin(), e.data.end());
    return h;
}

// Lays out the archive as local records, then the central directory, then the 22-byte end record.
// An entry with `at` set gets a directory record but no local record, so its offset can point at
// bytes that belong to another entry. The checks of overlapping entries are built on this.
std::vector<std::uint8_t> raw_archive(const std::vector<RawEntry>& entries) {
    std::vector<std::uint8_t> body, dir;
    for (const RawEntry& e : entries) {
        // Must be taken before the local record is appended: the size of the body so far is where
        // this entry's header will start.
        const auto offset = e.at ? *e.at : static_cast<std::uint32_t>(body.size());
        if (!e.at) {
            const auto h = local_header(e);
            body.insert(body.end(), h.begin(), h.end());
        }
        const auto crc = claimed_crc(e);
        for (auto [v, n] : {std::pair<std::uint64_t, int>{0x02014b50, 4}, {20, 2}, {20, 2}, {e.flags, 2}, {e.method, 2},
                            {0, 2}, {0x21, 2}, {crc, 4}, {e.data.size(), 4}, {e.data.size(), 4}, {e.name.size(), 2},
                            {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0100644u << 16, 4}, {offset, 4}})
            put_le(dir, v, n);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
    }
    std::vector<std::uint8_t> out = body;
    out.insert(out.end(), dir.begin(), dir.end());
    // The end record gives the entry count twice, for this disk and for the whole archive, then
    // the directory's size and its start. The directory follows the local records directly, so its
    // start is the size of the body.
    for (auto [v, n] : {std::pair<std::uint64_t, int>{0x06054b50, 4}, {0, 2}, {0, 2}, {entries.size(), 2},
                        {entries.size(), 2}, {dir.size(), 4}, {body.size(), 4}, {0, 2}})
        put_le(out, v, n);
    return out;
}

// Layers get the ids 1, 2, 3 in list order. Naming a file twice gives two layers on one entry, and
// naming one that the archive lacks gives a manifest with a missing picture.
std::string manifest_naming(const std::vector<std::string>& files, std::uint32_t width = 2, std::uint32_t height = 2) {
    std::string layers;
    for (std::size_t i = 0; i < files.size(); ++i) layers += (i ? "," : "") + layer_json(i + 1, files[i]);
    return R"({"version":1,"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
           R"(,"layers":[)" + layers + "]}";
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Lets a test describe only the manifest. Each load writes p.kzp afresh, so one test can run
// through many manifests in the same directory, each replacing the last.
class ProjectLoad : public ::testing::Test {
protected:
    // A project whose manifest is `manifest`, with 2×2 PNG entries
    // layers/1.png .. layers/9.png available.
    Result<Document> load(const std::string& manifest) {
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
        for (int i = 1; i <= 9; ++i) {
            // The number in the name is also the seed of the picture, so a test can tell from the
            // pixels which entry a layer was read from.
            entries.emplace_back("layers/" + std::to_string(i) + ".png", png_of(pattern(2, 2, static_cast<std::uint8_t>(i))));
        }
        entries.emplace_back("manifest.json", manifest_bytes(manifest));
        const auto path = dir_ / "p.kzp";
        write_archive(path, entries);
        return load_project(path);
    }
    TempDir dir_;
};

TEST(ProjectManifest, ReadingRules) {
    // These 33 characters fix the columns in the expected errors. With the braces around them the
    // text is 35 long, and a missing `layers` is reported at column 35, the closing brace where
    // the absence becomes certain. Changing base moves the positions in the cases built on it.
    const std::string base = R"("version":1,"width":10,"height":5)";
    const std::string layer = layer_json(1, "layers/1.png");
    struct Case {
        std::string text;
        const char* error;  // null: reads
    };
    // Unknown members and a higher version number are accepted, while a repeated field, a wrong
    // type or a number out of range is not. A record may also be written as an array with its
    // fields in order: [1,2,3,null,[]] is version, width, height, active and layers, with the
    // groups left out. A blend mode is either a plain name or an object with the name as its one
    // key and null as the value, and its case has to match.
    const Case cases[] = {
        {"{" + base + R"(,"layers":[]})", nullptr},
        {R"({"version":7,"width":1,"height":1,"layers":[],"future":{"a":[1,2]}})", nullptr},
        {R"({"width":1,"height":1,"layers":[]})", "missing field `version` at line 1 column 34"},
        {R"({"version":1,"height":1,"layers":[]})", "missing field `width` at line 1 column 36"},
        {"{" + base + "}", "missing field `layers` at line 1 column 35"},
        {"{" + base + R"(,"layers":[{"id":1,"name":"L","visible":true,"opacity":1,"opacity":1}]})",
         "duplicate field `opacity` at line 1 column 100"},
        {"{" + base + R"(,"layers":[)" + layer_json(1, "f", R"(,"blend":"multiply")") + "]}",
         "unknown variant `multiply`, expected one of `Normal`, `Multiply`, `Screen`, `Overlay`, `Darken`, "
         "`Lighten`, `ColorDodge`, `ColorBurn`, `HardLight`, `SoftLight`, `Difference`, `Exclusion`, `Add` "
         "at line 1 column 132"},
        {"{" + base + R"(,"layers":[)" + layer_json(1, "f", R"(,"blend":{"Multiply":null})") + "]}", nullptr},
        {"{" + base + R"(,"layers":[{"id":1,"name":"L","visible":true,"opacity":1,"x":1.5}]})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 98"},
        {"{" + base + R"(,"layers":[{"id":1,"name":"L","visible":true,"opacity":1,"x":2147483648}]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 105"},
        {"{" + base + R"(,"layers":[)" + layer_json(1, "f", R"(,"text":{"text":"a","size":3,"color":[1,2,3]})") + "]}",
         "invalid length 3, expected an array of length 4 at line 1 column 157"},
        {"{" + base + R"(,"layers":[)" + layer_json(1, "f", R"(,"text":{"text":"a","size":3,"color":[1,2,3,256]})") +
             "]}",
         "invalid value: integer `256`, expected u8 at line 1 column 160"},
        {"{" + base + R"(,"layers":["x"]})", "invalid type: string \"x\", expected struct LayerMeta at line 1 column 48"},
        {"{" + base + R"(,"layers":{}})", "invalid type: map, expected a sequence at line 1 column 44"},
        {"{" + base + R"(,"active":-1,"layers":[]})", "invalid value: integer `-1`, expected usize at line 1 column 46"},
        {"[1,2,3,null,[]]", nullptr},
        {"[1,2,3,null]", "invalid length 4, expected struct Manifest with 6 elements at line 1 column 12"},
        {"[1,2,3,[]]", "invalid type: sequence, expected usize at line 1 column 7"},
        {"[1,2,3,null,[[1,\"L\",true,1,0,0]]]",
         "invalid length 6, expected struct LayerMeta with 11 elements at line 1 column 31"},
        {"[1,2,3,null,[],[[1,\"g\",true]]]", "invalid length 3, expected struct Group with 5 elements at line 1 column 28"},
        {"[1,2,3,null,[],[],0]", "trailing characters at line 1 column 19"},
        {"{" + base + R"(,"layers":[]} {})", "trailing characters at line 1 column 49"},
    };
    for (const Case& c : cases) {
        auto m = read_manifest(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(m.ok()) << c.text << "\n" << (m.ok() ? "" : m.error().display());
        } else {
            // Stops the test before error() is asked of a result that has none. The comparison
            // that follows covers the whole message, position included.
            ASSERT_FALSE(m.ok()) << c.text;
            EXPECT_EQ(m.error().display(), c.error) << c.text;
        }
    }
}

TEST(ProjectManifest, ValuesAndDefaults) {
    // The first layer gives its text only the three members text, size and color, and the group is
    // an array without its fifth element, so the checks below see what the reader fills in by
    // itself.
    const std::string ok_text = R"({"version":1,"width":10,"height":5,"layers":[)" +
                                layer_json(4, "f", R"(,"blend":{"Screen":null},"text":{"text":"hi","size":12,"color":[1,2,3,4]})") +
                                "," + layer_json(5, "g") + R"(],"groups":[[7,"G",false,0.5]]})";
    auto ok = read_manifest(ok_text);
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    const LayerMeta& l = ok->layers[0];
    EXPECT_EQ(l.opacity, 1.0f);
    EXPECT_EQ(l.blend, BlendMode::Screen);
    ASSERT_TRUE(l.text.has_value());
    // The reader has its own default here, opaque black. A TextProps made in code starts with a
    // white outline, as the ManifestLayout test shows, so filling missing members from a fresh
    // TextProps would change how such files look.
    EXPECT_EQ(l.text->outline_color, (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(l.text->align, TextAlign::Left);
    EXPECT_FALSE(l.text->font_family.has_value());
    EXPECT_FALSE(l.text->background.has_value());
    EXPECT_FALSE(ok->layers[1].shape);
    EXPECT_FALSE(ok->layers[1].group.has_value());
    ASSERT_EQ(ok->groups.size(), 1u);
    EXPECT_EQ(ok->groups[0].opacity, 0.5f);
    EXPECT_FALSE(ok->groups[0].collapsed);
    EXPECT_FALSE(ok->active.has_value());
}

TEST_F(ProjectLoad, NextIdAndActive) {
    struct Case {
        std::string layers, groups, active;
        // The next id is one above the highest id in use by layers and groups alike: layers 3 and
        // 9 with group 12 give 13, while layer 40 with group 2 gives 41. Without layers or groups
        // it is 1.
        std::uint64_t next_id;
        // An active index that is absent, null or past the end falls back to the last layer: 5
        // among three layers becomes 2. An index in range is kept, and a document without layers
        // has no active one.
        std::optional<std::size_t> active_index;
    };
    const std::string g12 = R"({"id":12,"name":"G","visible":true,"opacity":1})";
    const std::string g2 = R"({"id":2,"name":"G","visible":true,"opacity":1})";
    const Case cases[] = {
        {layer_json(3, "layers/1.png", R"(,"group":12)") + "," + layer_json(9, "layers/2.png", R"(,"group":12)"), g12,
         "", 13, 1},
        {layer_json(40, "layers/1.png", R"(,"group":2)"), g2, "", 41, 0},
        {layer_json(1, "layers/1.png") + "," + layer_json(2, "layers/2.png") + "," + layer_json(3, "layers/3.png"), "",
         R"("active":5,)", 4, 2},
        {layer_json(1, "layers/1.png") + "," + layer_json(2, "layers/2.png") + "," + layer_json(3, "layers/3.png"), "",
         R"("active":null,)", 4, 2},
        {layer_json(1, "layers/1.png") + "," + layer_json(2, "layers/2.png") + "," + layer_json(3, "layers/3.png"), "",
         R"("active":1,)", 4, 1},
        {"", "", "", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        // c.active is either empty or a whole member with its trailing comma, so the JSON stays
        // valid in both cases.
        const std::string text = R"({"version":1,"width":10,"height":5,)" + c.active + R"("layers":[)" + c.layers +
                                 R"(],"groups":[)" + c.groups + "]}";
        auto doc = load(text);
        ASSERT_TRUE(doc.ok()) << text << "\n" << doc.error().display();
        EXPECT_EQ(doc->next_id, c.next_id) << text;
        EXPECT_EQ(doc->active, c.active_index) << text;
        EXPECT_EQ(doc->width, 10u);
        EXPECT_EQ(doc->height, 5u);
    }
}

TEST_F(ProjectLoad, LayerRecordsBecomeLayers) {
    // The records are chosen to conflict: the first is marked as shape and as text and names a
    // group that does not exist, the second and third use the same entry, and one group has no
    // members. None of this is an error; each conflict is settled while loading.
    const std::string text =
        R"({"version":1,"width":10,"height":5,"layers":[)" +
        layer_json(8, "layers/3.png", R"(,"shape":true,"text":{"text":"t","size":9,"color":[1,2,3,4]},"group":77)") +
        "," + layer_json(2, "layers/4.png", R"(,"shape":true,"group":5)") + "," + layer_json(3, "layers/4.png") +
        R"(],"groups":[{"id":5,"name":"A","visible":false,"opacity":0.25,"collapsed":true},)" +
        R"({"id":6,"name":"unused","visible":true,"opacity":1}]})";
    auto doc = load(text);
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    ASSERT_EQ(doc->layers.size(), 3u);
    const Layer& t = doc->layers[0];
    EXPECT_EQ(t.id, 8u);
    EXPECT_TRUE(t.kind.is_text());  // text wins over shape
    EXPECT_EQ(t.kind.text_props()->text, "t");
    EXPECT_FALSE(t.group.has_value());  // group 77 does not exist
    EXPECT_EQ(t.image->get(1, 1), pattern(2, 2, 3).get(1, 1));
    EXPECT_TRUE(doc->layers[1].kind.is_shape());
    EXPECT_EQ(doc->layers[1].group, std::optional<std::uint64_t>(5));
    // One entry named twice is decoded once and shared.
    EXPECT_EQ(doc->layers[1].image.get(), doc->layers[2].image.get());
    ASSERT_EQ(doc->groups.size(), 1u);  // "unused" is dropped
    // The group keeps all its stored fields, the collapsed state included. Group 5 has one layer
    // in it, which is what saves it from being dropped like group 6.
    EXPECT_EQ(doc->groups[0], (Group{5, "A", false, 0.25f, true}));
    // Loaded layers start at revision 0, since the file holds no revision.
    for (const Layer& l : doc->layers) EXPECT_EQ(l.revision, 0u);
}

TEST_F(ProjectLoad, RepeatedIdsGetFreshOnes) {
    // The first holder of an id keeps it and later ones get numbers above the highest id in the
    // file. That is 9, so the second layer 4 becomes 10 and the second group 9 becomes 11. Ids
    // have to be unique because the saved entry names are made from them: two layers with id 4
    // would both want layers/4.png.
    const std::string text = R"({"version":1,"width":10,"height":5,"layers":[)" + layer_json(4, "layers/1.png") + "," +
                             layer_json(4, "layers/2.png") + "," + layer_json(2, "layers/3.png") +
                             R"(],"groups":[{"id":9,"name":"A","visible":true,"opacity":1},)" +
                             R"({"id":9,"name":"B","visible":true,"opacity":1}]})";
    auto doc = load(text);
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    EXPECT_EQ(doc->layers[0].id, 4u);
    EXPECT_EQ(doc->layers[1].id, 10u);
    EXPECT_EQ(doc->layers[2].id, 2u);
    EXPECT_EQ(doc->next_id, 12u);  // 10 went to the layer, 11 to group B (then dropped: no layers)
    // And the document can be saved again.
    EXPECT_TRUE(save_project(*doc, dir_ / "again.kzp").ok());
}

TEST_F(ProjectLoad, RefusesUnsafeOrBrokenInput) {
    const std::string head = R"({"version":1,"width":10,"height":5,"layers":[)";
    struct Case {
        std::string manifest;
        std::string error;
    };
    const Case cases[] = {
        {head + layer_json(1, "layers/missing.png") + "]}", "specified file not found in archive"},
        {head + layer_json(1, std::string("layers/1.png\\u0000x")) + "]}", "specified file not found in archive"},
        {R"({"version":1,"width":4294967295,"height":4294967295,"layers":[]})",
         "project canvas 4294967295×4294967295 is too large"},
        {head + R"({"id":1,"name":"L","visible":true,"opacity":1,"x":2147483647,"y":0,"file":"layers/1.png"}]})",
         "layer 1 (2×2 at 2147483647, 0) reaches beyond the canvas coordinate range"},
        {head + layer_json(std::numeric_limits<std::uint64_t>::max(), "layers/1.png") + "]}",
         "project ids leave no room for new layers"},
        {head + "]", "EOF while parsing an object at line 1 column 46"},
    };
    for (const Case& c : cases) {
        auto doc = load(c.manifest);
        ASSERT_FALSE(doc.ok()) << c.manifest;
        EXPECT_EQ(doc.error().display(), c.error) << c.manifest;
    }
}

TEST_F(ProjectLoad, ValuesNoTextCouldBeDrawnWithAreRefused) {
    // A value that would give a layer no finite place on the canvas (a text
    // box no image could hold, turned into corners of infinity minus
    // infinity) is refused with the layer and the field; every other value
    // is taken as stored and keeps the layer's geometry finite.
    testing_fonts::use_test_fonts();
    // The size is passed as text, so that a literal such as 1e39 or 1e999 reaches the JSON reader
    // exactly as written and no C++ conversion comes first.
    auto text_layer = [](const std::string& size, const std::string& more = "") {
        return layer_json(1, "layers/1.png",
                          R"(,"text":{"text":"Hi\nthere","size":)" + size + R"(,"color":[0,0,0,255])" + more + "}");
    };
    // The id also picks the picture, layers/1.png for layer 1, so it has to stay between 1 and 9,
    // the entries the fixture provides.
    auto with_opacity = [](int id, const std::string& opacity, const std::string& extra = "") {
        const std::string n = std::to_string(id);
        return R"({"id":)" + n + R"(,"name":"L","visible":true,"opacity":)" + opacity + R"(,"x":0,"y":0,"file":"layers/)" +
               n + ".png\"" + extra + "}";
    };
    auto manifest = [](const std::string& layers, const std::string& groups = "[]") {
        return R"({"version":1,"width":10,"height":5,"layers":[)" + layers + R"(],"groups":)" + groups + "}";
    };
    const std::string too_wide = " makes the text wider than any image can be";
    const std::string past_float = " is beyond the range of a 32-bit float";
    struct Case {
        std::string manifest;
        std::string error;  // empty: it opens
    };
    // There are three kinds of refusal. 3e38 still fits a 32-bit float, whose largest value is
    // about 3.4e38, but makes the text too wide; 1e39 does not fit a float; 1e999 does not even
    // fit a double and is reported by the JSON reader with its position. 1.79e9 is refused and
    // 1.78e9 taken, so the size limit lies between the two. Odd values such as negative sizes or
    // an opacity of 3e38 are not errors.
    const Case cases[] = {
        {manifest(text_layer("3e38", R"(,"rotation":45)")), "layer 1 text size 3e+38" + too_wide},
        {manifest(text_layer("48", R"(,"outline":3e38,"rotation":45)")), "layer 1 text outline 3e+38" + too_wide},
        {manifest(text_layer("1e30", R"(,"rotation":45)")), "layer 1 text size 1e+30" + too_wide},
        {manifest(text_layer("3e38")), "layer 1 text size 3e+38" + too_wide},
        {manifest(text_layer("1.79e9", R"(,"rotation":45)")), "layer 1 text size 1.79e+09" + too_wide},
        {manifest(text_layer("1000", R"(,"outline":2.7e8)")), "layer 1 text outline 2.7e+08" + too_wide},
        {manifest(text_layer("1e39")), "layer 1 text size" + past_float},
        {manifest(text_layer("48", R"(,"outline":-1e39)")), "layer 1 text outline" + past_float},
        {manifest(text_layer("48", R"(,"rotation":1e39)")), "layer 1 text rotation" + past_float},
        {manifest(with_opacity(1, "1e39")), "layer 1 opacity" + past_float},
        {manifest(with_opacity(1, "1", R"(,"group":7)"), R"([{"id":7,"name":"G","visible":true,"opacity":-1e39}])"),
         "group 7 opacity" + past_float},
        {manifest(text_layer("1e999")), "number out of range at line 1 column 164"},
        // Taken as stored.
        {manifest(text_layer("48", R"(,"rotation":3e38)")), ""},
        {manifest(text_layer("1.78e9", R"(,"rotation":45)")), ""},
        {manifest(text_layer("4000", R"(,"outline":50,"bold":true,"background":[0,0,0,170],"rotation":45)")), ""},
        {manifest(text_layer("-5", R"(,"outline":-3,"rotation":-3e38)")), ""},
        {manifest(with_opacity(1, "3e38") + "," + with_opacity(2, "-1")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto doc = load(c.manifest);
        EXPECT_EQ(doc.ok() ? "" : doc.error().display(), c.error);
        // A refused file has no document to look at. If the refusal was not expected, the
        // comparison above has already reported it.
        if (!doc.ok()) continue;
        for (const Layer& layer : doc->layers) {
            const TextProps* props = layer.kind.text_props();
            // Layers of the opacity cases carry no text, so there is nothing to lay out.
            if (props == nullptr) continue;
            auto layout = layout_text_caret(*props);
            ASSERT_TRUE(layout.ok()) << layout.error().display();
            // Collects the numbers that place the text, the box, the turned box, the angle and the
            // caret positions of each line, so that one check finds an infinity or a NaN in
            // whichever of them it turns up.
            std::vector<float> geometry{layout->box_width,      layout->box_height, layout->rotated_width,
                                        layout->rotated_height, layout->angle,      normalised_rotation(props->rotation)};
            for (const LineCaret& line : layout->lines) {
                geometry.push_back(line.top);
                geometry.insert(geometry.end(), line.xs.begin(), line.xs.end());
            }
            EXPECT_TRUE(std::all_of(geometry.begin(), geometry.end(), [](float v) { return std::isfinite(v); }))
                << "box " << layout->box_width << " × " << layout->box_height;
        }
    }
    // What was stored stays as it was.
    auto kept = load(manifest(text_layer("48", R"(,"rotation":3e38)") + "," + with_opacity(2, "-1")));
    ASSERT_TRUE(kept.ok());
    // Rotation is brought into range when it is used, through normalised_rotation, and not on
    // loading. The document must keep the number from the file, or opening and saving would change
    // it. The same goes for the opacity of -1.
    EXPECT_EQ(kept->layers[0].kind.text_props()->rotation, 3e38f);
    EXPECT_EQ(kept->layers[1].opacity, -1.0f);
}

TEST_F(ProjectLoad, LargeGroupedManifestsLoadInLinearTime) {
    // 65,534 layer records (the most a project holds) in 32,767 groups,
    // each group's two members half the stack apart: every group has to be
    // gathered.
    constexpr int kGroups = 32767;
    std::string layers, groups;
    layers.reserve(std::size_t{kGroups} * 2 * 110);
    // Layers i and i + 32767 share a group, because i % kGroups is the same for both. Group ids
    // start at 1000000, far above the highest layer id of 65534, so no id repeats and none is
    // replaced. The records all name one entry, so a single small picture is decoded and the work
    // lies in the records.
    for (int i = 0; i < 2 * kGroups; ++i) {
        if (i > 0) layers += ',';
        layers += layer_json(static_cast<std::uint64_t>(i + 1), "layers/1.png",
                             ",\"group\":" + std::to_string(1000000 + i % kGroups));
    }
    for (int g = 0; g < kGroups; ++g) {
        if (g > 0) groups += ',';
        groups += R"({"id":)" + std::to_string(1000000 + g) + R"(,"name":"G","visible":true,"opacity":1})";
    }
    auto doc = load(R"({"version":1,"width":10,"height":5,"layers":[)" + layers + R"(],"groups":[)" + groups + "]}");
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    ASSERT_EQ(doc->layers.size(), 2u * kGroups);
    EXPECT_EQ(doc->groups.size(), std::size_t{kGroups});
    // Each run stands where its topmost member was: group g at 2g, 2g + 1.
    for (int g = 0; g < kGroups; ++g) {
        // Group 0 held the layers with ids 1 and 32768, which now stand at 0 and 1; group 1 held 2
        // and 32769, now at 2 and 3. Within a group the old order is kept.
        ASSERT_EQ(doc->layers[2 * g].id, static_cast<std::uint64_t>(g + 1));
        ASSERT_EQ(doc->layers[2 * g + 1].id, static_cast<std::uint64_t>(g + 1 + kGroups));
    }
    EXPECT_EQ(doc->active, 2u * kGroups - 1);  // the last record, now topmost
}

TEST(ProjectFile, ArchiveFaults) {
    TempDir dir;
    // No manifest.
    write_archive(dir / "a.kzp", {{"layers/1.png", png_of(pattern(2, 2, 1))}});
    // The archive itself is sound and only the manifest is absent, so the message speaks of the
    // project and not of the ZIP.
    EXPECT_EQ(load_project(dir / "a.kzp").error().display(), "not a Kestro project");
    // A PNG under the project's extension.
    {
        const auto png = png_of(pattern(3, 3, 1));
        std::ofstream(dir / "b.kzp", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        auto r = open_document(dir / "b.kzp");
        ASSERT_FALSE(r.ok());
        // rfind with position 0 tests for a prefix. The error comes from the archive reader, so
        // the file was opened as a project because of its extension and not by its PNG content.
        EXPECT_EQ(r.error().display().rfind("invalid Zip archive: ", 0), 0u) << r.error().display();
    }
    // Missing file.
    {
        auto r = load_project(dir / "none.kzp");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "open " + (dir / "none.kzp").string() + ": No such file or directory");
    }
    // Manifest that is not UTF-8.
    write_archive(dir / "c.kzp", {{"manifest.json", manifest_bytes("{\"version\":1,\xff}")}});
    EXPECT_EQ(load_project(dir / "c.kzp").error().display(), "stream did not contain valid UTF-8");
    // A damaged stored entry fails its checksum.
    {
        const std::string manifest = R"({"version":1,"width":2,"height":2,"layers":[)" + layer_json(1, "layers/1.png") + "]}";
        write_archive(dir / "d.kzp", {{"layers/1.png", png_of(pattern(2, 2, 1))}, {"manifest.json", manifest_bytes(manifest)}});
        auto bytes = read_bytes(dir / "d.kzp");
        // The entry comes first in the file, so its data starts after 30 header bytes and the 12
        // characters of the name; 20 further on is offset 62. An XOR with a value other than zero
        // is sure to change the byte, and a change within one byte is sure to change the CRC-32.
        bytes[30 + std::strlen("layers/1.png") + 20] ^= 0x55;  // inside the PNG data
        std::ofstream(dir / "d.kzp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(load_project(dir / "d.kzp").error().display(), "Invalid checksum");
    }
    // A manifest larger than the reader's cap is refused without reading it all.
    {
        std::string big = R"({"version":1,"width":2,"height":2,"layers":[]})";
        // The 64 MiB of spaces follow a complete manifest. JSON allows blanks at the end, so
        // nothing but the size can be the reason for the refusal.
        big.append((std::size_t{64} << 20), ' ');
        write_archive(dir / "e.kzp", {{"manifest.json", manifest_bytes(big)}});
        EXPECT_EQ(load_project(dir / "e.kzp").error().display(),
                  "archive entry manifest.json is larger than 67108864 bytes");
    }
    // A directory or FIFO named like a project.
    std::filesystem::create_directory(dir / "f.kzp");
    EXPECT_EQ(load_project(dir / "f.kzp").error().display(), "open " + (dir / "f.kzp").string() + ": is a directory");
}

TEST(ProjectFile, EntriesSharingTheirDataAreRefused) {
    // Directory records that point into the same stored bytes would decode
    // one image once for each: a file of kilobytes costing gigabytes.
    TempDir dir;
    const auto png = png_of(pattern(2, 2, 1));
    const RawEntry first{"layers/1.png", png};
    // Three records on the one local header of layers/1.png.
    const auto shared = raw_archive({first, {"layers/2.png", png, 0, 0, 0}, {"layers/3.png", png, 0, 0, 0},
                                     {"manifest.json", as_bytes(manifest_naming({"layers/1.png", "layers/2.png", "layers/3.png"}))}});
    // A local header inside the data of the entry before it.
    RawEntry outer{"layers/1.png", png};
    const RawEntry inner{"layers/2.png", png};
    const auto inner_bytes = local_header(inner);
    // The data of layers/1.png now holds its PNG followed by a whole local record for
    // layers/2.png. The directory record made below points to that inner record, at 30 + 12 + the
    // size of the PNG. Each header is well formed by itself; only comparing the ranges the entries
    // occupy shows the overlap.
    outer.data.insert(outer.data.end(), inner_bytes.begin(), inner_bytes.end());
    const auto nested =
        raw_archive({outer, {"layers/2.png", png, 0, 0, static_cast<std::uint32_t>(30 + outer.name.size() + png.size())},
                     {"manifest.json", as_bytes(manifest_naming({"layers/1.png", "layers/2.png"}))}});
    for (const auto& [name, bytes] : {std::pair{"shared", shared}, std::pair{"nested", nested}}) {
        SCOPED_TRACE(name);
        testing::write_bytes(dir / "p.kzp", bytes);
        auto r = load_project(dir / "p.kzp");
        ASSERT_FALSE(r.ok());
        // Both archives must name the same pair. The shared one has three records on one place,
        // and the first two in order are the ones reported.
        EXPECT_EQ(r.error().display(), "invalid Zip archive: entries layers/1.png and layers/2.png overlap (possible zip bomb)");
    }
    // One entry named by many layers is read once and shared, as before.
    const auto one = raw_archive({first, {"manifest.json", as_bytes(manifest_naming({"layers/1.png", "layers/1.png"}))}});
    testing::write_bytes(dir / "one.kzp", one);
    auto doc = load_project(dir / "one.kzp");
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    // Compares the pointers, not the pixels: both layers must hold the one decoded image.
    EXPECT_EQ(doc->layers[0].image, doc->layers[1].image);
}

TEST(ProjectFile, TheFirstDamagedEntryInManifestOrderGivesTheReason) {
    // However the reading and the decoding of entries overlap, the load
    // fails as reading the layers one after another would: with the fault
    // of the first layer, in manifest order, that cannot be had.
    TempDir dir;
    const auto png = png_of(pattern(96, 96, 1));
    const std::vector<std::uint8_t> garbage = as_bytes(std::string(4096, 'x'));
    // The expected text is asked of the decoder itself, so this test does not depend on how the
    // decoder words it.
    const std::string undecodable = decode_image_bytes(garbage).error().display();
    auto good = [&](int i) { return RawEntry{"layers/" + std::to_string(i) + ".png", png}; };
    // The picture itself is intact and would decode; only the checksum in the headers is false.
    // The fault therefore belongs to reading the entry and not to decoding it.
    auto crc_damaged = [&](int i) {
        RawEntry e = good(i);
        e.bad_crc = true;
        return e;
    };
    auto not_an_image = [&](int i) { return RawEntry{"layers/" + std::to_string(i) + ".png", garbage}; };
    // Names layers/1.png up to the count whether or not the archive has them. The cases with a
    // missing layer come from a count that reaches past the entries supplied.
    auto named = [](int count) {
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) files.push_back("layers/" + std::to_string(i) + ".png");
        return files;
    };
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        int layers;
        std::string error;
    };
    std::vector<RawEntry> eight_then_damaged;
    for (int i = 1; i <= 8; ++i) eight_then_damaged.push_back(good(i));
    eight_then_damaged.push_back(crc_damaged(9));
    // The cases pair a fault found while reading, a wrong checksum or a missing entry, with one
    // found while decoding, in both orders. A loader that reports whichever fault it meets first
    // in time would read ahead, find the bad checksum of layer 3 and name it, although layer 2
    // before it could not be decoded.
    const Case cases[] = {
        {"the second of two fails its checksum", {good(1), crc_damaged(2)}, 2, "Invalid checksum"},
        {"the ninth of nine fails its checksum", eight_then_damaged, 9, "Invalid checksum"},
        {"the second fails its checksum, the third does not decode", {good(1), crc_damaged(2), not_an_image(3)}, 3,
         "Invalid checksum"},
        {"the second does not decode, the third fails its checksum", {good(1), not_an_image(2), crc_damaged(3)}, 3,
         undecodable},
        {"the first fails its checksum, the second is missing", {crc_damaged(1)}, 2, "Invalid checksum"},
        {"the first does not decode, the second is missing", {not_an_image(1)}, 2, undecodable},
        {"the second is missing, the third fails its checksum", {good(1), crc_damaged(3)}, 3,
         "specified file not found in archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RawEntry> entries = c.entries;
        entries.push_back({"manifest.json", as_bytes(manifest_naming(named(c.layers), 96, 96))});
        testing::write_bytes(dir / "p.kzp", raw_archive(entries));
        // How reading and decoding overlap can differ from run to run, so one pass proves little;
        // the load is repeated 50 times. The loop ends at the first wrong answer to avoid printing
        // the same failure again and again.
        for (int run = 0; run < 50; ++run) {
            auto r = load_project(dir / "p.kzp");
            ASSERT_FALSE(r.ok());
            const std::string got = r.error().display();
            EXPECT_EQ(got, c.error) << "run " << run;
            if (got != c.error) break;
        }
    }
}

TEST(ProjectFile, EntriesNothingNamesAreIgnored) {
    // Neither a name that is not the UTF-8 it claims to be, nor a method no
    // reader knows, matters in an entry no layer reads.
    TempDir dir;
    const auto png = png_of(pattern(2, 2, 1));
    // Flag 0x0800 is the ZIP mark for a UTF-8 name, and the bytes ff fe are not valid UTF-8. The
    // second entry claims method 99. The loader must judge names and methods only for the entries
    // it goes on to read.
    testing::write_bytes(dir / "p.kzp", raw_archive({{"\xff\xfe.png", png, 0x0800},
                                                     {"junk.bin", {1, 2, 3}, 0, 99},
                                                     {"layers/1.png", png},
                                                     {"manifest.json", as_bytes(manifest_naming({"layers/1.png"}))}}));
    auto doc = load_project(dir / "p.kzp");
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    ASSERT_EQ(doc->layers.size(), 1u);
    EXPECT_TRUE(doc->layers[0].image->data == pattern(2, 2, 1).data);
}

// A grey PNG of one bit a sample, all zero: a few kilobytes for an image
// of w × h.
std::vector<std::uint8_t> one_bit_png(std::uint32_t w, std::uint32_t h) {
    // Each PNG row is one filter byte followed by the samples packed eight to a byte, rounded up.
    // For a width of 4096 that is 1 + 512 = 513 bytes, or 2,101,248 for 4096 rows, all zero.
    std::vector<std::uint8_t> raw(std::size_t{h} * (1 + (w + 7) / 8), 0);
    std::vector<std::uint8_t> z(compressBound(static_cast<uLong>(raw.size())));
    // compress2 reads the room available from zlen and writes the length used back into it, so the
    // buffer is cut to size only after the call.
    uLongf zlen = static_cast<uLongf>(z.size());
    EXPECT_EQ(compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    z.resize(zlen);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Writes one PNG chunk: the length, high byte first, then the type, the data and the checksum.
    // The checksum covers type and data but not the length, which is why those two are joined in
    // body first. The length counts the data alone.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const auto crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    // The rest of the PNG header after width and height: bit depth 1, colour type 0 for grey, and
    // zeros for the compression, filter and interlace methods.
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

TEST(ProjectFile, LayersExpandNoMoreThanTheirEntriesHold) {
    // Our writer stores deflated RGBA, so a layer's pixels are at most about
    // 1032 times its entry. Formats that pack far more into a few bytes are
    // refused before they are decoded, so a small file stays small.
    TempDir dir;
    constexpr std::uint32_t kSide = 4096;
    // 4096 × 4096 × 4 is 67,108,864 bytes. Divided by 1032 that is about 65,000, the least an
    // entry must hold to be believed for a picture of this size.
    const std::uint64_t pixels = std::uint64_t{kSide} * kSide * 4;
    const auto webp = encode_image(RgbaImage::filled(kSide, kSide, {9, 8, 7, 255}), ExportFormat::webp(100, true)).value();
    // Its header whole, its coded data past the header spoiled: the refusal
    // comes before the decoder would fail on it.
    auto spoiled = webp;
    std::fill(spoiled.begin() + 25, spoiled.end(), 0xFF);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"one-bit png", one_bit_png(kSide, kSide)},
        {"lossless webp", webp},
        {"lossless webp of spoiled data", spoiled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Secures the premise of the case: if an encoder ever produced a larger entry, the limit
        // would not apply and the checks below would mean nothing.
        ASSERT_LT(c.bytes.size() * 1032, pixels);
        testing::write_bytes(dir / "p.kzp", raw_archive({{"layers/1.png", c.bytes},
                                                         {"manifest.json", as_bytes(manifest_naming({"layers/1.png"}))}}));
        auto r = load_project(dir / "p.kzp");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "archive entry layers/1.png expands from " + std::to_string(c.bytes.size()) +
                                           " to " + std::to_string(pixels) + " bytes of pixels, more than any project layer does");
    }
    // Our own file of the most uniform layers there are opens.
    Document doc;
    doc.width = doc.height = kSide;
    // Pictures of a single value are what deflate packs most tightly, so these two come closest to
    // the limit from the permitted side. They guard against a limit so strict that it refuses the
    // program's own files.
    insert_layer(doc, RgbaImage::create(kSide, kSide), "clear", 0, 0, LayerKind::raster());
    insert_layer(doc, RgbaImage::filled(kSide, kSide, {255, 255, 255, 255}), "white", 0, 0, LayerKind::raster());
    ASSERT_TRUE(save_project(doc, dir / "own.kzp").ok());
    auto back = load_project(dir / "own.kzp");
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->layers.size(), 2u);
}

TEST(ProjectFile, CanvasWithoutPixels) {
    TempDir dir;
    const auto png = png_of(pattern(2, 2, 1));
    // One side of zero is enough to leave no pixels, so both sides have to be checked, not just
    // the case where both are zero.
    for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        testing::write_bytes(dir / "p.kzp", raw_archive({{"layers/1.png", png},
                                                         {"manifest.json", as_bytes(manifest_naming({"layers/1.png"}, w, h))}}));
        auto r = load_project(dir / "p.kzp");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "project canvas " + std::to_string(w) + "×" + std::to_string(h) + " has no pixels");
    }
    // And none is written, so every file we write opens again.
    Document empty;
    // A default Document has a canvas of 0 × 0. One with a size but no layers is a different
    // matter and does save, as the test of empty documents shows.
    auto st = save_project(empty, dir / "e.kzp");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "cannot save an empty canvas as a project");
    EXPECT_FALSE(std::filesystem::exists(dir / "e.kzp"));
}

TEST(ProjectFile, LayerEntryInAnyRasterFormat) {
    TempDir dir;
    const RgbaImage img = RgbaImage::filled(8, 6, {200, 100, 50, 255});
    const auto jpeg = encode_image(img, ExportFormat::jpeg(95)).value();
    const std::string manifest = R"({"version":1,"width":8,"height":6,"layers":[)" + layer_json(1, "layers/1.png") + "]}";
    // The entry is called 1.png but holds a JPEG, so the decoder has to go by the content and not
    // by the name.
    write_archive(dir / "j.kzp", {{"layers/1.png", jpeg}, {"manifest.json", manifest_bytes(manifest)}});
    auto doc = load_project(dir / "j.kzp");
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    const Rgba8 px = doc->layers[0].image->get(3, 3);
    // JPEG is lossy, so the colour may be a few steps off. A picture of one colour keeps the error
    // small enough for a margin of 3.
    EXPECT_NEAR(px[0], 200, 3);
    EXPECT_NEAR(px[1], 100, 3);
    EXPECT_NEAR(px[2], 50, 3);
}

// Supplies a document in which nearly every field differs from its default, so that a field
// forgotten in saving or loading shows up. It is also laid out so that loading has nothing to
// repair: the ids are unique, both groups have members that stand next to each other, and the
// active index is in range. The test of independent readers counts on its 13 layers with the ids 1
// to 13.
Document sample_document() {
    Document doc;
    doc.width = 64;
    doc.height = 48;
    doc.groups.push_back(Group{100, "Group \"one\"", true, 0.75f, true});
    doc.groups.push_back(Group{101, "Hidden", false, 1.0f, false});
    for (int i = 0; i < kBlendModeCount; ++i) {
        Layer l;
        l.id = static_cast<std::uint64_t>(i + 1);
        // Layer 3 has an accented letter in UTF-8, a newline, a tab and a backslash in its name,
        // which have to survive being written as JSON and read back.
        l.name = "layer " + std::to_string(i) + (i == 3 ? " \xC3\xA9\n\t\\" : "");
        l.image = share(pattern(static_cast<std::uint32_t>(3 + i), static_cast<std::uint32_t>(2 + i % 4),
                                static_cast<std::uint8_t>(i * 17)));
        l.blend = static_cast<BlendMode>(i);
        // Values such as 0.1 and 1/3 have no exact float form. They come back equal only if the
        // manifest writes enough digits to identify the float.
        l.opacity = i == 0 ? 0.1f : 1.0f / static_cast<float>(i + 1);
        l.x = i * 3 - 20;
        l.y = -i;
        l.visible = i % 3 != 0;
        if (i < 4) l.group = 100;
        else if (i < 6) l.group = 101;
        if (i == 7) l.kind = LayerKind::shape();
        // The text layer sets each of its properties to something other than the default, while
        // layer 9 keeps them all, so both the stored and the untouched forms make the trip.
        if (i == 8) {
            TextProps t;
            t.text = "Line one\nline \"two\"";
            t.size = 41.5f;
            t.color = {10, 20, 30, 40};
            t.font_family = "Noto Sans";
            t.align = TextAlign::Right;
            t.bold = true;
            t.outline = 2.25f;
            t.outline_color = {255, 1, 2, 3};
            t.background = Rgba8{9, 8, 7, 6};
            t.rotation = -12.5f;
            l.kind = LayerKind::text(t);
        }
        if (i == 9) l.kind = LayerKind::text(TextProps{});
        doc.layers.push_back(std::move(l));
    }
    doc.active = 5;
    // Group 101 has the highest id. The loader works the next id out anew as 101 + 1, so any other
    // number here would not survive the round trip.
    doc.next_id = 102;
    return doc;
}

TEST(ProjectFile, RoundTripKeepsEveryField) {
    TempDir dir;
    const Document doc = sample_document();
    ASSERT_TRUE(save_project(doc, dir / "s.kzp").ok());
    auto back = load_project(dir / "s.kzp");
    ASSERT_TRUE(back.ok()) << back.error().display();
    ASSERT_EQ(back->layers.size(), doc.layers.size());
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        const Layer& a = doc.layers[i];
        const Layer& b = back->layers[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.group, b.group);
        // Compares the kind together with its text properties, so the settings of layer 8 are all
        // covered by this one line.
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.opacity, b.opacity);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.visible, b.visible);
        EXPECT_EQ(a.blend, b.blend);
        EXPECT_EQ(a.image->width, b.image->width);
        EXPECT_EQ(a.image->height, b.image->height);
        // Compares the pixel bytes inside EXPECT_TRUE, so a failure does not print the two buffers
        // in full.
        EXPECT_TRUE(a.image->data == b.image->data);
    }
    EXPECT_EQ(back->groups, doc.groups);
    EXPECT_EQ(back->active, doc.active);
    EXPECT_EQ(back->next_id, 102u);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);

    // The same document saves to the same bytes.
    ASSERT_TRUE(save_project(doc, dir / "t.kzp").ok());
    // Two saves give equal bytes only if nothing that varies, such as the current time, gets into
    // the archive; the entries carry the fixed date of 1 January 1980.
    EXPECT_EQ(read_bytes(dir / "s.kzp"), read_bytes(dir / "t.kzp"));
    // Saving over an existing file replaces it whole.
    Document no_layers;
    // Without layers the new file is much shorter than the one it replaces, so bytes left over
    // from the old file would show up here.
    no_layers.width = no_layers.height = 1;
    ASSERT_TRUE(save_project(no_layers, dir / "t.kzp").ok());
    EXPECT_TRUE(load_project(dir / "t.kzp")->layers.empty());
}

TEST(ProjectFile, ManifestLayout) {
    Document doc;
    doc.width = 3;
    doc.height = 2;
    Layer l;
    l.id = 12;
    l.name = "Bg";
    l.image = share(pattern(1, 1, 0));
    // JSON has no way to write infinity. The document is used for the save at the end of the test,
    // while the manifest built by hand below takes the same opacity for the comparison of the
    // text.
    l.opacity = std::numeric_limits<float>::infinity();  // not representable: written as the default
    l.group = 4;
    doc.layers.push_back(l);
    doc.groups.push_back(Group{4, "G", true, 0.5f, false});
    doc.active = 0;
    Manifest m;
    m.width = 3;
    m.height = 2;
    m.active = 0;
    LayerMeta meta;
    meta.id = 12;
    meta.name = "Bg";
    meta.opacity = l.opacity;
    meta.file = "layers/12.png";
    meta.group = 4;
    TextProps t;
    t.text = "x";
    t.size = 12.0f;
    meta.text = t;
    m.layers.push_back(meta);
    m.groups = doc.groups;
    // Fixes the text character by character: two spaces of indent, members in this order, one
    // array element to a line, and no newline at the end. Whole floats keep a decimal part, as in
    // 12.0, and options without a value are written as null instead of being left out. The
    // infinite opacity appears as 1.0.
    EXPECT_EQ(write_manifest(m),
              "{\n"
              "  \"version\": 1,\n"
              "  \"width\": 3,\n"
              "  \"height\": 2,\n"
              "  \"active\": 0,\n"
              "  \"layers\": [\n"
              "    {\n"
              "      \"id\": 12,\n"
              "      \"name\": \"Bg\",\n"
              "      \"visible\": true,\n"
              "      \"opacity\": 1.0,\n"
              "      \"x\": 0,\n"
              "      \"y\": 0,\n"
              "      \"file\": \"layers/12.png\",\n"
              "      \"text\": {\n"
              "        \"text\": \"x\",\n"
              "        \"size\": 12.0,\n"
              "        \"color\": [\n"
              "          0,\n"
              "          0,\n"
              "          0,\n"
              "          255\n"
              "        ],\n"
              "        \"font_family\": null,\n"
              "        \"align\": \"Left\",\n"
              "        \"bold\": false,\n"
              "        \"outline\": 0.0,\n"
              "        \"outline_color\": [\n"
              "          255,\n"
              "          255,\n"
              "          255,\n"
              "          255\n"
              "        ],\n"
              "        \"background\": null,\n"
              "        \"rotation\": 0.0\n"
              "      },\n"
              "      \"shape\": false,\n"
              "      \"blend\": \"Normal\",\n"
              "      \"group\": 4\n"
              "    }\n"
              "  ],\n"
              "  \"groups\": [\n"
              "    {\n"
              "      \"id\": 4,\n"
              "      \"name\": \"G\",\n"
              "      \"visible\": true,\n"
              "      \"opacity\": 0.5,\n"
              "      \"collapsed\": false\n"
              "    }\n"
              "  ]\n"
              "}");

    // A saved document with a non-finite opacity still loads.
    TempDir dir;
    ASSERT_TRUE(save_project(doc, dir / "inf.kzp").ok());
    auto back = load_project(dir / "inf.kzp");
    ASSERT_TRUE(back.ok()) << back.error().display();
    // The infinite opacity was written as 1.0, so that is what comes back; the original value is
    // not kept.
    EXPECT_EQ(back->layers[0].opacity, 1.0f);
}

TEST(ProjectFile, EmptyDocumentAndSaveFaults) {
    TempDir dir;
    Document empty;
    empty.width = 640;
    empty.height = 480;
    ASSERT_TRUE(save_project(empty, dir / "e.kzp").ok());
    bool ok = false;
    // unzip -Z1 prints only the entry names, one to a line, so this also shows that no layers
    // folder is written when there are no layers.
    const std::string listing = run_command("unzip -Z1 " + shell_quote((dir / "e.kzp").string()), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(listing, "manifest.json\n");
    const std::string manifest = run_command("unzip -p " + shell_quote((dir / "e.kzp").string()) + " manifest.json", ok);
    EXPECT_NE(manifest.find("\"active\": null"), std::string::npos) << manifest;
    // Empty lists stay on one line as [], unlike filled ones, and both members are present even
    // without content.
    EXPECT_NE(manifest.find("\"layers\": [],\n  \"groups\": []\n}"), std::string::npos) << manifest;
    auto back = load_project(dir / "e.kzp");
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->layers.empty());
    EXPECT_TRUE(back->groups.empty());
    EXPECT_FALSE(back->active.has_value());
    EXPECT_EQ(back->next_id, 1u);
    EXPECT_EQ(back->width, 640u);

    // Two layers of one id: the second entry name is refused and the old
    // file stays as it was.
    Document dup = sample_document();
    // With two layers of id 1 both pictures would be layers/1.png. The save fails at the second
    // one, and e.kzp from the earlier save must still open afterwards.
    dup.layers[1].id = dup.layers[0].id;
    auto st = save_project(dup, dir / "e.kzp");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "Duplicate filename: layers/1.png");
    EXPECT_TRUE(load_project(dir / "e.kzp").ok());
    // A folder that does not exist.
    auto missing = save_project(empty, dir / "no" / "x.kzp");
    ASSERT_FALSE(missing.ok());
    // Only message() is compared, which names the step and the path; the system's own reason is
    // left out of the check.
    EXPECT_EQ(missing.error().message(), "create " + (dir / "no" / "x.kzp").string());
    // A write that fails, as on a full disk (here the file size limit),
    // names the write; the old file stays.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only inside the child process of the death test, so the lowered limit and the ignored
    // signal vanish with it and cannot disturb later tests. It ends through _Exit with 0 when the
    // message is the expected one, 1 when it is another, and 2 when the limit could not be set.
    auto too_large = [&] {
        // By default, passing the file size limit kills the process with SIGXFSZ. With the signal
        // ignored, the write returns an error instead, and that error is what the save has to
        // report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        Document doc = sample_document();
        // The extra layer of 256 × 256 pixels is there to push the file past the 4096 bytes
        // allowed.
        insert_layer(doc, pattern(256, 256, 1), "big", 0, 0, LayerKind::raster());
        auto st = save_project(doc, dir / "e.kzp");
        const std::string got = st ? "saved" : st.error().display();
        if (got == "write " + (dir / "e.kzp").string() + ": File too large") std::_Exit(0);
        std::fprintf(stderr, "%s\n", got.c_str());
        std::_Exit(1);
    };
    EXPECT_EXIT(too_large(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(load_project(dir / "e.kzp").ok());
}

// The uncompressed size of the first archive entry rewritten, in its local
// header and in the central directory, as a lying archive would have it.
void claim_entry_size(const std::filesystem::path& path, std::uint32_t size) {
    auto bytes = read_bytes(path);
    auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
    };
    // The uncompressed size stands 22 bytes into a local header and 24 bytes into a directory
    // record. The first entry's header starts the file, so there the offset serves as it is.
    put32(22);
    // The end record is 22 bytes long and closes the file when there is no comment. Its bytes 16
    // to 19 give the start of the directory, low byte first, and the first record there belongs to
    // the first entry.
    const std::size_t end_record = bytes.size() - 22;  // no archive comment
    std::size_t directory = 0;
    for (int i = 0; i < 4; ++i) directory |= std::size_t{bytes[end_record + 16 + i]} << (8 * i);
    put32(directory + 24);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A PNG signature and header announcing w × h, without any image data.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> png = png_of(pattern(1, 1, 1));
    // After the 8 bytes of signature come the length and type of the IHDR chunk, 4 bytes each, so
    // the width starts at 16 and the height at 20, both with the high byte first.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // 8 bytes of signature, 4 of length, 4 of type, 13 of header data and 4 of checksum make 33.
    png.resize(33);  // signature and IHDR
    return png;
}

TEST(ProjectFile, EntriesAreHeldToTheDecodingLimits) {
    TempDir dir;
    const std::string head = R"({"version":1,"width":2,"height":2,"layers":[)";
    // An entry claiming more than its header's size is a damaged archive.
    {
        const std::string manifest = head + layer_json(1, "layers/1.png") + "]}";
        write_archive(dir / "big.kzp", {{"layers/1.png", png_of(pattern(2, 2, 1))}, {"manifest.json", manifest_bytes(manifest)}});
        // Both headers now claim 500,000,000 bytes for a picture of 2 × 2. They agree with each
        // other, so the lie shows only against the data that is really stored.
        claim_entry_size(dir / "big.kzp", 500000000);
        auto shorter = load_project(dir / "big.kzp");
        ASSERT_FALSE(shorter.ok());
        EXPECT_EQ(shorter.error().display().rfind("invalid Zip archive: ", 0), 0u) << shorter.error().display();
    }
    // Enough distinct 8192² images to pass the budget of one file: refused
    // from their headers, before any is decoded. As many layers sharing one
    // such image count it once and reach its decoder. Each entry is as long
    // as a deflated image of that size could be.
    auto announced = png_header_only(8192, 8192);
    // 8192 × 8192 × 4 / 1032 is 260,111 bytes. Without this padding the entry would be refused for
    // expanding too far, and the budget would not be reached.
    announced.resize(std::size_t{8192} * 8192 * 4 / 1032);
    // One picture takes 256 MiB decoded, so this is the smallest number of them that passes the
    // budget: a budget of 1 GiB would give 4 + 1 = 5.
    const int count = static_cast<int>(file_decode_budget_bytes() / (std::uint64_t{8192} * 8192 * 4)) + 1;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    std::string distinct, shared;
    for (int i = 1; i <= count; ++i) {
        // Both archives get all these entries and differ only in the manifest, where the layers
        // either name one entry each or all name the first. The different result can thus come
        // only from how the loader counts the pictures.
        entries.emplace_back("layers/" + std::to_string(i) + ".png", announced);
        distinct += (i > 1 ? "," : "") + layer_json(static_cast<std::uint64_t>(i), "layers/" + std::to_string(i) + ".png");
        shared += (i > 1 ? "," : "") + layer_json(static_cast<std::uint64_t>(i), "layers/1.png");
    }
    auto with_manifest = [&](const std::string& layers) {
        auto all = entries;
        all.emplace_back("manifest.json", manifest_bytes(head + layers + "]}"));
        return all;
    };
    write_archive(dir / "many.kzp", with_manifest(distinct));
    EXPECT_EQ(load_project(dir / "many.kzp").error().display(),
              "the layers of this file need more than " + format_byte_size(file_decode_budget_bytes()) +
                  " of pixels when decoded");
    write_archive(dir / "shared.kzp", with_manifest(shared));
    // The message of the decoder shows that the budget check was passed. Counted once for each
    // layer, the shared picture would have exceeded the budget just as the distinct ones do.
    EXPECT_EQ(load_project(dir / "shared.kzp").error().display(), decode_image_bytes(announced).error().display());
}

TEST(ProjectFile, LayerCountTheArchiveCanHold) {
    // Layer entries and the manifest share the archive's 65535 entries: a
    // document with more layers says so instead of failing in the archive.
    TempDir dir;
    Document doc;
    doc.width = doc.height = 1;
    // One image of a single pixel serves all the layers, which keeps a document of this many
    // layers small in memory.
    const SharedImage pixel = share(pattern(1, 1, 1));
    doc.layers.resize(65535);
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        // Ids have to differ, since the entry names come from them; otherwise the save would fail
        // on a duplicate name and not on the count.
        doc.layers[i].id = i + 1;
        doc.layers[i].image = pixel;
    }
    auto st = save_project(doc, dir / "many.kzp");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "a project file holds at most 65534 layers; this document has 65535");
    // 65534 layers and the manifest make 65535 entries, the most a 16-bit count can express, so
    // this is the largest document that must still save and load.
    doc.layers.pop_back();
    st = save_project(doc, dir / "many.kzp");
    ASSERT_TRUE(st.ok()) << st.error().display();
    auto back = load_project(dir / "many.kzp");
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->layers.size(), 65534u);
}

TEST(ProjectFile, ArchivesOfIndependentWritersOpen) {
    // A project repacked by other programs: every entry deflated, extra
    // fields, data descriptors after streamed entries, ZIP64 local headers.
    TempDir dir;
    Document doc = sample_document();
    // Adds a large picture with odd sides, so that one entry is far bigger than the small ones of
    // the sample and is streamed and inflated in many pieces.
    insert_layer(doc, pattern(1921, 1081, 5), "photo", 0, 0, LayerKind::raster());
    ASSERT_TRUE(save_project(doc, dir / "s.kzp").ok());
    bool ok = false;
    const std::string d = shell_quote(dir.path().string());
    run_command("cd " + d + " && mkdir x && cd x && unzip -q ../s.kzp", ok);
    ASSERT_TRUE(ok);
    // Writing through z.open with force_zip64 makes zipfile put ZIP64 sizes into the local header
    // even though the entries are small.
    const std::string python =
        "import sys, zipfile, os\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
        "    for i in src.infolist():\n"
        "        with z.open(i.filename, 'w', force_zip64=True) as f:\n"
        "            f.write(src.read(i.filename))\n";
    std::ofstream(dir / "repack.py") << python;
    const struct {
        const char* name;
        std::string command;
    } writers[] = {
        {"zip", "cd " + d + "/x && zip -q -9 -r ../zip.kzp manifest.json layers"},
        {"zip streamed", "cd " + d + "/x && zip -q -9 -r - manifest.json layers | cat > ../stream.kzp"},
        {"python zipfile", "python3 " + d + "/repack.py " + d + "/s.kzp " + d + "/python.kzp"},
    };
    const char* files[] = {"zip.kzp", "stream.kzp", "python.kzp"};
    // files runs parallel to writers: the name at each index is what the command at that index
    // produces, so both lists have to be changed together.
    for (std::size_t w = 0; w < std::size(writers); ++w) {
        SCOPED_TRACE(writers[w].name);
        run_command(writers[w].command, ok);
        ASSERT_TRUE(ok);
        auto back = load_project(dir / files[w]);
        ASSERT_TRUE(back.ok()) << back.error().display();
        ASSERT_EQ(back->layers.size(), doc.layers.size());
        for (std::size_t i = 0; i < doc.layers.size(); ++i) {
            EXPECT_EQ(back->layers[i].name, doc.layers[i].name);
            EXPECT_TRUE(back->layers[i].image->data == doc.layers[i].image->data) << i;
        }
    }
}

TEST(ProjectFile, IndependentReadersAcceptTheArchive) {
    TempDir dir;
    const auto path = (dir / "s.kzp").string();
    ASSERT_TRUE(save_project(sample_document(), path).ok());
    bool ok = false;
    const std::string test = run_command("unzip -t " + shell_quote(path), ok);
    EXPECT_TRUE(ok) << test;
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;

    const std::string info = run_command("zipinfo -v " + shell_quote(path), ok);
    ASSERT_TRUE(ok);
    // Counts how often a line of the report occurs. zipinfo -v prints one block for each entry, so
    // a count of 14 means that the property holds for all 13 layers and the manifest.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = info.find(needle); at != std::string::npos; at = info.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("There is no zipfile comment."), 1u);
    // 13 layers and the manifest.
    EXPECT_EQ(count("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 14u) << info;
    EXPECT_EQ(count("file system or operating system of origin:      MS-DOS, OS/2 or NT FAT"), 14u);
    // The pictures are PNG and already compressed, so they are stored, which needs only version
    // 1.0 of the format. The manifest is deflated and needs 2.0, hence the split into 13 and 1
    // here and below.
    EXPECT_EQ(count("version of encoding software:                   1.0"), 13u);
    EXPECT_EQ(count("minimum software version required to extract:   2.0"), 1u);
    EXPECT_EQ(count("compression method:                             none (stored)"), 13u);
    EXPECT_EQ(count("compression method:                             deflated"), 1u);
    EXPECT_EQ(count("extended local header:                          no"), 14u);
    EXPECT_EQ(count("file security status:                           not encrypted"), 14u);
    EXPECT_EQ(count("length of extra field:                          0 bytes"), 14u);
    // The attributes are 0100644 shifted left by 16, a regular file with mode rw-r--r--. Octal
    // 0100644 is 81A4 in hex, which gives 81A40000, and zipinfo leaves out the lowest byte.
    EXPECT_EQ(count("non-MSDOS external file attributes:             81A400 hex"), 14u);
    EXPECT_EQ(count("MS-DOS file attributes (00 hex):                none"), 14u);
    EXPECT_EQ(count("There is no file comment."), 14u);

    // Every header field the format fixes, as Python's zipfile sees them.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.comment == b''\n"
        "names = [i.filename for i in z.infolist()]\n"
        "assert names == ['layers/%d.png' % n for n in range(1, 14)] + ['manifest.json'], names\n"
        "for i in z.infolist():\n"
        "    stored = i.filename != 'manifest.json'\n"
        "    v = 10 if stored else 20\n"
        "    assert i.compress_type == (0 if stored else 8), i\n"
        "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
        "    assert (i.create_system, i.create_version, i.extract_version) == (0, v, v), i\n"
        "    assert i.flag_bits == 0 and i.extra == b'' and i.comment == b'' and i.internal_attr == 0\n"
        "    assert i.external_attr == 0o100644 << 16, oct(i.external_attr)\n"
        "    assert z.read(i.filename)\n"
        "print('ok')\n";
    std::ofstream(dir / "check.py") << script;
    const std::string out = run_command("python3 " + shell_quote((dir / "check.py").string()) + " " + shell_quote(path), ok);
    EXPECT_TRUE(ok);
    // A failed assert ends the script before its last line, so ok is printed only when each entry
    // has passed.
    EXPECT_EQ(out, "ok\n");
}

}  // namespace
}  // namespace kestro::core
