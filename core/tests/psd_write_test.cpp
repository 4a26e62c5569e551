/*
 * Checks the PSD writer byte by byte, together with the PackBits coder and the blend keys it uses.
 * Most build tests make a small Document with doc_of and add, pass it to build_psd and inspect the
 * bytes, either at fixed offsets or through parse, which walks the layer records and checks their
 * framing on the way. stored_merged decodes the flattened image that follows the layers. Other
 * tests feed the bytes to read_psd_document and compare the layers that come back. The parsing
 * helpers know only the layout this writer produces, so a change of layout there has to be made
 * here too.
 */
#include "core/formats/psd_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/formats/packbits.hpp"
#include "core/formats/psd_read.hpp"
#include "core/ops/composite.hpp"
#include "core/tests/test_images.hpp"

using namespace kestro::core;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first three bytes are widened to 32 bits before the shift, because a plain uint8_t promotes
// to int and a top byte of 128 or more would shift into its sign bit.
std::uint32_t be32(const PixelBuffer& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(const PixelBuffer& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// The fields of one record as our writer lays it out.
struct WrittenRecord {
    std::int32_t top, left, bottom, right;
    // Each pair is a channel id, with -1 for alpha and 0 to 2 for red, green and blue, and the
    // byte length of its data including the 2-byte compression code.
    std::vector<std::pair<std::int16_t, std::uint32_t>> channels;
    std::string key;
    std::uint8_t opacity, flags;
    std::string pascal_name;
    std::vector<std::uint16_t> luni;
};

struct WrittenFile {
    std::uint32_t lm_len = 0, li_len = 0;
    // Stored negated: -3 stands for three layers, and the minus sign tells readers that the merged
    // image's first extra channel is its transparency.
    std::int16_t count = 0;
    std::vector<WrittenRecord> records;
    std::size_t channel_data = 0;  // offset of the first layer's channel data
};

// Walks the bytes with a single cursor p, so each field must be consumed in file order and at its
// exact size. The EXPECT checks catch a record that drifts out of step, but they don't stop the
// walk.
WrittenFile parse(const PixelBuffer& f) {
    WrittenFile w;
    // 26 bytes of header, then the two 4-byte lengths of the colour mode and resource sections,
    // both 0 in our files. The layer and mask section therefore starts at 34.
    std::size_t p = 26 + 8;
    w.lm_len = be32(f, p);
    w.li_len = be32(f, p + 4);
    p += 8;
    // Without layer info there is no count to read; the result keeps count 0, no records and
    // channel_data 0.
    if (w.li_len == 0) return w;
    w.count = static_cast<std::int16_t>(be16(f, p));
    p += 2;
    // Relies on the negated count: a positive one would give no records at all, which the tests'
    // checks on the number of records would then show.
    for (int i = 0; i < -w.count; ++i) {
        WrittenRecord r;
        r.top = static_cast<std::int32_t>(be32(f, p));
        r.left = static_cast<std::int32_t>(be32(f, p + 4));
        r.bottom = static_cast<std::int32_t>(be32(f, p + 8));
        r.right = static_cast<std::int32_t>(be32(f, p + 12));
        p += 16;
        const int nch = be16(f, p);
        p += 2;
        for (int c = 0; c < nch; ++c, p += 6)
            r.channels.emplace_back(static_cast<std::int16_t>(be16(f, p)), be32(f, p + 2));
        // This 16-byte block holds the signature, the key, opacity at 8, clipping at 9, flags at
        // 10, a filler byte and the length of the extra data at 12.
        EXPECT_EQ(std::string(f.begin() + p, f.begin() + p + 4), "8BIM");
        r.key.assign(f.begin() + p + 4, f.begin() + p + 8);
        r.opacity = f[p + 8];
        r.flags = f[p + 10];
        const std::uint32_t extra = be32(f, p + 12);
        p += 16;
        const std::size_t extra_end = p + extra;
        EXPECT_EQ(be32(f, p), 0u);      // mask
        EXPECT_EQ(be32(f, p + 4), 0u);  // blending ranges
        p += 8;
        const std::size_t n = f[p];
        r.pascal_name.assign(f.begin() + p + 1, f.begin() + p + 1 + n);
        // The length byte and the name together are padded to a multiple of 4: an empty name takes
        // 4 bytes, 3 characters also 4, and 4 characters take 8. The longest, 255, fills 256
        // exactly.
        p += (1 + n + 3) / 4 * 4;
        EXPECT_EQ(std::string(f.begin() + p, f.begin() + p + 8), "8BIMluni");
        const std::uint32_t luni_len = be32(f, p + 8);
        const std::uint32_t units = be32(f, p + 12);
        // The block length covers the 4-byte unit count and two bytes per UTF-16 unit, with no
        // padding counted: 9 units give 22.
        EXPECT_EQ(luni_len, 4 + 2 * units);
        for (std::uint32_t u = 0; u < units; ++u) r.luni.push_back(be16(f, p + 16 + 2 * u));
        p += 16 + 2 * units;
        // The extra length must end exactly where the Unicode name does, or the next record would
        // be read from the wrong place.
        EXPECT_EQ(p, extra_end);
        w.records.push_back(r);
    }
    w.channel_data = p;
    return w;
}

// Alpha is 255 in the left half and 90 in the right, never 0, so the colour of every pixel matters
// in a comparison. The blue steps repeat for three pixels, which gives PackBits runs, while red
// and green shift with the seed.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y,
                    {static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 13 + seed),
                     static_cast<std::uint8_t>((x / 3) * 50), static_cast<std::uint8_t>(x < w / 2 ? 255 : 90)});
    return img;
}

Document doc_of(std::uint32_t w, std::uint32_t h) {
    Document d;
    d.width = w;
    d.height = h;
    return d;
}

// Clearing the active layer first makes the new one go on top, which returning back() depends on.
// Set the layer up through the reference before the next add, since growing the list may move its
// elements.
Layer& add(Document& d, RgbaImage img, std::string name, std::int32_t x = 0, std::int32_t y = 0) {
    d.active.reset();
    insert_layer(d, std::move(img), std::move(name), x, y, LayerKind::raster());
    return d.layers.back();
}

}  // namespace

TEST(PackBits, EncodesRunsAndLiterals) {
    struct Case {
        Bytes row;
        Bytes encoded;
    };
    Bytes run200(200, 9);
    // A header of 0 to 127 announces that many bytes plus one as literals; one above 128 repeats
    // the next byte 257 minus header times. So 200 nines become a run of 128 (129) and one of 72
    // (185). A pair after a literal stays inside it, as in {1, 2, 3, 3}, while three equal bytes
    // start a run of their own.
    const Case cases[] = {
        {{}, {}},
        {{5}, {0, 5}},
        {{1, 1, 2, 2}, {255, 1, 255, 2}},
        {{1, 2, 3, 3, 3}, {1, 1, 2, 254, 3}},
        {{1, 2, 3, 3}, {3, 1, 2, 3, 3}},
        {run200, {129, 9, 185, 9}},
        {{4, 4, 4, 7}, {254, 4, 0, 7}},
    };
    for (const Case& c : cases) {
        Bytes out{0xAA};  // appends after what is there
        packbits_encode(c.row, out);
        Bytes expected{0xAA};
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(out, expected) << "row of " << c.row.size();
    }
    // A literal stops at 128 bytes.
    Bytes lit(130);
    for (std::size_t i = 0; i < lit.size(); ++i) lit[i] = static_cast<std::uint8_t>(i);
    Bytes out;
    packbits_encode(lit, out);
    // 130 differing bytes make one packet of 1 + 128 and a second of 1 + 2, whose header sits at
    // index 129.
    ASSERT_EQ(out.size(), 1 + 128 + 1 + 2u);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 1);
}

// The packet rules written out one byte at a time, to hold the faster
// encoder to the exact byte layout.
Bytes reference_packbits(const Bytes& b) {
    Bytes o;
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        // The last byte on its own is a literal of one; handling it first also keeps the
        // comparison below from reading past the end.
        if (i + 1 == n) {
            o.push_back(0);
            o.push_back(b[i]);
            i = n;
        } else if (b[i] == b[i + 1]) {
            std::size_t run = 1;
            while (i + run < n && run < 128 && b[i + run] == b[i]) ++run;
            // A run of 3 gives -2, stored as 254, and the longest, 128, gives -127, stored as 129.
            // The value 128, a no-op in PackBits, never comes out.
            o.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
            o.push_back(b[i]);
            i += run;
        } else {
            std::size_t len = 0;
            while (i + len < n && len < 128) {
                const std::size_t k = i + len;
                // The literal ends before three equal bytes: {1, 2, 3, 3, 3} stops at k = 2 with
                // len 2. It can't stop at len 0, as the branch above has already taken any pair at
                // i, so len - 1 doesn't wrap.
                if (k + 2 < n && b[k] == b[k + 1] && b[k + 1] == b[k + 2]) break;
                ++len;
            }
            o.push_back(static_cast<std::uint8_t>(len - 1));
            o.insert(o.end(), b.begin() + i, b.begin() + i + len);
            i += len;
        }
    }
    return o;
}

TEST(PackBits, RoundTripsAndStaysWithinTheBound) {
    std::uint32_t state = 12345;
    // The lengths cluster around 128, where packets have to split, and around the shortest rows,
    // where the look-ahead meets the end.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 127u, 128u, 129u, 130u, 257u, 1000u, 5000u}) {
        for (int kind = 0; kind < 4; ++kind) {
            Bytes row(n);
            for (auto& b : row) {
                // A fixed seed keeps failures repeatable. The bytes are taken from the upper bits,
                // since the low bits of such a generator repeat after short periods.
                state = state * 1103515245u + 12345u;
                // Four textures: noise that is mostly literals, two values with many short runs,
                // mostly 7 with scattered breaks, and three values that mix pairs and runs.
                b = kind == 0   ? static_cast<std::uint8_t>(state >> 16)
                    : kind == 1 ? static_cast<std::uint8_t>((state >> 30) & 1)
                    : kind == 2 ? static_cast<std::uint8_t>((state >> 20) % 4 == 0 ? state >> 8 : 7)
                                : static_cast<std::uint8_t>((state >> 29) % 3);
            }
            Bytes enc;
            packbits_encode(row, enc);
            EXPECT_EQ(enc, reference_packbits(row)) << n << " kind " << kind;
            EXPECT_LE(enc.size(), packbits_max_size(n));
            Bytes dec(n, 0xEE);
            packbits_decode_row(enc, dec);
            EXPECT_EQ(dec, row) << n << " kind " << kind;
            // Into every fourth byte, as for a component of RGBA.
            Bytes rgba(n * 4, 0xEE);
            // Starts at component 2 with a step of 4, and the return value must be the number of
            // bytes written. The 0xEE fill shows any write that lands in a neighbouring component.
            EXPECT_EQ(packbits_decode_strided(enc, rgba.data() + 2, n, 4), n);
            for (std::size_t k = 0; k < n * 4; ++k) ASSERT_EQ(rgba[k], k % 4 == 2 ? row[k / 4] : 0xEE) << k;
        }
    }
}

// Rows are filled with 0xEE beforehand, so positions the decoder didn't reach stay recognisable. A
// header such as 253 means 257 - 253 = 4 repeats.
TEST(PackBits, DecodingClipsAtTheRowAndTheData) {
    Bytes row(4, 0xEE);
    packbits_decode_row(Bytes{253, 7}, row);  // run of 4
    EXPECT_EQ(row, (Bytes{7, 7, 7, 7}));
    row.assign(3, 0xEE);
    packbits_decode_row(Bytes{252, 1, 3, 9, 9, 9, 9}, row);  // run of 5 clipped, rest ignored
    EXPECT_EQ(row, (Bytes{1, 1, 1}));
    row.assign(4, 0xEE);
    packbits_decode_row(Bytes{128, 3, 1, 2}, row);  // no-op header; literal short of data
    EXPECT_EQ(row, (Bytes{1, 2, 0xEE, 0xEE}));
    row.assign(2, 0xEE);
    packbits_decode_row(Bytes{200}, row);  // run header without its byte
    EXPECT_EQ(row, (Bytes{0xEE, 0xEE}));
}

TEST(BlendKeys, TableRoundTrips) {
    // Listed in the order of the BlendMode values, because the loop uses the index as the mode. A
    // new mode needs its key added at the matching place.
    const char* keys[] = {"norm", "mul ", "scrn", "over", "dark", "lite", "div ",
                          "idiv", "hLit", "sLit", "diff", "smud", "lddg"};
    for (int i = 0; i < kBlendModeCount; ++i) {
        EXPECT_EQ(psd_blend_key(static_cast<BlendMode>(i)), keys[i]);
        EXPECT_EQ(blend_mode_from_psd_key(keys[i]), static_cast<BlendMode>(i));
    }
    // Keys without a matching mode must yield nothing rather than some default, and so must "mul",
    // which lacks the space that pads it to four characters.
    for (const char* k : {"pass", "hue ", "sat ", "colr", "lum ", "mul"}) EXPECT_FALSE(blend_mode_from_psd_key(k));
}

TEST(BuildPsd, RefusesWhatPsdCannotHold) {
    struct Case {
        Document doc;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({doc_of(0, 10), "cannot save an empty canvas as PSD"});
    cases.push_back({doc_of(10, 0), "cannot save an empty canvas as PSD"});
    cases.push_back({doc_of(30001, 7), "PSD files are limited to 30000×30000 px (document is 30001×7)"});
    cases.push_back({doc_of(5, 30001), "PSD files are limited to 30000×30000 px (document is 5×30001)"});
    {
        Document d = doc_of(4, 4);
        // The right edge would be max - 1 + 2, one past the largest 32-bit coordinate. The tall
        // case does the same downwards with max - 2 + 3.
        add(d, RgbaImage::create(2, 1), "wide", std::numeric_limits<std::int32_t>::max() - 1, 0);
        cases.push_back({d, "layer bounds overflow"});
    }
    {
        Document d = doc_of(4, 4);
        add(d, RgbaImage::create(1, 3), "tall", 0, std::numeric_limits<std::int32_t>::max() - 2);
        cases.push_back({d, "layer bounds overflow"});
    }
    {
        Document d = doc_of(2, 2);
        const SharedImage px = share(RgbaImage::create(1, 1));
        d.layers.resize(32768);
        // All layers share one pixel, so the test reaches the layer limit without a separate image
        // for each.
        for (auto& l : d.layers) l.image = px;
        cases.push_back({d, "too many layers for PSD (32768)"});
    }
    for (const Case& c : cases) {
        auto r = build_psd(c.doc);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().display(), c.error);
    }
}

// The other side of the refusals above: exactly 30000 pixels and 32767 layers must go through.
// parse also checks the framing of all 32767 records.
TEST(BuildPsd, AcceptsTheLimits) {
    Document d = doc_of(30000, 1);
    EXPECT_TRUE(build_psd(d));
    d = doc_of(2, 2);
    const SharedImage px = share(RgbaImage::create(1, 1));
    d.layers.resize(32767);
    for (auto& l : d.layers) l.image = px;
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(parse(*r).count, -32767);
}

TEST(BuildPsd, DocumentWithoutLayersWritesEmptyLayerInfoAndTransparentMerged) {
    auto r = build_psd(doc_of(3, 2));
    ASSERT_TRUE(r);
    const PixelBuffer& f = *r;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "8BPS");
    EXPECT_EQ(be16(f, 4), 1);
    EXPECT_EQ(be16(f, 12), 4);
    EXPECT_EQ(be32(f, 14), 2u);
    EXPECT_EQ(be32(f, 18), 3u);
    EXPECT_EQ(be16(f, 22), 8);
    EXPECT_EQ(be16(f, 24), 3);
    EXPECT_EQ(be32(f, 26), 0u);
    EXPECT_EQ(be32(f, 30), 0u);
    // The section holds just two 4-byte lengths, for layer info and the global mask, both 0. The
    // merged image therefore begins at 46.
    EXPECT_EQ(be32(f, 34), 8u);
    EXPECT_EQ(be32(f, 38), 0u);
    EXPECT_EQ(be32(f, 42), 0u);
    // Merged: RLE, 8 rows of a run of 3 (254): the colour rows white, as
    // transparency matted on white is, the alpha rows 0.
    std::size_t p = 46;
    EXPECT_EQ(be16(f, p), 1);
    // The 2-byte compression code is followed by one 2-byte length for each of the 4 × 2 channel
    // rows, so the packed rows start at p + 18.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(be16(f, p + 2 + 2 * i), 2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f[p + 18 + 2 * i], 254);
        EXPECT_EQ(f[p + 19 + 2 * i], i < 6 ? 255 : 0);
    }
    EXPECT_EQ(f.size(), p + 18 + 16);

    auto back = read_psd_document(f);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->layers.size(), 1u);
    EXPECT_EQ(back->layers[0].name, "Background");
    // The reader takes the white matte out again, so fully transparent white comes back as zeros
    // in all four components.
    EXPECT_EQ(back->layers[0].image->data, PixelBuffer(3 * 2 * 4, 0));
}

// PSD records here carry no groups, so each layer has to absorb its group's state: it's hidden if
// either is hidden, and the opacities are multiplied after clamping.
TEST(BuildPsd, FoldsGroupsIntoTheirLayers) {
    Document d = doc_of(4, 4);
    d.groups = {Group{10, "shown", true, 0.5f, false}, Group{11, "hidden", false, 1.7f, false}};
    Layer& a = add(d, RgbaImage::create(1, 1), "hidden in shown");
    a.group = 10;
    a.visible = false;
    Layer& b = add(d, RgbaImage::create(1, 1), "visible in hidden");
    b.group = 11;
    b.opacity = 0.8f;
    Layer& c = add(d, RgbaImage::create(1, 1), "0.8 in 0.5");
    c.group = 10;
    c.opacity = 0.8f;
    Layer& e = add(d, RgbaImage::create(1, 1), "orphan");
    // No group has this id, so the layer counts as ungrouped and keeps its own visibility and
    // opacity.
    e.group = 99;
    e.opacity = 0.5f;
    Layer& f = add(d, RgbaImage::create(1, 1), "clamped");
    f.opacity = 7.0f;
    const Document before = clone_document(d);

    auto r = build_psd(d);
    ASSERT_TRUE(r);
    const auto w = parse(*r);
    ASSERT_EQ(w.records.size(), 5u);
    // Bit value 2 in the flags marks a hidden layer. Here the layer itself is hidden; in the next
    // record its group is.
    EXPECT_EQ(w.records[0].flags, 2);
    EXPECT_EQ(w.records[1].flags, 2);
    EXPECT_EQ(w.records[1].opacity, 204);  // group opacity 1.7 counts as 1
    EXPECT_EQ(w.records[2].flags, 0);
    // 0.8 × 0.5 × 255 = 102. The orphan below gives 0.5 × 255 = 127.5, which rounds up to 128.
    EXPECT_EQ(w.records[2].opacity, 102);
    EXPECT_EQ(w.records[3].opacity, 128);
    EXPECT_EQ(w.records[3].flags, 0);
    EXPECT_EQ(w.records[4].opacity, 255);
    // The document itself is untouched.
    ASSERT_EQ(d.layers.size(), before.layers.size());
    for (std::size_t i = 0; i < d.layers.size(); ++i) {
        EXPECT_EQ(d.layers[i].group, before.layers[i].group);
        EXPECT_EQ(d.layers[i].opacity, before.layers[i].opacity);
        EXPECT_EQ(d.layers[i].visible, before.layers[i].visible);
    }
}

TEST(BuildPsd, WritesPascalAndUnicodeNames) {
    Document d = doc_of(2, 2);
    add(d, RgbaImage::create(1, 1), "Caf\xC3\xA9 \xF0\x9F\x98\x80 x");  // "Café 😀 x"
    add(d, RgbaImage::create(1, 1), std::string(300, 'n'));
    add(d, RgbaImage::create(1, 1), "");
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    const auto w = parse(*r);
    ASSERT_EQ(w.records.size(), 3u);
    // Each character outside ASCII becomes one question mark, however many UTF-8 bytes it had: two
    // for the é, four for the emoji.
    EXPECT_EQ(w.records[0].pascal_name, "Caf? ? x");
    // The emoji lies beyond 16 bits and takes a surrogate pair, so 8 characters give 9 units.
    EXPECT_EQ(w.records[0].luni, (std::vector<std::uint16_t>{'C', 'a', 'f', 0xE9, ' ', 0xD83D, 0xDE00, ' ', 'x'}));
    // The Pascal length is a single byte, so the name is cut at 255 there, while the Unicode name
    // keeps all 300.
    EXPECT_EQ(w.records[1].pascal_name, std::string(255, 'n'));
    EXPECT_EQ(w.records[1].luni.size(), 300u);
    EXPECT_EQ(w.records[2].pascal_name, "");
    EXPECT_TRUE(w.records[2].luni.empty());
}

TEST(BuildPsd, RecordsCarryBoundsChannelsAndBlendKeys) {
    Document d = doc_of(20, 10);
    Layer& a = add(d, pattern(6, 3, 1), "a", -2, 5);
    a.blend = BlendMode::ColorDodge;
    add(d, RgbaImage::create(0, 0), "empty", 7, 8);
    add(d, RgbaImage::create(0, 4), "no width", 3, 1);
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    const PixelBuffer& f = *r;
    const auto w = parse(f);
    ASSERT_EQ(w.records.size(), 3u);
    const auto& ra = w.records[0];
    // The rectangle is the position plus the size, not clipped to the canvas: 5 + 3 = 8 and -2 + 6
    // = 4.
    EXPECT_EQ(ra.top, 5);
    EXPECT_EQ(ra.left, -2);
    EXPECT_EQ(ra.bottom, 8);
    EXPECT_EQ(ra.right, 4);
    EXPECT_EQ(ra.key, "div ");
    ASSERT_EQ(ra.channels.size(), 4u);
    EXPECT_EQ(ra.channels[0].first, -1);
    EXPECT_EQ(ra.channels[1].first, 0);
    EXPECT_EQ(ra.channels[2].first, 1);
    EXPECT_EQ(ra.channels[3].first, 2);
    // An empty image has an empty rectangle and channels of just their code.
    for (int i : {1, 2}) {
        EXPECT_EQ(w.records[i].top, w.records[i].bottom);
        EXPECT_EQ(w.records[i].left, w.records[i].right);
        for (const auto& ch : w.records[i].channels) EXPECT_EQ(ch.second, 2u);
    }
    // The position survives even though the height of 4 collapses to nothing along with the
    // missing width.
    EXPECT_EQ(w.records[2].top, 1);
    EXPECT_EQ(w.records[2].left, 3);
    // Channel -1 of layer a: RLE, three rows, each the alpha row encoded.
    std::size_t p = w.channel_data;
    EXPECT_EQ(be16(f, p), 1);
    Bytes alpha_row;
    for (int x = 0; x < 6; ++x) alpha_row.push_back(x < 3 ? 255 : 90);
    Bytes enc;
    packbits_encode(alpha_row, enc);
    // The compression code and three 2-byte row lengths come first, so the first packed row is at
    // p + 8. Three of 255 and three of 90 pack into 4 bytes, and the channel is 2 + 6 + 3 × 4 = 20
    // bytes long.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(be16(f, p + 2 + 2 * row), enc.size());
    EXPECT_EQ(Bytes(f.begin() + p + 8, f.begin() + p + 8 + enc.size()), enc);
    EXPECT_EQ(ra.channels[0].second, 2 + 6 + 3 * enc.size());
    // Layer info length is a multiple of 4 and the merged image follows it.
    EXPECT_EQ(w.li_len % 4, 0u);
    // The 8 extra bytes are the layer info's own length field and the empty global mask's length.
    // Layer info starts at 42, so the latter lies at 42 + li_len.
    EXPECT_EQ(w.lm_len, w.li_len + 8);
    EXPECT_EQ(be32(f, 42 + w.li_len), 0u);
}

// Row lengths are 16-bit. The red row needs 516 literal packets, so 66000 + 516 = 66516 bytes,
// above 65535, and only that channel falls back to raw.
TEST(BuildPsd, WritesAChannelRawWhenARowOutgrowsItsLength) {
    Document d = doc_of(4, 2);
    RgbaImage img = RgbaImage::create(66000, 2);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 7), 0, 0, 255});  // red never repeats
    add(d, std::move(img), "wide");
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    const PixelBuffer& f = *r;
    const auto w = parse(f);
    const auto& ch = w.records[0].channels;
    std::size_t p = w.channel_data;
    EXPECT_EQ(be16(f, p), 1);  // alpha stays PackBits
    p += ch[0].second;
    EXPECT_EQ(be16(f, p), 0);  // red goes raw
    EXPECT_EQ(ch[1].second, 2 + 66000u * 2);
    // Raw data has no table of row lengths and follows the code directly; pixel 3 holds 3 × 7 =
    // 21.
    EXPECT_EQ(f[p + 2 + 3], 21);
    p += ch[1].second;
    EXPECT_EQ(be16(f, p), 1);  // green PackBits

    auto back = read_psd_document(f);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->layers[0].image->data, d.layers[0].image->data);
}

TEST(BuildPsd, RoundTripsThroughOurReader) {
    Document d = doc_of(16, 12);
    Layer& a = add(d, pattern(16, 12, 0), "base");
    // Reaches past the top and right edges of the canvas, so the comparison also shows that pixels
    // outside it are kept.
    Layer& b = add(d, pattern(5, 9, 40), "top", 13, -3);
    b.blend = BlendMode::Multiply;
    b.opacity = 0.5f;
    b.visible = false;
    (void)a;
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    auto back = read_psd_document(*r);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->layers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Layer& o = d.layers[i];
        const Layer& n = back->layers[i];
        EXPECT_EQ(n.name, o.name);
        EXPECT_EQ(n.x, o.x);
        EXPECT_EQ(n.y, o.y);
        EXPECT_EQ(n.visible, o.visible);
        EXPECT_EQ(n.blend, o.blend);
        EXPECT_EQ(n.image->data, o.image->data);
    }
    // Opacity is stored in 8 bits, so 0.5 returns as 128/255 and can't be compared with the
    // original value.
    EXPECT_FLOAT_EQ(back->layers[1].opacity, 128.0f / 255.0f);
}

// The merged image at the end of a file our writer made, decoded as stored.
RgbaImage stored_merged(const PixelBuffer& f, std::uint32_t w, std::uint32_t h) {
    // Skips the layer section by its stored length, which doesn't count its own 4 bytes.
    std::size_t p = 34 + 4 + be32(f, 34);
    EXPECT_EQ(be16(f, p), 1);
    std::vector<std::size_t> lengths;
    for (std::uint32_t r = 0; r < 4 * h; ++r) lengths.push_back(be16(f, p + 2 + 2 * r));
    p += 2 + 8 * h;
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t r = 0; r < 4 * h; ++r) {
        // Rows are stored channel by channel: r / h is the component and r % h the image row. With
        // h = 97, r = 100 is row 3 of green, written to every fourth byte.
        packbits_decode_strided(std::span(f).subspan(p, lengths[r]), img.row(r % h) + r / h, w, 4);
        p += lengths[r];
    }
    // The merged image must be the last thing in the file, with no bytes left over.
    EXPECT_EQ(p, f.size());
    return img;
}

// Readers take a merged image's colour as matted on white, as Photoshop
// stores it: we write it so, and our reader takes the white out again, of
// its own files as of others'.
TEST(BuildPsd, MergedImageIsMattedOnWhite) {
    Document d = doc_of(331, 97);
    RgbaImage img = fixtures::random_image(331, 97, 4);
    img.set(0, 0, {150, 255, 21, 128});
    img.set(1, 0, {10, 20, 30, 0});
    img.set(2, 0, {10, 20, 30, 255});
    // One layer with default settings covers the whole canvas, so its own pixels are the expected
    // composite. They're copied before the image is moved away.
    const RgbaImage composite = img;
    add(d, std::move(img), "translucent");
    auto r = build_psd(d);
    ASSERT_TRUE(r);
    const RgbaImage stored = stored_merged(*r, 331, 97);
    // 150 × 128/255 + 255 × 127/255 = 202.3; 21 gives 137.5.
    EXPECT_EQ(stored.get(0, 0), (Rgba8{202, 255, 138, 128}));
    EXPECT_EQ(stored.get(1, 0), (Rgba8{255, 255, 255, 0}));
    EXPECT_EQ(stored.get(2, 0), (Rgba8{10, 20, 30, 255}));

    // With no layer record left, our reader opens the merged image.
    PixelBuffer flat = *r;
    flat[42] = flat[43] = 0;
    auto back = read_psd_document(flat);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->layers.size(), 1u);
    const RgbaImage& read = *back->layers[0].image;
    // Undoing the matte works from rounded values: (202 - 127) × 255/128 = 149.4, one level below
    // the original 150, and (138 - 127) × 255/128 = 21.9 gives 22.
    EXPECT_EQ(read.get(0, 0), (Rgba8{149, 255, 22, 128}));
    EXPECT_EQ(read.get(1, 0), (Rgba8{0, 0, 0, 0}));
    std::size_t beyond = 0;
    for (std::uint32_t y = 0; y < 97; ++y) {
        for (std::uint32_t x = 0; x < 331; ++x) {
            const Rgba8 want = composite.get(x, y), got = read.get(x, y);
            ASSERT_EQ(got[3], want[3]);
            // 8 bits matted at alpha A come back within 127.5 / A levels.
            const int bound = want[3] == 255 ? 0 : static_cast<int>(0.5f + 127.5f / want[3]);
            // The stored half-level rounding error grows by 255/A, and the final rounding adds
            // another half: at alpha 128 the bound is 1, at alpha 1 it's 128. Opaque pixels must
            // match exactly, and at alpha 0 there is no colour left to compare.
            for (int k = 0; k < 3 && want[3] != 0; ++k) beyond += std::abs(int{got[k]} - int{want[k]}) > bound;
        }
    }
    EXPECT_EQ(beyond, 0u);
}

TEST(SavePsd, ReplacesTheTargetOnlyWhenTheWholeFileIsReady) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kestro_psd_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "out.psd";
    { std::ofstream(path, std::ios::binary) << "old"; }
    // A build failure writes nothing.
    EXPECT_FALSE(save_psd(doc_of(0, 0), path));
    {
        std::ifstream in(path, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(s, "old");
    }
    Document d = doc_of(5, 5);
    add(d, pattern(5, 5, 3), "x");
    ASSERT_TRUE(save_psd(d, path));
    std::ifstream in(path, std::ios::binary);
    PixelBuffer s((std::istreambuf_iterator<char>(in)), {});
    auto expected = build_psd(d);
    ASSERT_TRUE(expected);
    EXPECT_EQ(s, *expected);
    // Nothing but the target may remain, so a temporary file left beside it would fail here.
    for (const auto& e : std::filesystem::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "out.psd");

    // A path in a missing directory fails with the write context.
    const auto bad = dir / "missing" / "x.psd";
    auto st = save_psd(d, bad);
    ASSERT_FALSE(st);
    // The error names the requested path, so the caller can report which save failed.
    EXPECT_EQ(st.error().message(), "write " + bad.string());
    std::filesystem::remove_all(dir);
}
