/*
 * Builds PSD and PSB files byte by byte in memory, passes them to read_psd_document and compares
 * the document, error text or log lines with expectations worked out by hand. A test fills a
 * FileParts, taking layer bytes from records() and channel bytes from the raw, RLE and ZIP
 * helpers, and file() joins the parts and computes the lengths around them. To reach one
 * particular check in the reader, tests patch bytes or give counts and lengths that disagree with
 * the data. Where a broken channel is tolerated, a LogCapture must exist before the read to see
 * the warning.
 */
#include "core/formats/psd_read.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/formats/decode_budget.hpp"
#include "core/document.hpp"
#include "core/formats/packbits.hpp"
#include "core/log.hpp"

using namespace kestro::core;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian byte builder for hand-made files.
struct B {
    Bytes b;
    B& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The wider writers are built on the narrower ones, so the byte order is fixed here alone. No
    // mask is needed: u8 keeps the low 8 bits, so 0x1234 gives 0x12 and then 0x34.
    B& u16(unsigned v) { return u8(v >> 8).u8(v); }
    B& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    B& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    B& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    B& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    B& bytes(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    // PSB widens some length fields to 8 bytes while others stay at 4, so the caller decides for
    // each field. A value above 32 bits is cut when wide is false.
    B& len(bool wide, std::uint64_t v) { return wide ? u64(v) : u32(static_cast<std::uint32_t>(v)); }
};

// The defaults are an 8-bit RGB file with a fourth channel, 4 px wide and 3 px high. Tests
// initialise this by position, so the order of the fields matters: {1, 4, 8, 4, 1, 1} is version,
// channels, depth, mode, width, height.
struct HeaderFields {
    unsigned version = 1, channels = 4, depth = 8, mode = 3;
    std::uint32_t width = 4, height = 3;
};

// Writes the 26 bytes of the fixed header. Height goes before width in the file, the reverse of
// the order in HeaderFields.
B header(const HeaderFields& h) {
    B b;
    b.str("8BPS").u16(h.version).u32(0).u16(0).u16(h.channels).u32(h.height).u32(h.width).u16(h.depth).u16(h.mode);
    return b;
}

// Channel data, compression code first.
Bytes raw_channel(const Bytes& samples) { return B().u16(0).bytes(samples).b; }

// PackBits runs may not cross a row, so rows are encoded one by one, and the table of their
// encoded sizes has to precede the data of the first row. The plane must be a whole number of
// rows, or the last subspan would reach past its end. Passing several planes joined together gives
// the layout of a merged image, with one table for them all.
Bytes rle_channel(const Bytes& plane, std::size_t row_bytes, bool psb = false) {
    B counts, rows;
    for (std::size_t at = 0; at < plane.size(); at += row_bytes) {
        Bytes enc;
        packbits_encode(std::span(plane).subspan(at, row_bytes), enc);
        // The row counts are 4 bytes wide in PSB and 2 bytes in PSD.
        psb ? counts.u32(static_cast<std::uint32_t>(enc.size())) : counts.u16(static_cast<unsigned>(enc.size()));
        rows.bytes(enc);
    }
    return B().u16(1).bytes(counts.b).bytes(rows.b).b;
}

Bytes zlib(const Bytes& data) {
    uLongf n = compressBound(data.size());
    Bytes out(n);
    // n goes in as the capacity of the buffer and comes back as the size of the stream, which is
    // why the buffer is cut to it afterwards.
    EXPECT_EQ(compress2(out.data(), &n, data.data(), data.size(), 6), Z_OK);
    out.resize(n);
    return out;
}

// Samples are big-endian of `sample_bytes`; prediction is a delta per row.
Bytes zip_channel(const Bytes& samples, std::size_t row_bytes, bool predict, int sample_bytes = 1) {
    Bytes d = samples;
    if (predict) {
        // Prediction restarts in each row, so the first sample of a row is stored as it is.
        for (std::size_t at = 0; at < d.size(); at += row_bytes) {
            if (sample_bytes == 1) {
                // Runs from the end of the row to its start, so that the left neighbour still has
                // its original value when it is subtracted. The row 250, 5, 7 becomes 250, 11, 2,
                // because 5 - 250 wraps to 11.
                for (std::size_t i = row_bytes - 1; i > 0; --i)
                    d[at + i] = static_cast<std::uint8_t>(d[at + i] - d[at + i - 1]);
            } else {
                // Works on whole 16-bit samples, again from the right, so that a borrow passes
                // between the two bytes. 0x12FF followed by 0x1301 is stored as 0x12FF, 0x0002.
                for (std::size_t i = row_bytes - 2; i > 0; i -= 2) {
                    const unsigned cur = d[at + i] << 8 | d[at + i + 1];
                    const unsigned prev = d[at + i - 2] << 8 | d[at + i - 1];
                    const unsigned v = (cur - prev) & 0xFFFF;
                    d[at + i] = static_cast<std::uint8_t>(v >> 8);
                    d[at + i + 1] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
    // Code 3 is ZIP with prediction and code 2 is ZIP without it. The samples are compressed after
    // the deltas are taken.
    return B().u16(predict ? 3 : 2).bytes(zlib(d)).b;
}

// The length covers just the data. No padding is added, so a test that wants the next block
// aligned has to append the zero bytes itself.
Bytes block(std::string_view key, const Bytes& data, bool wide = false, std::string_view sig = "8BIM") {
    return B().str(sig).str(key).len(wide, data.size()).bytes(data).b;
}

// A count given by the caller replaces the real number of units, which makes a block that claims
// more text than it holds.
Bytes luni(const std::vector<std::uint16_t>& units, std::optional<std::uint32_t> count = std::nullopt) {
    B b;
    b.u32(count.value_or(static_cast<std::uint32_t>(units.size())));
    for (auto u : units) b.u16(u);
    return block("luni", b.b);
}

// Ids 0, 1 and 2 are the colour channels, -1 is transparency and -2 is the user mask. The channel
// length in the record is the size of data, so it includes the 2 bytes of the compression code.
struct Channel {
    int id;
    Bytes data;  // compression code first
};

// One layer record with its channels. Right and bottom are exclusive, so the defaults describe a
// 1×1 layer. Mask and blocks are raw bytes, which lets a test store malformed ones.
struct Rec {
    std::int32_t top = 0, left = 0, bottom = 1, right = 1;
    std::vector<Channel> channels;
    std::string key = "norm";
    unsigned opacity = 255, flags = 0;
    Bytes mask;  // mask data after its length
    std::string name = "layer";
    Bytes blocks;
    std::string signature = "8BIM";
};

Bytes records(const std::vector<Rec>& recs, int count, bool psb = false) {
    B b;
    // The count is given apart from the records because the file may store it as a negative
    // number, and a test may need that form. It is cut to 16 bits, so -3 is written as 0xFFFD.
    b.u16(static_cast<std::uint16_t>(count));
    for (const Rec& r : recs) {
        b.i32(r.top).i32(r.left).i32(r.bottom).i32(r.right).u16(static_cast<unsigned>(r.channels.size()));
        for (const Channel& c : r.channels) b.u16(static_cast<std::uint16_t>(c.id)).len(psb, c.data.size());
        B extra;
        // An empty mask still has its length field. The zero after it is the length of an empty
        // list of blending ranges.
        extra.u32(static_cast<std::uint32_t>(r.mask.size())).bytes(r.mask).u32(0);
        extra.u8(static_cast<unsigned>(r.name.size())).str(r.name);
        // The length byte and the name together are padded to a multiple of 4: "layer" takes 1 + 5
        // = 6 bytes and gets two zeros. Without them the reader would look for the first block at
        // the wrong place.
        for (std::size_t k = 1 + r.name.size(); k % 4 != 0; ++k) extra.u8(0);
        extra.bytes(r.blocks);
        // The extra data is assembled before this point because its size goes in front of it. The
        // zeros on either side of the flags are the clipping byte and a filler byte.
        b.str(r.signature)
            .str(r.key)
            .u8(r.opacity)
            .u8(0)
            .u8(r.flags)
            .u8(0)
            .u32(static_cast<std::uint32_t>(extra.b.size()));
        b.bytes(extra.b);
    }
    // Channel data does not sit next to its record. It follows the last record, in the same order
    // of layers and channels, and is found by adding up the lengths given in the records.
    for (const Rec& r : recs)
        for (const Channel& c : r.channels) b.bytes(c.data);
    return b.b;
}

// The pieces that file() joins. Lengths come from the sizes of the pieces unless layer_info_len
// replaces the one for the layer info, and no_layer_section leaves out everything between the
// image resources and the merged image.
struct FileParts {
    HeaderFields h;
    Bytes layer_info;  // after its length
    std::optional<std::uint64_t> layer_info_len;
    Bytes global_mask;
    Bytes extra_blocks;  // additional layer information
    Bytes merged;        // compression code and data
    bool no_layer_section = false;
};

Bytes file(const FileParts& f) {
    const bool psb = f.h.version == 2;
    B b = header(f.h);
    // The colour mode data and the image resources are both empty. Their lengths are 4 bytes in
    // PSD and in PSB.
    b.u32(0).u32(0);
    if (f.no_layer_section) {
        b.len(psb, 0);
    } else {
        // Built in a buffer of its own, since the length of the whole section comes first. The
        // section and the layer info have wide lengths in PSB, but the global mask keeps a 4-byte
        // one.
        B lm;
        lm.len(psb, f.layer_info_len.value_or(f.layer_info.size())).bytes(f.layer_info);
        lm.u32(static_cast<std::uint32_t>(f.global_mask.size())).bytes(f.global_mask).bytes(f.extra_blocks);
        b.len(psb, lm.b.size()).bytes(lm.b);
    }
    b.bytes(f.merged);
    return b.b;
}

// A raw merged image of `channels` planes, plane c filled with value 250 - c * 10.
Bytes flat_merged(const HeaderFields& h) {
    B b;
    b.u16(0);
    // At 16 bits both bytes of a sample hold the same value, so the high byte that the reader
    // keeps equals the sample of the 8-bit file, and the two can share their expected pixels.
    for (unsigned c = 0; c < h.channels; ++c)
        for (std::uint32_t i = 0; i < h.width * h.height * (h.depth / 8); ++i) b.u8(static_cast<std::uint8_t>(250 - c * 10));
    return b.b;
}

// Left comes before top in the arguments, followed by width and height, although the record stores
// top first. The four raw channels are in the order red, green, blue, alpha.
Rec solid(std::string name, std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h, Bytes rgba) {
    Rec r;
    r.name = std::move(name);
    r.left = left;
    r.top = top;
    r.right = left + w;
    r.bottom = top + h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const int ids[4] = {0, 1, 2, -1};
    for (int c = 0; c < 4; ++c) r.channels.push_back({ids[c], raw_channel(Bytes(n, rgba[c]))});
    return r;
}

// Captures what the reader logs.
struct LogCapture {
    // The sink keeps a reference to this stream, so the stream is declared first: it is then built
    // before the sink and destroyed after it.
    std::ostringstream out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    std::shared_ptr<spdlog::logger> log = logger("kestro_core::psd_import");
    LogCapture() {
        // The level comes first on a line, which is why the tests look for "warning psd: ...".
        sink->set_pattern("%l %v");
        log->sinks().push_back(sink);
    }
    // Removes the last sink, which is this one as long as nothing else adds a sink during its
    // lifetime. Two captures must therefore end in the reverse order of their creation.
    ~LogCapture() { log->sinks().pop_back(); }
    std::string text() {
        log->flush();
        return out.str();
    }
};

Result<Document> read(const Bytes& b) { return read_psd_document(b); }

// A read that succeeds gives a fixed text, so a missing error shows up as an ordinary mismatch of
// strings.
std::string error_of(const Bytes& b) {
    auto r = read(b);
    return r ? std::string("(no error)") : r.error().display();
}

// The coordinates are relative to the layer's own image. Its position on the canvas is not taken
// off.
Rgba8 px(const Layer& l, std::uint32_t x, std::uint32_t y) { return l.image->get(x, y); }

}  // namespace

TEST(PsdReadHeader, RefusesBadHeadersWithTheirMessages) {
    // Just the header is changed. The merged image keeps the size of the default header, so the
    // expected message has to come from the header check and not from missing pixels.
    auto with = [](auto change) {
        HeaderFields h;
        change(h);
        FileParts f;
        f.h = h;
        f.no_layer_section = true;
        f.merged = flat_merged(HeaderFields{});
        return file(f);
    };
    Bytes bad_sig = with([](HeaderFields&) {});
    bad_sig[3] = 'X';
    // One byte short of the 26-byte header, so the colour mode is cut in half.
    Bytes short_header = header(HeaderFields{}).b;
    short_header.pop_back();
    struct Case {
        Bytes data;
        std::string error;
    };
    // The numeric cases sit just outside a limit: 30001 px for version 1, 300001 px for version 2,
    // and 0 and 57 channels. The last four have a good header and end later: right after it,
    // inside colour mode data that claims 10 bytes where 4 follow, in the middle of the layer
    // section length, and before the compression code of the merged image.
    const Case cases[] = {
        {Bytes{'8', 'B', 'P'}, "unexpected end of PSD data"},
        {bad_sig, "not a PSD file"},
        {Bytes{'8', 'B', 'P', 'S', 0}, "unexpected end of PSD data"},
        {with([](HeaderFields& h) { h.version = 3; }), "unsupported PSD version 3"},
        {B().str("8BPS").u16(1).u32(0).b, "unexpected end of PSD data"},
        {short_header, "unexpected end of PSD data"},
        {with([](HeaderFields& h) { h.width = 30001, h.height = 1; }), "invalid PSD dimensions 30001×1"},
        {with([](HeaderFields& h) { h.height = 0; }), "invalid PSD dimensions 4×0"},
        {with([](HeaderFields& h) { h.version = 2, h.width = 300001; }), "invalid PSD dimensions 300001×3"},
        {with([](HeaderFields& h) { h.channels = 0; }), "invalid PSD channel count 0"},
        {with([](HeaderFields& h) { h.channels = 57; }), "invalid PSD channel count 57"},
        {with([](HeaderFields& h) { h.depth = 32; }), "32-bit PSD files are not supported (only 8/16-bit)"},
        {with([](HeaderFields& h) { h.depth = 1; }), "1-bit PSD files are not supported (only 8/16-bit)"},
        {with([](HeaderFields& h) { h.mode = 0; }), "bitmap PSD files are not supported"},
        {with([](HeaderFields& h) { h.mode = 2; }), "indexed-color PSD files are not supported"},
        {with([](HeaderFields& h) { h.mode = 9; }), "Lab PSD files are not supported"},
        {with([](HeaderFields& h) { h.mode = 8; }),
         "only RGB, CMYK and grayscale PSD files are supported (color mode 8)"},
        {header(HeaderFields{}).b, "unexpected end of PSD data"},
        {B(header(HeaderFields{})).u32(10).u32(0).b, "unexpected end of PSD data"},
        {B(header(HeaderFields{})).u32(0).u32(0).u16(0).b, "unexpected end of PSD data"},
        {B(header(HeaderFields{})).u32(0).u32(0).u32(0).b, "unexpected end of PSD data"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.data), c.error);
}

TEST(PsdReadHeader, DimensionLimitsDependOnTheVersion) {
    // Both pass the dimension check; their merged images are then held to
    // the decoding limit before any data is read.
    auto big = [](unsigned version, std::uint32_t side) {
        FileParts f;
        f.h.version = version;
        f.h.width = f.h.height = side;
        f.no_layer_section = true;
        // The compression code is there but no pixels follow it, so a file that passes the limit
        // check fails on missing data instead.
        f.merged = B().u16(0).b;
        return error_of(file(f));
    };
    // The limit is that of a layer: what the machine opens.
    const std::string limit = format_byte_size(layer_decode_limit_bytes());
    // 30000 × 30000 px at 4 bytes each are 3.6 billion bytes, which some machines allow and others
    // do not. The expected message is chosen by the same limit that the reader uses.
    const bool fits = std::uint64_t{30000} * 30000 * 4 <= layer_decode_limit_bytes();
    EXPECT_EQ(big(1, 30000), fits ? "unexpected end of PSD data"
                                  : "image of 30000×30000 px exceeds the decoding limit of " + limit);
    EXPECT_EQ(big(2, 300000), "image of 300000×300000 px exceeds the decoding limit of " + limit);
}

TEST(PsdReadMerged, FlatFilesOpenAsOneBackgroundLayer) {
    struct Case {
        HeaderFields h;
        Rgba8 expected;
    };
    const Case cases[] = {
        // RGB with 5 channels: channel 3 is alpha, 4 ignored; the colour
        // un-matted from white: (250 - 35) × 255 / 220 = 249.2, ...
        {{1, 5, 8, 3}, {249, 238, 226, 220}},
        {{1, 3, 8, 3}, {250, 240, 230, 255}},  // RGB without alpha
        {{1, 1, 8, 1}, {250, 250, 250, 255}},  // grayscale, one channel: opaque
        {{1, 2, 8, 1}, {250, 250, 250, 240}},  // grayscale with alpha: (250 - 15) × 255 / 240 = 249.7
        {{1, 4, 8, 4}, {216, 207, 198, 255}},  // CMYK: (250×220+127)/255, (240×220+127)/255, ...
        {{1, 5, 16, 3}, {249, 238, 226, 220}}, // 16-bit: high bytes
        {{2, 4, 8, 3}, {249, 238, 226, 220}},  // PSB
    };
    // With alpha 220 the white matte adds 255 - 220 = 35 to each colour, which is taken off before
    // scaling back up. CMYK has no alpha here, and its fourth plane, 220, scales the other three.
    for (const Case& c : cases) {
        FileParts f;
        f.h = c.h;
        f.no_layer_section = true;
        f.merged = flat_merged(c.h);
        auto r = read(file(f));
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->layers.size(), 1u);
        const Layer& l = r->layers[0];
        EXPECT_EQ(l.name, "Background");
        // Ids start at 1 and next_id is the first unused one, whereas active is an index into
        // layers and starts at 0.
        EXPECT_EQ(l.id, 1u);
        EXPECT_EQ(r->next_id, 2u);
        EXPECT_EQ(r->active, 0u);
        EXPECT_EQ(r->width, 4u);
        EXPECT_EQ(l.width(), 4u);
        EXPECT_EQ(l.height(), 3u);
        EXPECT_EQ(px(l, 3, 2), c.expected) << c.h.channels << " channels, mode " << c.h.mode;
    }
}

TEST(PsdReadMerged, CmykIsMultipliedAsStored) {
    FileParts f;
    f.h = {1, 4, 8, 4, 1, 1};
    f.no_layer_section = true;
    // One byte for each of the four planes of a 1×1 image. CMYK samples are stored inverted, with
    // 255 meaning no ink, so cyan times black gives red directly without subtracting from 255
    // first.
    f.merged = B().u16(0).u8(200).u8(100).u8(0).u8(128).b;
    auto r = read(file(f));
    ASSERT_TRUE(r);
    // (200×128+127)/255 = 100, (100×128+127)/255 = 50, 0
    EXPECT_EQ(px(r->layers[0], 0, 0), (Rgba8{100, 50, 0, 255}));
}

TEST(PsdReadMerged, ChannelDataErrorsEndTheReader) {
    const HeaderFields h{1, 3, 8, 3, 4, 3};
    auto with_merged = [&](Bytes merged) {
        FileParts f;
        f.h = h;
        f.no_layer_section = true;
        f.merged = std::move(merged);
        return error_of(file(f));
    };
    // The merged image is 4 × 3 px with 3 channels, which makes 36 bytes. The cases below supply
    // one byte less, one byte more or a damaged stream.
    Bytes plane(4 * 3 * 3, 7);
    Bytes stream = zlib(plane);
    // Flipping the last byte damages the checksum and leaves the compressed data whole, so the
    // decoder gets through the pixels before it fails.
    Bytes broken = stream;
    broken[broken.size() - 1] ^= 0xFF;  // Adler-32
    // A valid two-byte zlib header, then bits that name a reserved block type, so decoding fails
    // at the first block.
    Bytes garbage{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes longer(plane.size() + 1, 7);
    EXPECT_EQ(with_merged(B().u16(7).b), "unknown channel compression 7");
    EXPECT_EQ(with_merged(B().b), "unexpected end of PSD data");
    // 35 of the 36 raw bytes, and below it 17 of the 18 bytes that a table of 3 × 3 two-byte row
    // counts needs.
    EXPECT_EQ(with_merged(B().u16(0).bytes(Bytes(35, 1)).b), "unexpected end of PSD data");
    EXPECT_EQ(with_merged(B().u16(1).bytes(Bytes(17, 0)).b), "unexpected end of PSD data");  // row table
    {
        // 3 × 64 bytes need at least 3 bytes of RLE data.
        FileParts f;
        f.h = {1, 3, 8, 3, 64, 1};
        f.no_layer_section = true;
        // A PackBits run turns 2 bytes into at most 128, so 192 bytes of pixels need at least 192
        // / 64 = 3 bytes. The counts here add up to 2.
        f.merged = B().u16(1).u16(1).u16(1).u16(0).u8(129).u8(0).b;
        EXPECT_EQ(error_of(file(f)), "RLE data too short");
        // Three bytes meet the bound. The rows themselves are still incomplete, since 129 starts a
        // run whose value is missing, and that is accepted.
        f.merged = B().u16(1).u16(1).u16(1).u16(1).u8(129).u8(0).u8(0).b;
        EXPECT_TRUE(read(file(f)));
    }
    {
        // The counts add up to 18, enough for 36 bytes of pixels, so the bound on RLE data is met
        // and the missing last byte is what has to be noticed.
        B rle;  // nine rows claiming 2 bytes each, only 17 present
        rle.u16(1);
        for (int i = 0; i < 9; ++i) rle.u16(2);
        rle.bytes(Bytes(17, 0));
        EXPECT_EQ(with_merged(rle.b), "unexpected end of PSD data");
    }
    // Cutting 6 bytes removes the 4-byte checksum and the end of the compressed data, so the
    // decoder runs out of input. The empty stream in the last case ends the same way.
    EXPECT_EQ(with_merged(B().u16(2).bytes(Bytes(stream.begin(), stream.end() - 6)).b),
              "bad ZIP channel data: FailedCannotMakeProgress");
    EXPECT_EQ(with_merged(B().u16(2).bytes(broken).b), "bad ZIP channel data: Adler32Mismatch");
    EXPECT_EQ(with_merged(B().u16(2).bytes(garbage).b), "bad ZIP channel data: Failed");
    // One byte more than the image holds is an error, not something to ignore. A stream that ends
    // properly after too few bytes has its own message in the next case.
    EXPECT_EQ(with_merged(B().u16(2).bytes(zlib(longer)).b), "bad ZIP channel data: HasMoreOutput");
    EXPECT_EQ(with_merged(B().u16(2).bytes(zlib(Bytes(10, 1))).b), "ZIP channel data too short");
    EXPECT_EQ(with_merged(B().u16(2).b), "bad ZIP channel data: FailedCannotMakeProgress");
}

TEST(PsdReadMerged, RleRowsDecodeLenientlyAndPsbUsesWideCounts) {
    // Rows that disagree with their counts are not errors: what a row does not
    // fill stays 0.
    FileParts f;
    f.h = {1, 3, 8, 3, 4, 1};
    f.no_layer_section = true;
    // The counts are 2, 3 and 1. Red is 253, 9, a run of 257 - 253 = 4 nines. Green is 1, 5, 6,
    // two literal bytes that leave the last two pixels at 0. Blue is 128, which does nothing, so
    // its whole row stays 0.
    f.merged = B().u16(1).u16(2).u16(3).u16(1).u8(253).u8(9).u8(1).u8(5).u8(6).u8(128).b;
    auto r = read(file(f));
    ASSERT_TRUE(r) << r.error().display();
    const Layer& l = r->layers[0];
    EXPECT_EQ(px(l, 0, 0), (Rgba8{9, 5, 0, 255}));
    EXPECT_EQ(px(l, 1, 0), (Rgba8{9, 6, 0, 255}));
    EXPECT_EQ(px(l, 3, 0), (Rgba8{9, 0, 0, 255}));

    FileParts p;
    p.h = {2, 3, 8, 3, 4, 3};
    p.no_layer_section = true;
    Bytes plane;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 12; ++i) plane.push_back(static_cast<std::uint8_t>(c * 50 + i));
    // The three planes are encoded as one, which puts all nine row counts, 4 bytes wide here,
    // ahead of the first row. Pixel (3, 2) is sample 2 × 4 + 3 = 11 of its plane, hence 11, 61 and
    // 111.
    p.merged = rle_channel(plane, 4, true);
    auto rp = read(file(p));
    ASSERT_TRUE(rp) << rp.error().display();
    EXPECT_EQ(px(rp->layers[0], 3, 2), (Rgba8{11, 61, 111, 255}));
}

TEST(PsdReadLayers, ReadsRecordsInOrderWithTheirProperties) {
    Rec a = solid("bottom", 1, 2, 2, 1, {10, 20, 30, 255});
    a.key = "mul ";
    a.opacity = 128;
    Rec b = solid("hidden", -1, 0, 3, 2, {1, 2, 3, 4});
    b.flags = 2 | 1 | 8;  // only bit 1 means hidden
    // A blend key with no mode of its own in the document has to become Normal and must not fail
    // the file.
    b.key = "hue ";
    Rec c = solid("top", 0, 0, 1, 1, {5, 5, 5, 5});
    c.key = "lddg";
    FileParts f;
    // A negative count is a valid way to store the number of layers: its sign concerns the alpha
    // of the merged image, and three records are still read.
    f.layer_info = records({a, b, c}, static_cast<std::uint16_t>(-3));
    f.merged = flat_merged(f.h);
    auto r = read(file(f));
    ASSERT_TRUE(r) << r.error().display();
    const Document& d = *r;
    ASSERT_EQ(d.layers.size(), 3u);
    EXPECT_EQ(d.width, 4u);
    EXPECT_EQ(d.height, 3u);
    EXPECT_TRUE(d.groups.empty());
    // The topmost layer becomes the active one. Records run from bottom to top, so it has the last
    // index.
    EXPECT_EQ(d.active, 2u);
    EXPECT_EQ(d.next_id, 4u);
    EXPECT_FALSE(d.selected_group);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.layers[i].id, i + 1);
        EXPECT_FALSE(d.layers[i].group);
        EXPECT_TRUE(d.layers[i].kind.is_raster());
        EXPECT_EQ(d.layers[i].revision, 0u);
    }
    EXPECT_EQ(d.layers[0].name, "bottom");
    EXPECT_EQ(d.layers[0].blend, BlendMode::Multiply);
    EXPECT_FLOAT_EQ(d.layers[0].opacity, 128.0f / 255.0f);
    EXPECT_EQ(d.layers[0].x, 1);
    EXPECT_EQ(d.layers[0].y, 2);
    EXPECT_EQ(px(d.layers[0], 1, 0), (Rgba8{10, 20, 30, 255}));
    EXPECT_TRUE(d.layers[0].visible);
    EXPECT_FALSE(d.layers[1].visible);
    EXPECT_EQ(d.layers[1].blend, BlendMode::Normal);
    // A layer that starts left of the canvas keeps its negative position and its full width. It is
    // not cropped to the canvas.
    EXPECT_EQ(d.layers[1].x, -1);
    EXPECT_EQ(d.layers[1].width(), 3u);
    EXPECT_EQ(d.layers[1].height(), 2u);
    EXPECT_EQ(px(d.layers[1], 2, 1), (Rgba8{1, 2, 3, 4}));
    EXPECT_EQ(d.layers[2].blend, BlendMode::Add);
}

TEST(PsdReadLayers, GroupsFoldIntoTheirMembers) {
    // Records run bottom to top: a bounding divider (type 3), the members,
    // then the folder record that holds the group's visibility and opacity.
    auto divider = [] {
        // Has no area and no channels, and is recognised by the type in its block. Dividers use
        // the key lsct here and folders use lsdk, so both keys are covered.
        Rec r;
        r.name = "</Layer group>";
        r.blocks = block("lsct", B().u32(3).b);
        r.top = r.left = r.bottom = r.right = 0;
        return r;
    };
    auto folder = [](std::string name, unsigned type, unsigned opacity, bool hidden) {
        Rec r = solid(std::move(name), 0, 0, 2, 2, {1, 1, 1, 255});  // a marker with pixels still gives no layer
        r.key = "pass";
        r.opacity = opacity;
        r.flags = hidden ? 2 : 0;
        r.blocks = block("lsdk", B().u32(type).b);
        return r;
    };
    Rec base = solid("base", 0, 0, 1, 1, {9, 9, 9, 255});
    Rec in_hidden = solid("in hidden", 0, 0, 1, 1, {8, 8, 8, 255});
    Rec in_half = solid("in half", 0, 0, 1, 1, {7, 7, 7, 255});
    in_half.opacity = 204;
    Rec nested = solid("nested", 0, 0, 1, 1, {6, 6, 6, 255});
    Rec not_marker = solid("type 0", 0, 0, 1, 1, {2, 2, 2, 255});
    // Type 0 marks an ordinary layer, so the block alone must not turn the record into a group
    // marker.
    not_marker.blocks = block("lsct", B().u32(0).b);
    Rec short_block = solid("short lsct", 0, 0, 1, 1, {3, 3, 3, 255});
    // Two bytes cannot hold the 4-byte type, so the block has to be ignored and the layer kept.
    short_block.blocks = block("lsct", B().u16(1).b);
    FileParts f;
    // From bottom to top: base, a hidden group with one member, then the group "half" that holds
    // "in half" and the group "inner", then two plain layers. A group's settings come after its
    // members, so the reader has to bring them back to records that lie earlier in the file.
    f.layer_info = records({base, divider(), in_hidden, folder("hidden", 1, 255, true), divider(), in_half, divider(),
                            nested, folder("inner", 2, 51, false), folder("half", 1, 128, false), not_marker,
                            short_block},
                           12);
    f.merged = flat_merged(f.h);
    auto r = read(file(f));
    ASSERT_TRUE(r) << r.error().display();
    struct Expect {
        std::string name;
        bool visible;
        float opacity;
    };
    // Opacities multiply through each enclosing group. "nested" gets 51 / 255 from "inner" and 128
    // / 255 from "half", about 0.2 × 0.502 = 0.1. "in half" gets 204 / 255 × 128 / 255, about 0.4.
    // Hiding a group clears the visibility of its member and leaves the opacity at 1.
    const Expect expected[] = {
        {"base", true, 1.0f},
        {"in hidden", false, 1.0f},
        {"in half", true, 204.0f / 255.0f * (128.0f / 255.0f)},
        {"nested", true, 128.0f / 255.0f * (51.0f / 255.0f)},
        {"type 0", true, 1.0f},
        {"short lsct", true, 1.0f},
    };
    ASSERT_EQ(r->layers.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(r->layers[i].name, expected[i].name);
        EXPECT_EQ(r->layers[i].visible, expected[i].visible) << expected[i].name;
        EXPECT_FLOAT_EQ(r->layers[i].opacity, expected[i].opacity) << expected[i].name;
        EXPECT_FALSE(r->layers[i].group);
    }
    EXPECT_TRUE(r->groups.empty());
}

TEST(PsdReadLayers, RecordsWithoutPixelsAreNoLayers) {
    // As fill and adjustment layers are stored: no area, and channels of
    // just their compression code.
    Rec backwards = solid("backwards", 3, 4, 1, 1, {4, 4, 4, 255});
    // Left is 3, so the width is -8. This is treated as no area and not as an error, and the
    // channels still hold their samples.
    backwards.right = -5;
    Rec none;
    none.name = "none";
    none.top = none.bottom = 7;
    none.left = none.right = -2;
    none.channels = {{0, B().u16(1).b}, {-1, B().u16(1).b}};
    Rec pixels = solid("pixels", 1, 2, 1, 1, {1, 2, 3, 4});
    FileParts f;
    // The layer with pixels comes last, so the channel data of the two records before it has to be
    // stepped over by the lengths they give, or its samples would be read from the wrong place.
    f.layer_info = records({backwards, none, pixels}, 3);
    f.merged = flat_merged(f.h);
    auto r = read(file(f));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->layers.size(), 1u);
    EXPECT_EQ(r->layers[0].name, "pixels");
    // Ids are given to the layers that are kept, so skipped records leave no gap.
    EXPECT_EQ(r->layers[0].id, 1u);
    EXPECT_EQ(r->layers[0].x, 1);
    EXPECT_EQ(px(r->layers[0], 0, 0), (Rgba8{1, 2, 3, 4}));
    EXPECT_EQ(r->next_id, 2u);

    // With no layer left the merged image is the picture, at every depth.
    for (unsigned depth : {8u, 16u}) {
        FileParts g;
        g.h.depth = depth;
        g.layer_info = records({backwards, none}, 2);
        g.merged = flat_merged(g.h);
        auto d = read(file(g));
        ASSERT_TRUE(d) << d.error().display();
        ASSERT_EQ(d->layers.size(), 1u) << depth;
        EXPECT_EQ(d->layers[0].name, "Background");
        EXPECT_EQ(px(d->layers[0], 3, 2), (Rgba8{249, 238, 226, 220})) << depth;
    }
}

TEST(PsdReadLayers, UnicodeNamesFromLuni) {
    struct Case {
        Bytes blocks;
        std::string pascal;
        std::string expected;
    };
    // Trailing zero units are dropped, and a name with nothing left gives way to the Pascal name.
    // A surrogate pair joins into one character, while the lone 0xD800 becomes U+FFFD. The later
    // cases put another block first, with its data padded to 2 bytes, to 4 bytes or not at all,
    // and luni must be found in each of them. An unknown signature ends the search, so the Pascal
    // name stays.
    const Case cases[] = {
        {luni({0x00C9, 't', 0xE9, 0, 0}), "Ete", "\xC3\x89t\xC3\xA9"},
        {luni({}), "kept", "kept"},
        {luni({0, 0}), "zeros", "zeros"},
        {luni({0xD83D, 0xDE00, 0xD800, 'x'}), "e", "\xF0\x9F\x98\x80\xEF\xBF\xBDx"},
        {luni({'a', 'b', 'c'}, 1000), "clipped", "abc"},        // count beyond the block
        {block("luni", B().u32(1).u8('q').b), "tiny", "tiny"},  // under 6 bytes
        {B().bytes(block("abc ", Bytes(3, 0))).u8(0).bytes(luni({'p'})).b, "padded", "p"},
        {B().bytes(block("abc ", Bytes(3, 0))).bytes(luni({'u'})).b, "unpadded", "u"},
        {B().bytes(block("abcd", Bytes(2, 0))).u16(0).bytes(luni({'4'})).b, "quad", "4"},
        {B().bytes(block("abcd", Bytes(1, 0), false, "8B64")).u8(0).bytes(luni({'6'})).b, "8b64", "6"},
        {B().bytes(block("abcd", Bytes(1, 0), false, "XXXX")).bytes(luni({'n'})).b, "bad sig", "bad sig"},
    };
    for (const Case& c : cases) {
        Rec rec = solid(c.pascal, 0, 0, 1, 1, {1, 1, 1, 255});
        rec.blocks = c.blocks;
        FileParts f;
        f.layer_info = records({rec}, 1);
        f.merged = flat_merged(f.h);
        auto r = read(file(f));
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->layers.size(), 1u);
        EXPECT_EQ(r->layers[0].name, c.expected) << c.pascal;
    }
    // Pascal names that are not UTF-8 are repaired.
    Rec rec = solid("a\xFF\xC3", 0, 0, 1, 1, {1, 1, 1, 255});
    FileParts f;
    f.layer_info = records({rec}, 1);
    f.merged = flat_merged(f.h);
    auto r = read(file(f));
    ASSERT_TRUE(r);
    // 0xFF does not occur in UTF-8 and 0xC3 lacks its second byte, so each of them becomes one
    // U+FFFD, written EF BF BD.
    EXPECT_EQ(r->layers[0].name, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PsdReadLayers, UserMaskScalesTransparency) {
    // Layer 4×1 at (0,0), alpha 200; mask 2×1 at (1,0) with values 0 and 128.
    auto masked = [](unsigned default_color, unsigned flags, std::int32_t mask_right = 3) {
        Rec r = solid("m", 0, 0, 4, 1, {50, 60, 70, 200});
        // Top, left, bottom and right of the mask, the colour that applies outside it, its flags
        // and 2 bytes of padding, which makes 20 bytes. The mask channel below keeps its two
        // samples even when mask_right leaves the rectangle without an area.
        r.mask = B().i32(0).i32(1).i32(1).i32(mask_right).u8(default_color).u8(flags).u16(0).b;
        r.channels.push_back({-2, raw_channel({0, 128})});
        FileParts f;
        f.layer_info = records({r}, 1);
        f.merged = flat_merged(f.h);
        auto d = read(file(f));
        EXPECT_TRUE(d) << d.error().display();
        std::vector<unsigned> alpha;
        for (std::uint32_t x = 0; x < 4; ++x) alpha.push_back(d->layers[0].image->get(x, 0)[3]);
        EXPECT_EQ(px(d->layers[0], 1, 0)[0], 50);  // colours untouched
        return alpha;
    };
    // Pixels 0 and 3 lie outside the mask and take the default colour, 0 here. Pixel 1 is
    // multiplied by 0 and pixel 2 by 128. With a default of 255 in the next case the outer pixels
    // keep their 200.
    EXPECT_EQ(masked(0, 0), (std::vector<unsigned>{0, 0, 100, 0}));  // 200 × 128 / 255 = 100
    EXPECT_EQ(masked(255, 0), (std::vector<unsigned>{200, 0, 100, 200}));
    EXPECT_EQ(masked(0, 2), (std::vector<unsigned>{200, 200, 200, 200}));     // disabled
    // Left is 1, so a right edge of 0 gives width -1 and a right edge of 1 gives width 0. The
    // default colour is 0 in both cases, and applying it would have cleared the whole layer.
    EXPECT_EQ(masked(0, 0, 0), (std::vector<unsigned>{200, 200, 200, 200}));  // negative width: no mask
    EXPECT_EQ(masked(0, 0, 1), (std::vector<unsigned>{200, 200, 200, 200}));  // empty: not applied
}

TEST(PsdReadLayers, CorruptChannelsAreLoggedAndLeftOut) {
    LogCapture cap;
    Rec bad_alpha = solid("bad alpha", 0, 0, 2, 1, {1, 2, 3, 4});
    bad_alpha.channels[3] = {-1, B().u16(2).u8(0x78).u8(0x9C).u32(0xFFFFFFFF).b};
    Rec short_rle = solid("short rle", 0, 0, 200, 1, {7, 7, 7, 7});
    // Two bytes of PackBits expand to 128 at most, so they cannot fill a row of 200 and the
    // channel is refused as a whole.
    short_rle.channels[0] = {0, B().u16(1).u16(2).u8(129).u8(9).b};  // 2 bytes for a 200-byte row
    Rec none = solid("nothing", 0, 0, 1, 1, {0, 0, 0, 0});
    // With an unknown compression in all four channels nothing can be read, so this layer is
    // dropped while the file still opens.
    for (auto& c : none.channels) c.data = B().u16(9).b;
    Rec tiny = solid("tiny channels", 0, 0, 1, 1, {0, 0, 0, 0});
    // Red has half a compression code and alpha has nothing. Channel 5 is not part of the picture,
    // but it is readable, and that is enough to keep the layer.
    tiny.channels = {{0, B().u8(0).b}, {-1, {}}, {5, raw_channel({1})}};
    Rec bad_mask = solid("bad mask", 0, 0, 1, 1, {1, 1, 1, 255});
    bad_mask.mask = B().i32(0).i32(0).i32(1).i32(1).u8(0).u8(0).u16(0).b;
    // The mask covers one pixel and its channel has no sample. The layer then keeps its own alpha,
    // even though the mask's default colour is 0.
    bad_mask.channels.push_back({-2, B().u16(0).b});
    FileParts f;
    f.layer_info = records({bad_alpha, short_rle, none, tiny, bad_mask}, 5);
    f.merged = flat_merged(f.h);
    auto r = read(file(f));
    ASSERT_TRUE(r) << r.error().display();
    // "nothing" is the record left out, so the layers after it move down by one index.
    ASSERT_EQ(r->layers.size(), 4u);
    EXPECT_EQ(px(r->layers[0], 1, 0), (Rgba8{1, 2, 3, 255}));  // opaque without its alpha
    EXPECT_EQ(px(r->layers[1], 199, 0), (Rgba8{0, 7, 7, 7}));  // red missing counts as 0
    EXPECT_EQ(r->layers[2].name, "tiny channels");             // channel 5 was decoded
    EXPECT_EQ(px(r->layers[2], 0, 0), (Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(px(r->layers[3], 0, 0), (Rgba8{1, 1, 1, 255}));  // mask not applied
    const std::string log = cap.text();
    EXPECT_NE(log.find("warning psd: layer 'bad alpha' channel -1: bad ZIP channel data: "), std::string::npos) << log;
    EXPECT_NE(log.find("warning psd: layer 'short rle' channel 0: RLE data too short"), std::string::npos) << log;
    EXPECT_NE(log.find("warning psd: layer 'nothing' channel 2: unknown channel compression 9"), std::string::npos);
    EXPECT_NE(log.find("warning psd: layer 'nothing' has no readable channels; skipped"), std::string::npos);
    EXPECT_NE(log.find("warning psd: layer 'bad mask' mask: unexpected end of PSD data"), std::string::npos);
    // Warnings come in file order.
    EXPECT_LT(log.find("'bad alpha'"), log.find("'short rle'"));
    EXPECT_LT(log.find("'short rle'"), log.find("'nothing'"));
}

TEST(PsdReadLayers, SixteenBitChannelsKeepTheHighByte) {
    // Samples 0x12FF, 0x1301: un-predicting byte by byte would give 0x13 0x00
    // for the second, as 16-bit values 0x1301.
    const Bytes samples{0x12, 0xFF, 0x13, 0x01};
    Rec r;
    r.right = 2;
    r.name = "deep";
    // One channel for each way of storing samples. The predicted delta is 0x0002, and adding it to
    // 0x12FF must carry into the high byte to reach 0x13. A row is 4 bytes long, two samples of 2
    // bytes.
    r.channels = {{0, zip_channel(samples, 4, true, 2)},
                  {1, zip_channel(samples, 4, false)},
                  {2, rle_channel({0xAB, 0x00, 0xCD, 0x00}, 4)},
                  {-1, raw_channel({0xFF, 0x00, 0x80, 0xFF})}};
    FileParts f;
    f.h.depth = 16;
    f.layer_info = records({r}, 1);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d) << d.error().display();
    // The low byte is dropped without rounding: 0x12FF gives 0x12, where rounding to 8 bits would
    // give 0x13.
    EXPECT_EQ(px(d->layers[0], 0, 0), (Rgba8{0x12, 0x12, 0xAB, 0xFF}));
    EXPECT_EQ(px(d->layers[0], 1, 0), (Rgba8{0x13, 0x13, 0xCD, 0x80}));

    // 8-bit prediction adds byte by byte, modulo 256.
    Rec e = solid("pred8", 0, 0, 3, 1, {0, 0, 0, 255});
    e.channels[0] = {0, zip_channel({250, 5, 7}, 3, true)};
    FileParts f8;
    f8.layer_info = records({e}, 1);
    f8.merged = flat_merged(f8.h);
    auto d8 = read(file(f8));
    ASSERT_TRUE(d8);
    // Stored as 250, 11, 2: 250 + 11 = 261 wraps to 5, and 5 + 2 gives 7.
    EXPECT_EQ(px(d8->layers[0], 1, 0)[0], 5);
    EXPECT_EQ(px(d8->layers[0], 2, 0)[0], 7);
}

TEST(PsdReadLayers, LayersInAnAdditionalBlock) {
    struct Case {
        unsigned version, depth;
        std::string key;
    };
    for (const Case& c : {Case{1, 16, "Lr16"}, Case{1, 8, "Layr"}, Case{2, 16, "Lr16"}}) {
        const bool psb = c.version == 2;
        Rec r;
        r.right = 1;
        r.name = "in block";
        const Bytes one = c.depth == 16 ? Bytes{0x40, 0x11} : Bytes{0x40};
        // Green and blue are left out, so they count as 0 in the expected pixel.
        r.channels = {{0, raw_channel(one)}, {-1, raw_channel(one)}};
        FileParts f;
        f.h.version = c.version;
        f.h.depth = c.depth;
        f.layer_info = {};
        // In PSB the block with the layers has an 8-byte length while "abcd" before it keeps a
        // 4-byte one. A reader that took the wrong width for the first block would not find the
        // second.
        f.extra_blocks = B().bytes(block("abcd", Bytes(2, 0), false)).bytes(block(c.key, records({r}, 1, psb), psb)).b;
        f.merged = flat_merged(f.h);
        auto d = read(file(f));
        ASSERT_TRUE(d) << d.error().display();
        ASSERT_EQ(d->layers.size(), 1u) << c.key;
        EXPECT_EQ(d->layers[0].name, "in block");
        EXPECT_EQ(px(d->layers[0], 0, 0), (Rgba8{0x40, 0, 0, 0x40}));
    }
    // A block without layers falls back to the merged image.
    FileParts f;
    f.extra_blocks = block("Layr", B().u16(0).b);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->layers[0].name, "Background");
}

TEST(PsdReadLayers, PsbRecordsUseWideLengths) {
    Rec r = solid("", 0, 0, 2, 2, {0, 0, 0, 0});
    r.name = "wide";
    const Bytes plane{1, 2, 3, 4};
    // RLE with 4-byte row counts, raw, and ZIP with prediction, all from the same plane, so the
    // last pixel must be 4 in each colour. Alpha is absent and counts as 255.
    r.channels = {{0, rle_channel(plane, 2, true)}, {1, raw_channel(plane)}, {2, zip_channel(plane, 2, true)}};
    FileParts f;
    f.h.version = 2;
    f.layer_info = records({r}, 1, true);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(px(d->layers[0], 1, 1), (Rgba8{4, 4, 4, 255}));
}

TEST(PsdReadLayers, NoReadableLayerFallsBackToTheMergedImage) {
    Rec r = solid("empty", 0, 0, 1, 1, {0, 0, 0, 0});
    for (auto& c : r.channels) c.data = B().u16(1).b;  // row table missing
    FileParts f;
    f.layer_info = records({r}, 1);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->layers.size(), 1u);
    EXPECT_EQ(d->layers[0].name, "Background");
    // Layer info length reaching past the file is clamped.
    FileParts g;
    g.layer_info = B().u16(0).b;
    // The layer info claims 2^30 bytes and holds just a layer count of 0. No merged image is
    // supplied either.
    g.layer_info_len = 1u << 30;
    auto e = read(file(g));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "unexpected end of PSD data");  // merged image is gone
}

TEST(PsdReadLayers, FramingErrorsEndTheReader) {
    // The patch runs on the finished layer info, before file() puts the lengths around it, so a
    // test can damage a field inside while the outer lengths stay right.
    auto err = [](std::vector<Rec> recs, std::function<void(Bytes&)> patch = nullptr) {
        FileParts f;
        f.layer_info = records(recs, static_cast<int>(recs.size()));
        if (patch) patch(f.layer_info);
        f.merged = flat_merged(f.h);
        return error_of(file(f));
    };
    Rec wide = solid("wide", 0, 0, 1, 1, {0, 0, 0, 0});
    // One more than the 300000 px a side may have. The next case reaches the same size through a
    // negative top, so the difference of the edges is what counts.
    wide.right = 300001;
    Rec tall = solid("tall", 0, 0, 1, 1, {0, 0, 0, 0});
    tall.top = -300001;
    tall.bottom = 0;
    Rec many = solid("many", 0, 0, 1, 1, {0, 0, 0, 0});
    // Fills up the four channels with empty ones to 57, the first count that is refused.
    many.channels.resize(57, {0, {}});
    Rec sig = solid("sig", 0, 0, 1, 1, {0, 0, 0, 0});
    sig.signature = "8BIX";
    Rec mask = solid("mask", 0, 0, 1, 1, {0, 0, 0, 0});
    Rec ok = solid("ok", 0, 0, 1, 1, {0, 0, 0, 0});
    EXPECT_EQ(err({wide}), "invalid PSD layer bounds");
    EXPECT_EQ(err({tall}), "invalid PSD layer bounds");
    EXPECT_EQ(err({many}), "invalid PSD layer channel count 57");
    EXPECT_EQ(err({sig}), "bad layer record signature");
    // Offsets inside a one-record, four-channel layer info: extra data length
    // at 2 + 16 + 2 + 24 + 12, mask length right after it.
    const std::size_t extra_at = 2 + 16 + 2 + 24 + 12;
    // Sets the low byte of the mask length to 200, far more than the 16 bytes of extra data this
    // record has.
    EXPECT_EQ(err({mask}, [&](Bytes& b) { b[extra_at + 7] = 200; }), "bad layer mask length");
    // An extra length of 9 covers the mask length, the ranges length and the length byte of the
    // name, so the name itself falls outside.
    EXPECT_EQ(err({ok}, [&](Bytes& b) { b[extra_at + 3] = 9; }), "layer record overruns its extra data");
    // Raises the extra length to more than 7 million bytes, past the end of the file.
    EXPECT_EQ(err({ok}, [&](Bytes& b) { b[extra_at + 1] = 0x70; }), "unexpected end of PSD data");
    EXPECT_EQ(err({ok}, [&](Bytes& b) { b[extra_at + 12] = 0xF0; }), "unexpected end of PSD data");  // name past file
    // The first channel entry starts at 20 and its length at 22, so 25 is the low byte of that
    // length. It then claims 144 bytes, more than remain in the file.
    EXPECT_EQ(err({ok}, [&](Bytes& b) { b[2 + 16 + 2 + 5] = 0x90; }), "layer channel data truncated");
    // Truncated inside the records.
    FileParts f;
    f.layer_info = records({ok}, 1);
    // Keeps 30 bytes: the first 20, the first channel entry up to 26, and 4 of the 6 bytes of the
    // second.
    f.layer_info.resize(30);
    EXPECT_EQ(error_of(file(f)), "unexpected end of PSD data");
}

TEST(PsdReadLayers, HugeClaimsFailBeforeAllocating) {
    // 11000 × 11000 layer (under the decoding limit) whose channels are a
    // few bytes: each channel fails on its own data without a plane of that
    // size being made.
    LogCapture cap;
    Rec r;
    r.right = 11000;
    r.bottom = 11000;
    r.name = "huge";
    // Each of the 11000 rows claims a single byte, although 11000 pixels need at least 172 bytes
    // of PackBits. The table and the data agree with each other, so just the bound on the decoded
    // size can tell.
    B rle;
    rle.u16(1);
    for (int i = 0; i < 11000; ++i) rle.u16(1);
    rle.bytes(Bytes(11000, 0));
    r.channels = {{0, B().u16(2).bytes(zlib(Bytes(100, 1))).b}, {1, rle.b}, {2, B().u16(0).u8(1).b}};
    FileParts f;
    f.layer_info = records({r}, 1);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d);
    // None of the three channels is readable, so the layer is dropped and the merged image takes
    // its place.
    EXPECT_EQ(d->layers[0].name, "Background");
    const std::string log = cap.text();
    EXPECT_NE(log.find("channel 0: ZIP channel data too short"), std::string::npos) << log;
    EXPECT_NE(log.find("channel 1: RLE data too short"), std::string::npos);
    EXPECT_NE(log.find("channel 2: unexpected end of PSD data"), std::string::npos);
}

// Peak resident memory while `fn` runs, in bytes; none where the kernel
// does not let us reset the high-water mark.
template <class Fn>
std::optional<std::uint64_t> peak_rss_of(Fn&& fn) {
    // Writing 5 to clear_refs makes Linux lower the peak value to the current resident size. The
    // stream is closed before its state is tested because the write is buffered and may fail as
    // late as that.
    auto reset = [] {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        return !clear.fail();
    };
    auto peak = []() -> std::uint64_t {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        return 0;
    };
    auto current = []() -> std::uint64_t {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        return 0;
    };
    if (!reset()) return std::nullopt;
    const std::uint64_t before = current();
    fn();
    const std::uint64_t high = peak();
    // Memory already in use before the call is taken off. The comparison keeps the unsigned
    // difference from wrapping when the peak is not higher.
    return high > before ? high - before : 0;
}

TEST(PsdReadLayers, LayersCountAgainstTheDecodingLimits) {
    // Tiny channels claiming huge layers fail the file before anything is
    // decoded: one layer above the per-layer limit, or layers that add up
    // to more than a file may decode to (both follow the machine).
    const std::string limit = format_byte_size(layer_decode_limit_bytes());
    Rec giant;
    // 300000 px is still a valid side, so the bounds check passes and the decoding limit has to
    // stop the layer: 300000 × 300000 × 4 bytes are 360 billion.
    giant.right = 300000;
    giant.bottom = 300000;
    giant.channels = {{0, B().u16(0).b}};
    FileParts one;
    one.layer_info = records({giant}, 1);
    one.merged = flat_merged(one.h);
    EXPECT_EQ(error_of(file(one)), "image of 300000×300000 px exceeds the decoding limit of " + limit);
    Rec far = giant;
    // Being outside the canvas must not exempt a layer, because it is decoded in full wherever it
    // lies.
    far.left = -2000000000;  // far off the canvas
    far.right = far.left + 8192;
    far.bottom = 8192;
    // One layer takes 8192 × 8192 × 4 bytes, which is 256 MiB. The division plus one gives the
    // smallest number of layers above the budget: a budget of 4 GiB would give 17.
    const auto count = static_cast<std::size_t>(file_decode_budget_bytes() / (std::uint64_t{8192} * 8192 * 4)) + 1;
    // The count field is a signed 16-bit number, so a larger count would be read as a negative
    // one.
    ASSERT_LT(count, 32768u);
    FileParts many;
    many.layer_info = records(std::vector<Rec>(count, far), static_cast<int>(count));
    many.merged = flat_merged(many.h);
    EXPECT_EQ(error_of(file(many)), "the layers of this file need more than " +
                                        format_byte_size(file_decode_budget_bytes()) + " of pixels when decoded");
    // A mask counts with the rows it shares with its layer.
    Rec masked = giant;
    // The layer itself is one pixel wide and needs little memory. Its mask is 300000 px wide over
    // the same rows, so the size in the message is that of the mask.
    masked.right = 1;
    masked.mask = B().i32(0).i32(0).i32(300000).i32(300000).u8(0).u8(0).u16(0).b;
    masked.channels.push_back({-2, B().u16(0).b});
    FileParts with_mask;
    with_mask.layer_info = records({masked}, 1);
    with_mask.merged = flat_merged(with_mask.h);
    EXPECT_EQ(error_of(file(with_mask)), "image of 300000×300000 px exceeds the decoding limit of " + limit);
}

TEST(PsdReadLayers, ZipLayersDecodeWithoutChannelCopies) {
    // A well-formed 8-bit ZIP layer: its channels stream into the image, so
    // decoding costs about the image and not the image plus its planes.
    constexpr std::int32_t kSide = 4096;
    const std::uint64_t image_bytes = std::uint64_t{kSide} * kSide * 4;
    Rec r;
    r.name = "zip";
    r.right = r.bottom = kSide;
    const Bytes plane(static_cast<std::size_t>(kSide) * kSide, 0x5A);
    // The four channels share one compressed plane, and prediction turns each of its rows into one
    // 0x5A followed by zeros.
    const Bytes packed = zip_channel(plane, kSide, true);
    for (int id : {0, 1, 2, -1}) r.channels.push_back({id, packed});
    FileParts f;
    f.layer_info = records({r}, 1);
    f.merged = flat_merged(f.h);
    // The file is complete before the measurement starts, so the memory used to build it is not
    // counted as the reader's.
    const Bytes bytes = file(f);
    std::optional<Result<Document>> doc;
    const auto peak = peak_rss_of([&] { doc.emplace(read(bytes)); });
    ASSERT_TRUE(*doc) << (*doc).error().display();
    EXPECT_EQ(px((**doc).layers[0], kSide - 1, kSide - 1), (Rgba8{0x5A, 0x5A, 0x5A, 0x5A}));
    if (!peak) GTEST_SKIP() << "peak memory cannot be measured here";
    // The image takes 64 MiB and four separate planes would add another 64 MiB. The bound of 96
    // MiB lies between the two and leaves room for smaller buffers.
    EXPECT_LT(*peak, image_bytes + image_bytes / 2) << "peak " << *peak << " for an image of " << image_bytes;
}

TEST(PsdReadLayers, ShortZipChannelsLeaveNoPartialPlane) {
    // The red channel's stream ends after its first row: the rows already
    // written must not stay, the channel counts as missing (0).
    LogCapture cap;
    Rec r = solid("short", 0, 0, 4, 3, {10, 20, 30, 40});
    // The stream is well formed but yields 4 of the 12 bytes, so the error can appear after the
    // first row of red, with the value 200, has been decoded.
    r.channels[0].data = B().u16(2).bytes(zlib(Bytes(4, 200))).b;
    FileParts f;
    f.layer_info = records({r}, 1);
    f.merged = flat_merged(f.h);
    auto d = read(file(f));
    ASSERT_TRUE(d) << d.error().display();
    // Row 0 is the telling one: its red samples were present in the stream and must still come out
    // as 0. The other three channels keep their values.
    for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(px(d->layers[0], 0, y), (Rgba8{0, 20, 30, 40})) << y;
    EXPECT_NE(cap.text().find("channel 0: ZIP channel data too short"), std::string::npos) << cap.text();
}
