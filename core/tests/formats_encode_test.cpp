// Export encoders and saving: output read back by ImageMagick, the per-format
// limits and parameter clamps, the text forms, and replacing files safely.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/formats/atomic_write.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/png.hpp"
#include "core/document.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"
#include "core/tests/formats_test_util.hpp"

using namespace kestro::core;
using namespace kestro::core::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Colour gradients with an alpha ramp that reaches 0 and 255.
RgbaImage sample_image(std::uint32_t w, std::uint32_t h) {
    // Both sides must be at least 2, because the ramps divide by w - 1 and h - 1. Red and alpha
    // share one formula, so column 0 has alpha 0 and the last column 255; at w = 257, x = 128
    // gives 128 * 255 / 256 = 127.
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y,
                    {static_cast<std::uint8_t>(x * 255 / (w - 1)), static_cast<std::uint8_t>(y * 255 / (h - 1)),
                     static_cast<std::uint8_t>((x * 7 + y * 13) & 255), static_cast<std::uint8_t>(x * 255 / (w - 1))});
    return img;
}

// Both arguments are quoted for the shell, since the format strings hold brackets and percent
// signs. A failed command is reported without stopping the test, and the caller then compares
// whatever output came back.
std::string identify(const std::filesystem::path& p, const std::string& format) {
    bool ok = false;
    std::string out = run_command("identify -format " + shell_quote(format) + " " + shell_quote(p.string()), ok);
    EXPECT_TRUE(ok) << format;
    return out;
}

// A failed encoding marks the test as failed but hands back an empty buffer, so callers that index
// into the result first assert its size.
Bytes encode_ok(const RgbaImage& img, const ExportFormat& f) {
    auto r = encode_image(img, f);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : Bytes{};
}

// Lists the chunk types in file order by hopping from one chunk header to the next, without
// checking CRCs. After the 8-byte signature a chunk is 4 length bytes, 4 type bytes, the data and
// a 4-byte CRC, so the step is 12 + len: IHDR with its 13 data bytes starts at 8 and the next
// chunk at 33.
std::vector<std::string> png_chunks(const Bytes& b) {
    std::vector<std::string> out;
    for (std::size_t i = 8; i + 8 <= b.size();) {
        // The length is big-endian. Its top byte is widened before the shift, because a value of
        // 128 or more shifted by 24 would not fit an int.
        const std::size_t len = (std::size_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
        out.emplace_back(b.begin() + i + 4, b.begin() + i + 8);
        i += 12 + len;
    }
    return out;
}

// Tall enough for many bands; noise, flat runs and gradients so every
// filter is chosen somewhere, Up also on first rows of bands.
RgbaImage banded_sample() {
    // BandedPngReadsBackExactly repeats these two numbers for its size checks, so they have to
    // change together.
    constexpr std::uint32_t w = 301, h = 2000;
    RgbaImage img = RgbaImage::create(w, h);
    // A fixed seed makes the noise, and so the encoded bytes, the same in each run.
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // A linear congruential step that relies on unsigned wrap-around modulo 2^32. The top
            // byte serves as noise because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            const auto noise = static_cast<std::uint8_t>(state >> 24);
            // Blocks of 50 columns by 97 rows take turns at the three patterns, and each row of
            // blocks starts one pattern later. For example x = 60, y = 100 gives (1 + 1) % 3 = 2,
            // the flat colour.
            const std::uint32_t kind = (y / 97 + x / 50) % 3;
            const auto grad = static_cast<std::uint8_t>(x + y);
            // Pattern 0 is opaque noise, pattern 1 a grey gradient whose alpha follows the row,
            // and pattern 2 one colour whose alpha jumps between 0 and 255. The last one also
            // shows whether colour under zero alpha survives a round trip.
            img.set(x, y, kind == 0   ? Rgba8{noise, grad, 7, 255}
                          : kind == 1 ? Rgba8{grad, grad, grad, static_cast<std::uint8_t>(y)}
                                      : Rgba8{10, 20, 30, static_cast<std::uint8_t>(noise & 1 ? 0 : 255)});
        }
    return img;
}

// Base for the tests that compare against ImageMagick. GoogleTest builds a new fixture object for
// each test, so files written through dir_ in one test do not meet those of another. Tests that
// need no outside reader use plain TEST instead.
class FormatsEncode : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_MAGICK(); }
    std::filesystem::path write(const std::string& name, const Bytes& b) {
        write_bytes(dir_ / name, b);
        return dir_ / name;
    }
    // The raw pixels go through back.raw in the test's own folder and the file stays there, which
    // is why SaveEncodedReplacesFilesSafely expects it in its listing. A failed read does not stop
    // the test, so callers that depend on the size assert it first.
    RgbaImage read_back(const std::filesystem::path& p, const std::string& ops = "") {
        RgbaImage img;
        EXPECT_TRUE(magick_read(p.string(), ops, dir_ / "back.raw", img)) << p;
        return img;
    }
    TempDir dir_;
};

TEST_F(FormatsEncode, PngIsPlainRgbaThatImageMagickReadsExactly) {
    const RgbaImage img = sample_image(257, 63);
    const Bytes png = encode_ok(img, ExportFormat::png());
    const auto p = write("a.png", png);
    // Colour type 6 is truecolour with alpha, here at 8 bits a channel and without interlacing.
    EXPECT_EQ(identify(p, "%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig] %[interlace]"), "6 8 None");
    const RgbaImage back = read_back(p);
    ASSERT_EQ(back.width, img.width);
    ASSERT_EQ(back.height, img.height);
    EXPECT_EQ(back.data, img.data);  // colour under alpha 0 included
    std::vector<std::string> chunks = png_chunks(png);
    // IHDR, one IDAT and IEND are the least a PNG can have, and front() and back() below need a
    // list that is not empty.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    // Nothing but pixel data may stand between the first and last chunk, so an added text, gamma
    // or time chunk would fail here.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
}

// Many bands, each its own IDAT chunk: ImageMagick and our own decoder
// both read the pixels back exactly, and the bytes are the same each time.
TEST_F(FormatsEncode, BandedPngReadsBackExactly) {
    constexpr std::uint32_t w = 301, h = 2000;
    const RgbaImage img = banded_sample();
    const Bytes png = encode_ok(img, ExportFormat::png());
    EXPECT_EQ(encode_ok(img, ExportFormat::png()), png);
    const std::vector<std::string> chunks = png_chunks(png);
    // IHDR and IEND take two of the chunks, so more than four means at least three IDAT chunks and
    // a picture that really was split.
    EXPECT_GT(chunks.size(), 4u);
    const RgbaImage back = read_back(write("banded.png", png));
    ASSERT_EQ(back.width, w);
    ASSERT_EQ(back.height, h);
    EXPECT_EQ(back.data, img.data);
    auto ours = decode_image_bytes(png);
    ASSERT_TRUE(ours) << ours.error().display();
    EXPECT_EQ(ours->data, img.data);
    // Rows shorter than the filters' vector width.
    for (const std::uint32_t narrow : {1u, 2u, 5u}) {
        // One is added because sample_image cannot make a single column; the widths tried are 2, 3
        // and 6.
        const RgbaImage small = sample_image(narrow + 1, 3);
        auto again = decode_image_bytes(encode_ok(small, ExportFormat::png()));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->data, small.data) << narrow;
    }
}

// The file with its IDAT data cut into `count` chunks at other places than
// the bands' ends: one zlib stream still, but no band its own.
Bytes rechunked(const Bytes& png, std::size_t count, std::size_t shift) {
    // The first pass joins the IDAT payloads into one stream and keeps the signature with IHDR;
    // other chunk types are dropped. The stream is then cut again and each piece gets a length and
    // CRC of its own, so the result is a valid PNG whose compressed bytes are unchanged.
    Bytes stream, head, out;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::size_t len = (std::size_t{png[i]} << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
        if (std::memcmp(&png[i + 4], "IDAT", 4) == 0) stream.insert(stream.end(), &png[i + 8], &png[i + 8 + len]);
        else if (std::memcmp(&png[i + 4], "IHDR", 4) == 0) head.assign(png.begin(), png.begin() + i + 12 + len);
        i += 12 + len;
    }
    out = head;
    // Appends one whole chunk to out. The CRC covers type and data but not the length, so its
    // start is noted after the length bytes are in. It is kept as an offset, not a pointer,
    // because the inserts may move the buffer.
    auto put = [&](const char* type, const std::uint8_t* data, std::size_t len) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                    static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
        out.insert(out.end(), be, be + 4);
        const std::size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data, data + len);
        const auto crc = static_cast<std::uint32_t>(crc32(0L, out.data() + at, static_cast<uInt>(len + 4)));
        const std::uint8_t c[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        out.insert(out.end(), c, c + 4);
    };
    // With 1003 bytes, count 5 and shift 7 the step is 200 and the cuts fall at 207, 407, 607 and
    // 807; the last piece runs to 1003 and takes up the remainder. The shift has to be small
    // enough that the last but one cut stays inside the stream.
    const std::size_t step = stream.size() / count;
    for (std::size_t k = 0, from = 0; k < count; ++k) {
        const std::size_t to = k + 1 == count ? stream.size() : (k + 1) * step + shift;
        put("IDAT", stream.data() + from, to - from);
        from = to;
    }
    // An empty chunk: adding zero to a null pointer is allowed, so put copies nothing and writes
    // just length, type and CRC.
    put("IEND", nullptr, 0);
    return out;
}

// Our own files are inflated band by band in parallel; a file laid out
// like ours whose chunks are not bands, or whose bytes do not check out,
// goes to the plain decoder and reads as before.
TEST(FormatsDecodeBands, OnlyTrueBandsAreDecodedApart) {
    const RgbaImage img = banded_sample();
    auto encoded = encode_image(img, ExportFormat::png());
    ASSERT_TRUE(encoded);
    const Bytes& png = *encoded;
    // IHDR and IEND are not bands, so they are taken off the count.
    const std::size_t bands = png_chunks(png).size() - 2;
    ASSERT_GT(bands, 4u);
    auto own = decode_image_bytes(png);
    ASSERT_TRUE(own) << own.error().display();
    EXPECT_EQ(own->data, img.data);
    // Shift 0 still moves the cuts, since it makes equal pieces while the bands' compressed sizes
    // follow their content. The larger shifts push the cuts further along the stream.
    for (std::size_t shift : {0u, 1u, 7u, 1000u}) {
        const Bytes other = rechunked(png, bands, shift);
        // The chunk count matches our own file, so counting chunks alone cannot tell the two
        // layouts apart.
        ASSERT_EQ(png_chunks(other).size(), bands + 2);
        auto back = decode_image_bytes(other);
        ASSERT_TRUE(back) << shift << ": " << back.error().display();
        EXPECT_EQ(back->data, img.data) << shift;
    }
    // A damaged band is refused, as the plain decoder refuses it.
    Bytes damaged = png;
    // The middle of the file lies among the IDAT chunks, so one flipped bit there has to be caught
    // by a check on the chunk or on the inflated data.
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_FALSE(decode_image_bytes(damaged));
    // Twenty bytes take the 12-byte IEND chunk and the last 8 bytes of the final IDAT chunk, which
    // are its CRC and the end of its data.
    Bytes cut(png.begin(), png.end() - 20);
    EXPECT_FALSE(decode_image_bytes(cut));
}

TEST(FormatsEncodeErrors, ZeroSizedPngFailsWithTheEncoderError) {
    // Each side is zero in turn, so a check on one of them alone would not pass.
    for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        auto r = encode_image(RgbaImage::create(w, h), ExportFormat::png());
        ASSERT_FALSE(r);
        // Searching backwards from position 0 can match at the very start and nowhere else, which
        // makes this a prefix test.
        EXPECT_EQ(r.error().message().rfind("png: ", 0), 0u) << r.error().display();
    }
}

TEST_F(FormatsEncode, JpegIsBaselineJfifWithoutSubsampling) {
    const RgbaImage img = RgbaImage::filled(40, 30, {200, 40, 90, 255});
    const Bytes jpg = encode_ok(img, ExportFormat::jpeg(90));
    const auto p = write("a.jpg", jpg);
    // A 1x1 factor for all three components means colour is stored at full resolution. ImageMagick
    // works the quality out from the quantisation tables, so 90 shows that the setting reached the
    // encoder.
    EXPECT_EQ(identify(p, "%[jpeg:sampling-factor] %Q %m"), "1x1,1x1,1x1 90 JPEG");
    ASSERT_GT(jpg.size(), 20u);
    // Start marker, APP0 marker and segment length take two bytes each, which puts the identifier
    // at offset 6. The explicit length 5 keeps its closing NUL, where a plain literal would stop
    // short.
    EXPECT_EQ(std::string(jpg.begin() + 6, jpg.begin() + 11), std::string("JFIF\0", 5));
    bool baseline = false, progressive = false;
    // 0xffc0 opens a baseline frame and 0xffc2 a progressive one. Inside entropy-coded data a 0xff
    // byte is followed by a stuffed zero or a restart marker, so the scan does not mistake pixel
    // data for either.
    for (std::size_t i = 0; i + 1 < jpg.size(); ++i) {
        if (jpg[i] == 0xff && jpg[i + 1] == 0xc0) baseline = true;
        if (jpg[i] == 0xff && jpg[i + 1] == 0xc2) progressive = true;
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);
    const RgbaImage back = read_back(p);
    EXPECT_LE(max_channel_diff(back, img), 2);
}

TEST_F(FormatsEncode, JpegFlattensOntoWhite) {
    RgbaImage img = RgbaImage::create(16, 16);  // fully transparent
    auto white = read_back(write("t.jpg", encode_ok(img, ExportFormat::jpeg(100))));
    EXPECT_EQ(max_channel_diff(white, RgbaImage::filled(16, 16, {255, 255, 255, 255})), 0);
    // Black at alpha 128 lets 255 - 128 = 127 of the white through. JPEG has no alpha, so the
    // picture reads back opaque; one step is allowed for rounding.
    auto grey = read_back(write("g.jpg", encode_ok(RgbaImage::filled(16, 16, {0, 0, 0, 128}), ExportFormat::jpeg(100))));
    EXPECT_LE(max_channel_diff(grey, RgbaImage::filled(16, 16, {127, 127, 127, 255})), 1);
}

TEST(FormatsEncodeErrors, QualitiesAreClamped) {
    const RgbaImage img = sample_image(32, 24);
    struct Case {
        ExportFormat a, b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The second format of each pair holds the value the first should end up as. NaN needs its own
    // row because comparisons with it are false, so it can slip through an ordinary range check.
    // The last pair shows that a lossless file does not depend on the quality.
    const std::vector<Case> same = {
        {ExportFormat::jpeg(0), ExportFormat::jpeg(1)},
        {ExportFormat::jpeg(255), ExportFormat::jpeg(100)},
        {ExportFormat::webp(-5.0f, false), ExportFormat::webp(0.0f, false)},
        {ExportFormat::webp(150.0f, false), ExportFormat::webp(100.0f, false)},
        {ExportFormat::webp(nan, false), ExportFormat::webp(0.0f, false)},
        {ExportFormat::webp(10.0f, true), ExportFormat::webp(90.0f, true)},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(debug_export_format(c.a));
        EXPECT_EQ(encode_ok(img, c.a), encode_ok(img, c.b));
    }
    // Without these two the pairs above would also pass if the quality were ignored altogether.
    EXPECT_NE(encode_ok(img, ExportFormat::jpeg(50)), encode_ok(img, ExportFormat::jpeg(90)));
    EXPECT_NE(encode_ok(img, ExportFormat::webp(20.0f, false)), encode_ok(img, ExportFormat::webp(90.0f, false)));
}

TEST_F(FormatsEncode, WebpLosslessKeepsPixelsAndLossyStaysClose) {
    const RgbaImage img = sample_image(120, 80);
    const auto lossless = write("l.webp", encode_ok(img, ExportFormat::webp(50.0f, true)));
    EXPECT_EQ(max_channel_diff(read_back(lossless), img), 0);
    const auto lossy = write("y.webp", encode_ok(img, ExportFormat::webp(90.0f, false)));
    const RgbaImage back = read_back(lossy);
    ASSERT_EQ(back.width, 120u);
    double err = 0;
    // Lossy output is judged by the mean difference over all channel values, so a few larger
    // errors at edges do not fail it as long as the average stays below 8 of 255.
    for (std::size_t i = 0; i < img.data.size(); ++i) err += std::abs(int{img.data[i]} - int{back.data[i]});
    EXPECT_LT(err / static_cast<double>(img.data.size()), 8.0);
}

TEST_F(FormatsEncode, SideLimits) {
    // WebP: 16383 is accepted, one more is refused before any encoding.
    // ImageMagick's policy refuses sides over 16000, so the header is read here.
    const Bytes ok = encode_ok(RgbaImage::filled(16383, 1, {9, 9, 9, 255}), ExportFormat::webp(85.0f, false));
    // The header checks below read up to byte 29.
    ASSERT_GT(ok.size(), 30u);
    // A 12-byte RIFF header comes first, then the chunk type. The trailing space belongs to the
    // name and marks the lossy format.
    ASSERT_EQ(std::string(ok.begin() + 12, ok.begin() + 16), "VP8 ");
    // Width and height are little-endian with 14 bits each, and the mask drops the two scaling
    // bits above them. 16383 is 0x3fff, the largest value that fits, which is where the limit
    // comes from.
    EXPECT_EQ((ok[26] | (ok[27] << 8)) & 0x3fff, 16383);
    EXPECT_EQ((ok[28] | (ok[29] << 8)) & 0x3fff, 1);
    auto wide = encode_image(RgbaImage::create(16384, 1), ExportFormat::webp(85.0f, false));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().display(), "webp files are limited to 16383×16383 px (image is 16384×1)");
    // The tall case uses lossless mode, so between them the two refusals cover both sides and both
    // modes.
    auto tall = encode_image(RgbaImage::create(1, 16384), ExportFormat::webp(85.0f, true));
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.error().display(), "webp files are limited to 16383×16383 px (image is 1×16384)");

    // JPEG stops where libjpeg does: every side from 65501 on gets the
    // limit message, never the library's own error after the work.
    for (const std::uint32_t side : {65501u, 65535u, 65536u}) {
        // 65535 still fits the 16-bit size fields of a JPEG and 65536 does not; both must get the
        // same message as 65501.
        auto wide = encode_image(RgbaImage::create(side, 10), ExportFormat::jpeg(90));
        ASSERT_FALSE(wide) << side;
        EXPECT_EQ(wide.error().display(),
                  "jpg files are limited to 65500×65500 px (image is " + std::to_string(side) + "×10)");
        auto tall = encode_image(RgbaImage::create(10, side), ExportFormat::jpeg(90));
        ASSERT_FALSE(tall) << side;
        EXPECT_EQ(tall.error().display(),
                  "jpg files are limited to 65500×65500 px (image is 10×" + std::to_string(side) + ")");
    }
    // ImageMagick's policy refuses such widths, so the headers are read here.
    const RgbaImage over = RgbaImage::create(65536, 10);
    const Bytes png = encode_ok(over, ExportFormat::png());
    ASSERT_GT(png.size(), 24u);
    // Signature, chunk length and chunk type fill the first 16 bytes, then IHDR gives width and
    // height as 4 big-endian bytes each: 65536 is 0, 1, 0, 0.
    EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 24), (Bytes{0, 1, 0, 0, 0, 0, 0, 10}));
    const Bytes jpg_ok = encode_ok(RgbaImage::create(65500, 10), ExportFormat::jpeg(90));
    bool sof = false;
    for (std::size_t i = 0; i + 9 < jpg_ok.size() && !sof; ++i) {
        if (jpg_ok[i] == 0xff && jpg_ok[i + 1] == 0xc0) {
            sof = true;
            // After the marker come two length bytes and one for the precision, so the size starts
            // at offset 5. Height comes before width, and 0xffdc is 65500.
            EXPECT_EQ(Bytes(jpg_ok.begin() + i + 5, jpg_ok.begin() + i + 9), (Bytes{0, 10, 0xff, 0xdc}));
        }
    }
    EXPECT_TRUE(sof);
}

TEST(FormatsEncodeText, DebugFormAndExtensions) {
    // The text shows the value as it was given: jpeg(0) prints 0 although it encodes like quality
    // 1. Floats use the fewest digits that identify them, so 0.1f is not printed as 0.100000001,
    // and negative zero keeps its sign.
    const std::vector<std::pair<ExportFormat, std::string>> texts = {
        {ExportFormat::png(), "Png"},
        {ExportFormat{}, "Png"},
        {ExportFormat::jpeg(90), "Jpeg { quality: 90 }"},
        {ExportFormat::jpeg(0), "Jpeg { quality: 0 }"},
        {ExportFormat::webp(85.0f, false), "Webp { quality: 85.0, lossless: false }"},
        {ExportFormat::webp(0.1f, true), "Webp { quality: 0.1, lossless: true }"},
        {ExportFormat::webp(72.5f, false), "Webp { quality: 72.5, lossless: false }"},
        {ExportFormat::webp(-0.0f, false), "Webp { quality: -0.0, lossless: false }"},
        {ExportFormat::webp(1e20f, false), "Webp { quality: 1e20, lossless: false }"},
        {ExportFormat::webp(1.5e-7f, false), "Webp { quality: 1.5e-7, lossless: false }"},
        {ExportFormat::webp(std::nanf(""), false), "Webp { quality: NaN, lossless: false }"},
        {ExportFormat::webp(-INFINITY, false), "Webp { quality: -inf, lossless: false }"},
    };
    for (const auto& [f, text] : texts) EXPECT_EQ(debug_export_format(f), text);

    // Extensions match in any letter case and come without the dot. A known one brings its default
    // settings, 90 for JPEG and lossy 85 for WebP; anything else, the empty text included, gives
    // no format.
    const std::vector<std::pair<std::string, std::optional<ExportFormat>>> exts = {
        {"png", ExportFormat::png()},
        {"PNG", ExportFormat::png()},
        {"jpg", ExportFormat::jpeg(90)},
        {"JPG", ExportFormat::jpeg(90)},
        {"jpeg", ExportFormat::jpeg(90)},
        {"Webp", ExportFormat::webp(85.0f, false)},
        {"gif", std::nullopt},
        {"tif", std::nullopt},
        {"", std::nullopt},
        {".png", std::nullopt},
    };
    for (const auto& [e, f] : exts) EXPECT_EQ(export_format_from_extension(e), f) << e;
    // No value means that PNG has no side limit of its own here, which fits the 65536-wide export
    // in SideLimits.
    EXPECT_EQ(export_side_limit(ExportFormat::png()), std::nullopt);
    EXPECT_EQ(export_side_limit(ExportFormat::jpeg(1)), 65500u);
    EXPECT_EQ(export_side_limit(ExportFormat::webp(1.0f, true)), 16383u);
}

// Names are sorted because a directory iterator returns them in no fixed order. Hidden files are
// listed too, so a leftover temporary file shows up whatever its name.
std::vector<std::string> dir_entries(const std::filesystem::path& d) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FormatsEncode, SaveEncodedReplacesFilesSafely) {
    const RgbaImage img = sample_image(20, 10);
    const auto path = dir_ / "out.png";

    // Missing folder: the write error names the path, nothing is created.
    const auto missing = dir_ / "nope" / "out.png";
    auto r = save_encoded(missing, img, ExportFormat::png());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "write " + missing.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nope"));

    // A new file, then a replacement that keeps the file's permission bits.
    ASSERT_TRUE(save_encoded(path, img, ExportFormat::png()));
    EXPECT_EQ(read_back(path).data, img.data);
    // 0640 differs from 0600 and 0644, the modes a new file commonly gets, so finding it again
    // after the replacement is no accident.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const RgbaImage other = RgbaImage::filled(5, 5, {1, 2, 3, 255});
    ASSERT_TRUE(save_encoded(path, other, ExportFormat::png()));
    EXPECT_EQ(read_back(path).data, other.data);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A failed encoding leaves the existing file as it was.
    const Bytes before = read_bytes(path);
    // One pixel over the WebP side limit is a cheap way to make the encoder fail; that the path
    // ends in .png plays no part, since the format is passed separately.
    auto too_big = save_encoded(path, RgbaImage::create(16384, 1), ExportFormat::webp(85.0f, false));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(read_bytes(path), before);

    // A failed rename (the target is a folder) leaves no temporary file.
    std::filesystem::create_directory(dir_ / "folder.png");
    auto onto_dir = save_encoded(dir_ / "folder.png", img, ExportFormat::png());
    ASSERT_FALSE(onto_dir);
    // message() holds the context without the cause that display() appends, so the wording of the
    // cause is left open here.
    EXPECT_EQ(onto_dir.error().message(), "write " + (dir_ / "folder.png").string());

    // Saving through a symbolic link replaces the file it names.
    std::filesystem::create_symlink("out.png", dir_ / "link.png");
    // The link's relative target resolves against the folder the link is in. It has to stay a link
    // while the new pixels arrive in out.png; renaming over the link itself would leave out.png
    // with the old picture.
    ASSERT_TRUE(save_encoded(dir_ / "link.png", img, ExportFormat::png()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.png"));
    EXPECT_EQ(read_back(path).data, img.data);

    // The exact listing is the check for leftovers: any temporary file from the successful or
    // failed saves above would be an extra entry.
    EXPECT_EQ(dir_entries(dir_.path()), (std::vector<std::string>{"back.raw", "folder.png", "link.png", "out.png"}));
}

TEST(FormatsAtomicWrite, ReplacesTheTargetInOneStep) {
    TempDir dir;
    const auto p = dir / "f.bin";
    // Different lengths and fill values make a mixture of old and new content visible.
    const Bytes old_bytes(5000, 1), new_bytes(7000, 2);
    ASSERT_TRUE(write_file_atomic(p, old_bytes));
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    // A reader that opened the old file keeps reading it whole: the new one
    // is a different file put in its place, never the old one rewritten.
    const int reader = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_atomic(p, new_bytes));
    // One byte more than the old file holds: had it been rewritten in place with 7000 bytes, the
    // read would return 5001 and the comparison would fail.
    Bytes seen(old_bytes.size() + 1);
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    // A failed read returns -1 and becomes an empty buffer, which then fails the comparison
    // instead of turning into a huge size.
    seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(seen, old_bytes);
    EXPECT_EQ(read_bytes(p), new_bytes);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The wider mask also takes in the set-user, set-group and sticky bits, which must not appear
    // on the new file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"f.bin"}));
}

TEST(FormatsAtomicWrite, ProcessKilledMidWriteLeavesNothingBehind) {
    TempDir dir;
    const auto p = dir / "f.bin";
    const Bytes old_bytes(3000, 1);
    ASSERT_TRUE(write_file_atomic(p, old_bytes));
    // The file-size limit kills the writer (SIGXFSZ) in the middle of its
    // write, as a crash or a kill would.
    auto write_too_much = [&] {
        // The default action of SIGXFSZ writes a core file, so its size is set to zero to leave
        // none behind.
        const rlimit no_core{0, 0};
        // The limit is 64 KiB and the write 1 MiB, so the signal arrives after some data has been
        // written.
        const rlimit small{1 << 16, 1 << 16};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)write_file_atomic(p, Bytes(std::size_t{1} << 20, 2));
        // Reached just when the write was not killed; the normal exit then fails the expected
        // signal.
        std::_Exit(0);
    };
    // The body runs in a child process, so neither the limits nor the signal touch the test
    // itself.
    EXPECT_EXIT(write_too_much(), ::testing::KilledBySignal(SIGXFSZ), "");
    // A killed process runs no clean-up code, so the unfinished data cannot have had a name in
    // this folder when the signal came.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"f.bin"}));
    EXPECT_EQ(read_bytes(p), old_bytes);
}

TEST(FormatsAtomicWrite, ContextNamesTheOperation) {
    TempDir dir;
    const auto p = dir / "sub" / "f.bin";
    // A single context stands for the whole operation, so a failure to make the file is reported
    // under that word too.
    auto r = write_file_atomic(p, Bytes{1, 2, 3}, "create");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "create " + p.string() + ": No such file or directory");
    // With a context for each step, the one that failed is named: making
    // the file, or writing it (here past the file size limit, as on a full
    // disk).
    const WriteContexts steps{"create", "write"};
    r = write_file_atomic(p, Bytes{1, 2, 3}, steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "create " + p.string() + ": No such file or directory");
    // In this style the child starts the test program afresh and runs this test up to the death
    // check, rather than going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto past_limit = [&] {
        // With the signal ignored, a write past the limit fails with an error instead of ending
        // the process, so the error path can be observed.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowering the soft limit is enough for the write to fail; the 8192 bytes below are twice
        // what it allows.
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        auto st = write_file_atomic(dir / "f.bin", Bytes(8192, 1), steps);
        // The result travels through the exit code: 0 for exactly the expected text, 1 for
        // anything else, and 2 above if the limit could not be set.
        std::_Exit(!st && st.error().display() == "write " + (dir / "f.bin").string() + ": File too large" ? 0 : 1);
    };
    EXPECT_EXIT(past_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
    const Bytes data(100000, 7);
    // The limit was set in the child, so the same kind of write goes through here, and without
    // contexts.
    ASSERT_TRUE(write_file_atomic(dir / "f.bin", data));
    EXPECT_EQ(read_bytes(dir / "f.bin"), data);
}

TEST(FormatsAtomicWrite, ReplacesAFileWhosePathFillsThePathLimit) {
    TempDir dir;
    // Folders padded so that the short name below makes the longest path
    // the system takes (PATH_MAX counts the final NUL).
    const std::string name = "f.png";
    std::filesystem::path folder = dir.path();
    for (;;) {
        // Room is what the folder path may still grow by, once the slash and the short name are
        // set aside. With a PATH_MAX of 4096 and a folder of 20 bytes that is 4095 - 6 - 20 =
        // 4069.
        const std::size_t room = PATH_MAX - 1 - (name.size() + 1) - folder.native().size();
        if (room == 0) break;
        // Each step adds a slash besides the name. From 4069, nineteen steps of 201 leave 250, and
        // a last name of 249 fills it exactly. Taking 200 while more than 250 remain keeps names
        // under the usual 255-byte limit and leaves at least 50 for the last one.
        folder /= std::string(room > 250 ? 200 : room - 1, 'd');
    }
    std::filesystem::create_directories(folder);
    const auto p = folder / name;
    ASSERT_EQ(p.native().size(), std::size_t{PATH_MAX - 1});
    ASSERT_TRUE(write_file_atomic(p, Bytes{1}));
    // The second write has an existing file to replace. A temporary file addressed by a full path
    // longer than this one would exceed the system's limit, so the replacement must manage without
    // one.
    const auto r = write_file_atomic(p, Bytes(3000, 2));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(read_bytes(p), Bytes(3000, 2));
    EXPECT_EQ(dir_entries(folder), (std::vector<std::string>{name}));
}

TEST(FormatsAtomicWrite, RefusesTargetsThatAreNotRegularFiles) {
    TempDir dir;
    // Opening a FIFO for writing normally waits for a reader, so a writer that did not look at the
    // file type first could hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("fifo", dir / "to_fifo");
    std::vector<std::string> targets{"fifo", "to_fifo", "folder"};
    // Device nodes can only be made by root.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
        std::filesystem::create_symlink("null", dir / "to_null");
        targets.insert(targets.end(), {"null", "to_null"});
    }
    // Taken after the setup, so the listing holds whichever targets could be made and shows that
    // the refusals neither add nor remove a name.
    const auto before = dir_entries(dir.path());
    for (const std::string& name : targets) {
        SCOPED_TRACE(name);
        auto r = write_file_atomic(dir / name, Bytes{1, 2, 3}, "create");
        ASSERT_FALSE(r);
        // The error names the path as it was given, the link and not its target, and a folder gets
        // a reason of its own.
        EXPECT_EQ(r.error().display(), "create " + (dir / name).string() + ": " +
                                           (name == "folder" ? "is a directory" : "not a regular file"));
    }
    EXPECT_EQ(dir_entries(dir.path()), before);
    struct stat st {};
    // stat follows the link, so this shows both that to_fifo still leads somewhere and that the
    // FIFO was not replaced by a regular file.
    ASSERT_EQ(::stat((dir / "to_fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Without the device node there is no link either; stat then fails and the check is passed
    // over.
    if (::stat((dir / "to_null").c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST(FormatsAtomicWrite, RefusesAFileTheUserMayNotWrite) {
    TempDir dir;
    const auto p = dir / "locked.bin";
    const Bytes old_bytes(100, 1);
    ASSERT_TRUE(write_file_atomic(p, old_bytes));
    // Mode 0444 takes the write permission from the owner as well, so the refusal is also expected
    // when the test runs as an ordinary user who owns the file.
    ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    // The folder stays writable, which alone would let a rename replace it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // Runs in the child of the death test, because giving up root cannot be undone and the tests
    // after this one may need it. Exit code 3 means the switch of user failed, 1 a wrong result
    // and 0 the expected refusal.
    auto attempt = [&] {
        // Root may write anything: the check runs as an ordinary user.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
        auto r = write_file_atomic(p, Bytes{9});
        std::_Exit(!r && r.error().display() == "write " + p.string() + ": Permission denied" ? 0 : 1);
    };
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_bytes(p), old_bytes);
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"locked.bin"}));
}

TEST(FormatsAtomicWrite, AReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    const auto p = dir / "theirs.bin";
    ASSERT_TRUE(write_file_atomic(p, Bytes{1}));
    // The replacement is a new file made by root, so it would belong to root unless the owner and
    // group are carried over from the old one.
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
    ASSERT_TRUE(write_file_atomic(p, Bytes{2}));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // Group write is a bit that a common umask of 022 would clear, so the mode has to be set
    // explicitly to come out as 0664.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_bytes(p), Bytes{2});
}

// A canvas far larger than its layers exports as PNG and JPEG, whole and
// scaled down, with room for little more than one band: in a fresh process
// whose address space has 400 MiB to spare, where its 484 MB composite
// could not be made whole.
TEST(FormatsBandedExport, AHugeCanvasNeverExistsWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    // A freshly started process does not carry the memory that earlier tests have mapped, which
    // would otherwise blur the limit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Document doc;
    doc.width = doc.height = 11000;
    // A 300×200 layer is all the pixel data the document holds; the rest of the 11000×11000 canvas
    // is empty.
    insert_layer(doc, sample_image(300, 200), "small", 5000, 7000, LayerKind::raster());
    TempDir dir;
    struct Case {
        ExportFormat format;
        std::uint32_t side;
    };
    // Each format runs at full size and scaled to 5000, where even the result would take 100 MB as
    // whole pixels.
    for (const auto& [format, side] : {Case{ExportFormat::png(), 11000}, Case{ExportFormat::jpeg(90), 11000},
                                       Case{ExportFormat::png(), 5000}, Case{ExportFormat::jpeg(90), 5000}}) {
        SCOPED_TRACE(debug_export_format(format) + " " + std::to_string(side));
        auto limited = [&] {
            limit_address_space(std::uint64_t{400} << 20);
            const Status st = save_document_encoded(dir / "huge", doc, format, side, side);
            if (!st) {
                // GoogleTest shows the child's stderr when the exit code is not the expected one,
                // so the reason for a failed save is not lost.
                std::fprintf(stderr, "%s\n", st.error().display().c_str());
                std::_Exit(1);
            }
            // The fresh process has a folder of its own.
            auto size = probe_image_size(read_bytes(dir / "huge"));
            // Code 2 means the save reported success but the file does not carry the requested
            // size. The pixels are not compared, as the decoded picture alone would break the
            // limit.
            std::_Exit(size && *size == ImageSize{side, side} ? 0 : 2);
        };
        EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
    }
}

// A canvas exported a band of rows at a time gives the bytes of its whole
// composite encoded at once, scaled or not, for bands that do not divide
// the height; a PNG taller than the writer's own bands is written in
// several of them.
TEST(FormatsBandedExport, GivesTheBytesOfTheWholeComposite) {
    Document doc;
    doc.width = 301;
    doc.height = 1500;
    // The layers start and end at different rows and columns and partly lie outside the canvas, so
    // bands differ in which layers they meet. The multiply blend at 0.6 on the upper one makes the
    // order and the mixing count as well.
    insert_layer(doc, sample_image(280, 1400), "below", 3, -2, LayerKind::raster());
    insert_layer(doc, sample_image(250, 1490), "above", -4, 5, LayerKind::raster());
    doc.layers[1].blend = BlendMode::Multiply;
    doc.layers[1].opacity = 0.6f;
    TempDir dir;
    const RgbaImage whole = composite_document(doc, PixelRect{0, 0, doc.width, doc.height});
    const std::uint64_t row = std::uint64_t{doc.width} * 4;
    // The canvas size itself, a reduction and an enlargement; the last two do not keep the
    // proportions, so the horizontal and vertical scales differ.
    for (const ImageSize size : {ImageSize{301, 1500}, ImageSize{120, 610}, ImageSize{333, 2100}}) {
        // The reference path composites everything, scales it in one go and encodes it in one
        // call; the banded export has to match it byte for byte.
        const RgbaImage scaled = resize_rgba(whole, size.width, size.height);
        for (const ExportFormat& format : {ExportFormat::png(), ExportFormat::jpeg(90)}) {
            const Bytes want = encode_image(scaled, format).value();
            // One byte is less than a single row, so the export must still move forward. Room for
            // 37 canvas rows splits the 1500 into 40 full bands and 20 rows, and room for 600 into
            // two and a half.
            for (const std::uint64_t band_bytes : {std::uint64_t{1}, row * 37, row * 600, kExportBandBytes}) {
                SCOPED_TRACE(debug_export_format(format) + " " + std::to_string(size.width) + "×" +
                             std::to_string(size.height) + " " + std::to_string(band_bytes));
                ASSERT_TRUE(save_document_encoded(dir / "out", doc, format, size.width, size.height, band_bytes));
                EXPECT_EQ(read_bytes(dir / "out"), want);
            }
        }
    }
    // Equal bytes would also come from two paths that are wrong in the same way, so the PNG is
    // decoded once and compared with the composite itself.
    auto back = decode_png(encode_image(whole, ExportFormat::png()).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->image.data, whole.data);
    EXPECT_GT(png_chunks(encode_image(whole, ExportFormat::png()).value()).size(), 4u);
}

}  // namespace
