// TIFF reading: sample layouts and extra samples, colour models against
// ImageMagick or against values worked out by hand where ImageMagick reads
// the file wrongly, and small files that claim huge images or tiles.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/formats/open.hpp"
#include "core/formats/tiff.hpp"
#include "core/tests/formats_test_util.hpp"

using namespace kestro::core;
using namespace kestro::core::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TiffLayout {
    std::uint32_t width = 1, height = 1;
    std::uint16_t spp = 1, bps = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint16_t> extras;
    bool write_extras = false;  // ExtraSamples written even when empty
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t tile_width = 0, tile_length = 0;  // tiled when set
    std::uint16_t orientation = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
};

// A TIFF written by libtiff: `data` holds each strip's or tile's bytes in
// turn, `chunk` bytes each (the last one may be shorter). Whole rows when
// `chunk` is 0.
Bytes write_tiff(const TempDir& dir, const TiffLayout& s, const Bytes& data, std::size_t chunk = 0) {
    const auto path = dir / "w.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    std::vector<std::uint16_t> map(std::size_t{1} << s.bps);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 65535 / (map.size() - 1));
    if (s.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    if (!s.extras.empty() || s.write_extras)
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extras.size()), s.extras.data());
    auto* p = const_cast<std::uint8_t*>(data.data());
    if (s.tile_width != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile_width);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile_length);
        EXPECT_GE(TIFFWriteEncodedTile(t, 0, p, static_cast<tmsize_t>(data.size())), 0);
    } else if (chunk != 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
        for (std::size_t at = 0, strip = 0; at < data.size(); at += chunk, ++strip)
            EXPECT_GE(TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(strip), p + at,
                                            static_cast<tmsize_t>(std::min(chunk, data.size() - at))),
                      0);
    } else {
        const std::size_t row = (std::size_t{s.width} * s.spp * s.bps + 7) / 8;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(8192 / row)));
        for (std::uint32_t y = 0; y < s.height; ++y)
            EXPECT_EQ(TIFFWriteScanline(t, p + (y % std::max<std::size_t>(1, data.size() / row)) * row, y, 0), 1);
    }
    TIFFClose(t);
    return read_bytes(path);
}

std::vector<Rgba8> pixels(const RgbaImage& img) {
    std::vector<Rgba8> out;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(img.get(x, y));
    return out;
}

Bytes le16(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<std::uint8_t>(x & 255)), b.push_back(static_cast<std::uint8_t>((x >> 8) & 255));
    return b;
}

struct SampleCase {
    const char* name;
    TiffLayout layout;
    Bytes samples;
    std::vector<Rgba8> expected;  // empty: refused
    int magick_tolerance;         // -1: ImageMagick reads this file differently (see the case)
};

TEST(Tiff, SampleLayoutsAndExtraSamples) {
    REQUIRE_MAGICK();
    TempDir dir;
    constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB, kGrey = PHOTOMETRIC_MINISBLACK;
    constexpr std::uint16_t kUnspec = EXTRASAMPLE_UNSPECIFIED, kAssoc = EXTRASAMPLE_ASSOCALPHA,
                            kUnassoc = EXTRASAMPLE_UNASSALPHA;
    const std::vector<SampleCase> cases = {
        // Declared extra samples that the samples per pixel cannot hold: the
        // alpha would be read past the end of the row.
        {"rgb with one sample too few", {2, 1, 3, 8, 1, kRgb, {kUnassoc}}, {100, 50, 20, 10, 20, 30}, {}, -1},
        {"grey with no room for alpha", {2, 1, 1, 8, 1, kGrey, {kUnassoc}}, {100, 10}, {}, -1},
        {"grey 16 with no room for alpha", {3, 1, 1, 16, 1, kGrey, {kAssoc}}, le16({1000, 2000, 3000}), {}, -1},
        {"rgb 16 with two extras too many", {1, 1, 4, 16, 1, kRgb, {kUnassoc, kUnspec}}, le16({1, 2, 3, 4}), {}, -1},
        // An undeclared or unspecified extra sample is straight alpha.
        {"rgba without extra samples", {2, 1, 4, 8, 1, kRgb}, {100, 50, 20, 128, 10, 20, 30, 0},
         {{100, 50, 20, 128}, {10, 20, 30, 0}}, 0},
        {"rgba unspecified", {2, 1, 4, 8, 1, kRgb, {kUnspec}}, {100, 50, 20, 128, 10, 20, 30, 0},
         {{100, 50, 20, 128}, {10, 20, 30, 0}}, 0},
        {"grey alpha without extra samples", {2, 1, 2, 8, 1, kGrey}, {100, 128, 10, 0},
         {{100, 100, 100, 128}, {10, 10, 10, 0}}, 0},
        // Premultiplied: 100 · 255 / 128 = 199.2, 50 → 99.6, 20 → 39.8.
        {"rgba associated", {1, 1, 4, 8, 1, kRgb, {kAssoc}}, {100, 50, 20, 128}, {{199, 100, 40, 128}}, 1},
        // At 16 bits the division is done before the reduction to 8 bits:
        // 300/771 of full scale is 99.2, where 8-bit samples (1/3) give 85.
        {"rgba 16 associated, faint", {1, 1, 4, 16, 1, kRgb, {kAssoc}}, le16({300, 300, 0, 771}), {{99, 99, 0, 3}}, 1},
        {"alpha after an unassociated first extra", {1, 1, 5, 8, 1, kRgb, {kUnassoc, kUnspec}}, {100, 50, 20, 128, 64},
         {{100, 50, 20, 128}}, 0},
        // ImageMagick takes the first extra sample as alpha whatever its
        // declared type; the declared alpha is the fifth sample.
        {"alpha declared second", {1, 1, 5, 8, 1, kRgb, {kUnspec, kUnassoc}}, {100, 50, 20, 128, 64},
         {{100, 50, 20, 64}}, -1},
        {"grey 12 bits", {3, 1, 1, 12, 1, kGrey}, {0x00, 0x08, 0x00, 0xff, 0xf0},
         {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}, 1},
        {"grey 2 bits with alpha", {4, 1, 2, 2, 1, kGrey}, {0b00'11'01'10, 0b10'01'11'00},
         {{0, 0, 0, 255}, {85, 85, 85, 170}, {170, 170, 170, 85}, {255, 255, 255, 0}}, 0},
        // Signed samples are offset so the most negative is black; ImageMagick
        // takes 8-bit signed samples as unsigned (-1 comes out white).
        {"signed 8", {5, 1, 1, 8, SAMPLEFORMAT_INT, kGrey}, {0x80, 0xff, 0x00, 0x01, 0x7f},
         {{0, 0, 0, 255}, {127, 127, 127, 255}, {128, 128, 128, 255}, {129, 129, 129, 255}, {255, 255, 255, 255}}, -1},
        {"signed 16", {5, 1, 1, 16, SAMPLEFORMAT_INT, kGrey}, le16({-32768, -1, 0, 1, 32767}),
         {{0, 0, 0, 255}, {127, 127, 127, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}, 1},
        {"half float", {3, 1, 1, 16, SAMPLEFORMAT_IEEEFP, kGrey}, le16({0x0000, 0x3800, 0x3c00}),
         {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}, -1},
        {"24-bit float is refused", {1, 1, 1, 24, SAMPLEFORMAT_IEEEFP, kGrey}, {0, 0, 0}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = write_tiff(dir, c.layout, c.samples);
        auto img = decode_image_bytes(file);
        if (c.expected.empty()) {
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error().display().rfind("tiff: ", 0), 0u) << img.error().display();
            continue;
        }
        ASSERT_TRUE(img) << img.error().display();
        EXPECT_EQ(pixels(*img), c.expected);
        if (c.magick_tolerance >= 0) {
            write_bytes(dir / "m.tif", file);
            RgbaImage ref;
            ASSERT_TRUE(magick_read((dir / "m.tif").string(), "", dir / "m.raw", ref));
            EXPECT_LE(max_channel_diff(*img, ref), c.magick_tolerance);
        }
    }
}

// 0..max across the image, stored as MinIsWhite (inverted): the picture is
// the ramp. ImageMagick 6 ignores MinIsWhite below 8 bits, reading and
// writing, so the check is against the ramp itself.
TEST(Tiff, MinIsWhiteIsInvertedBack) {
    TempDir dir;
    for (std::uint16_t bits : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(bits);
        const std::uint32_t max = (1u << bits) - 1;
        const std::uint32_t width = std::min<std::uint32_t>(max + 1, 256);
        Bytes row((width * bits + 7) / 8, 0);
        std::vector<Rgba8> expected;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = x * max / (width - 1);
            const std::uint32_t stored = max - v;
            if (bits == 16) {
                row[x * 2] = stored & 255, row[x * 2 + 1] = static_cast<std::uint8_t>(stored >> 8);
            } else {
                for (std::uint32_t b = 0; b < bits; ++b)
                    if (stored >> (bits - 1 - b) & 1) {
                        const std::uint32_t bit = x * bits + b;
                        row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                    }
            }
            const auto g = static_cast<std::uint8_t>((v * 510 + max) / (2 * max));  // round(v · 255 / max)
            expected.push_back({g, g, g, 255});
        }
        TiffLayout layout{width, 1, 1, bits, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE};
        if (bits == 1) layout.compression = COMPRESSION_CCITTFAX4;
        auto img = decode_image_bytes(write_tiff(dir, layout, row));
        ASSERT_TRUE(img) << img.error().display();
        EXPECT_EQ(pixels(*img), expected);
    }
}

TEST(Tiff, ColourModelsMatchImageMagick) {
    REQUIRE_MAGICK();
    TempDir dir;
    const std::string alpha = "-alpha set -channel A -fx i/w +channel";
    struct Case {
        const char* file;
        std::string make;
        int tolerance;
    };
    // ImageMagick converts CIELab with its own rounding of the same D65
    // formulas: up to 5 apart in dark, saturated colours.
    const std::vector<Case> cases = {
        {"lab.tif", "rose: -colorspace Lab", 5},
        {"lab16.tif", "rose: -colorspace Lab -depth 16", 6},
        {"lab-alpha.tif", "rose: " + alpha + " -colorspace Lab", 5},
        {"rgba16-associated.tif", "rose: " + alpha + " -depth 16 -define tiff:alpha=associated", 1},
        {"planar-alpha.tif", "rose: " + alpha + " -interlace Plane", 0},
        {"planar-tiled.tif", "rose: " + alpha + " -interlace Plane -define tiff:tile-geometry=16x16", 0},
        {"grey12.tif", "rose: -colorspace Gray -depth 12", 1},
        {"rgb12-lzw.tif", "rose: -depth 12 -compress LZW", 1},
        {"rgb16-lzw-predictor.tif", "rose: -depth 16 -compress LZW -define tiff:predictor=2", 1},
        {"cmyk.tif", "rose: -colorspace CMYK", 1},
        // The alpha as the file declares it: straight, premultiplied (the
        // inks divided out) or unspecified; at 16 bits and in planes.
        {"cmyk-cutout.tif", "-size 40x30 xc:red -alpha set -channel A -fx \"i<20?0:1\" +channel -colorspace CMYK -depth 8",
         0},
        {"cmyk-cutout-1bit.tif", "-size 40x30 xc:red -alpha set -channel A -fx \"i<20?0:1\" +channel -colorspace CMYK",
         0},
        {"cmyk-alpha.tif", "rose: " + alpha + " -colorspace CMYK", 1},
        {"cmyk-alpha-associated.tif", "rose: " + alpha + " -colorspace CMYK -define tiff:alpha=associated", 1},
        {"cmyk-alpha-unspecified.tif", "rose: " + alpha + " -colorspace CMYK -define tiff:alpha=unspecified", 1},
        {"cmyk16-alpha.tif", "rose: " + alpha + " -colorspace CMYK -depth 16", 1},
        {"cmyk-alpha-planar.tif", "rose: " + alpha + " -colorspace CMYK -interlace Plane", 1},
        {"ycbcr-jpeg.tif", "rose: -colorspace YCbCr -compress JPEG -quality 95", 0},
        {"min-is-white-8.tif", "rose: -colorspace Gray -define quantum:polarity=min-is-white", 0},
        {"min-is-white-16.tif", "rose: -colorspace Gray -depth 16 -define quantum:polarity=min-is-white", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        ASSERT_TRUE(magick(c.make + " " + shell_quote("TIFF:" + path.string())));
        auto img = decode_image_bytes(read_bytes(path));
        ASSERT_TRUE(img) << img.error().display();
        RgbaImage ref;
        ASSERT_TRUE(magick_read(path.string(), "", dir / "ref.raw", ref));
        EXPECT_LE(max_channel_diff(*img, ref), c.tolerance);
    }
}

// Old-style JPEG: the whole JPEG stream is pointed at by the file. libtiff
// hands back its YCbCr samples; the picture is the JPEG's own. (ImageMagick
// 6 reads these files as a green picture.)
TEST(Tiff, OldStyleJpegIsTheEmbeddedJpeg) {
    REQUIRE_MAGICK();
    TempDir dir;
    const auto jpg = dir / "r.jpg";
    ASSERT_TRUE(magick("rose: -quality 90 -sampling-factor 1x1 " + shell_quote(jpg.string())));
    const Bytes stream = read_bytes(jpg);
    auto expected = decode_image_bytes(stream);
    ASSERT_TRUE(expected);

    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto p16 = [&](unsigned v) { b.push_back(v & 255), b.push_back(v >> 8 & 255); };
    auto p32 = [&](std::uint32_t v) { p16(v & 0xffff), p16(v >> 16); };
    const std::uint32_t entries = 12, extra_at = 8 + 2 + entries * 12 + 4, data_at = extra_at + 6;
    const auto n = static_cast<std::uint32_t>(stream.size());
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        p16(tag), p16(type), p32(count);
        if (type == 3 && count == 1) p16(value), p16(0);
        else p32(value);
    };
    p16(entries);
    entry(256, 3, 1, 70), entry(257, 3, 1, 46), entry(258, 3, 3, extra_at), entry(259, 3, 1, 6);
    entry(262, 3, 1, 6), entry(273, 4, 1, data_at), entry(277, 3, 1, 3), entry(278, 3, 1, 46);
    entry(279, 4, 1, n), entry(513, 4, 1, data_at), entry(514, 4, 1, n);
    b.insert(b.end(), {0x12, 0x02, 3, 0, 2, 0, 0, 0, 1, 0, 1, 0});  // YCbCrSubsampling 1, 1
    p32(0);
    p16(8), p16(8), p16(8);
    b.insert(b.end(), stream.begin(), stream.end());

    auto img = decode_image_bytes(b);
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(max_channel_diff(*img, *expected), 0);
}

// A square MinIsWhite CCITT G4 page, all white: one bit (a vertical-mode
// code) a row, then the end-of-block code.
Bytes g4_white(std::uint32_t side, std::uint16_t orientation) {
    Bytes data((side + 24 + 7) / 8, 0);
    for (std::uint32_t i = 0; i < side; ++i) data[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    for (std::uint32_t bit : {side + 11, side + 23}) data[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto p16 = [&](unsigned v) { b.push_back(v & 255), b.push_back(v >> 8 & 255); };
    auto p32 = [&](std::uint32_t v) { p16(v & 0xffff), p16(v >> 16); };
    const std::uint32_t entries = 10, data_at = 8 + 2 + entries * 12 + 4;
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        p16(tag), p16(type), p32(1);
        if (type == 3) p16(value), p16(0);
        else p32(value);
    };
    p16(entries);
    entry(256, 4, side), entry(257, 4, side), entry(258, 3, 1), entry(259, 3, 4), entry(262, 3, 0);
    entry(273, 4, data_at), entry(274, 3, orientation), entry(277, 3, 1), entry(278, 4, side);
    entry(279, 4, static_cast<std::uint32_t>(data.size()));
    p32(0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(Tiff, SmallFilesClaimingHugeImagesAreRefused) {
    TempDir dir;
    // 23170² fits 512 MiB at one byte a pixel, not as RGBA.
    const Bytes file = g4_white(23170, 1);
    EXPECT_LT(file.size(), 3100u);
    auto refused = decode_image_bytes(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "image of 23170×23170 px exceeds the decoding limit of 512 MiB");
    auto img = decode_image_bytes(g4_white(1000, 6));
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->width, 1000u);
    EXPECT_EQ(img->get(999, 999), (Rgba8{255, 255, 255, 255}));
}

// Tag `tag` of a little-endian file's first directory set to a LONG `value`.
void set_long_tag(Bytes& tiff, std::uint16_t tag, std::uint32_t value) {
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | tiff[at + i];
        return v;
    };
    const std::size_t ifd = get(4, 4);
    for (std::size_t e = ifd + 2; e < ifd + 2 + get(ifd, 2) * 12; e += 12) {
        if (get(e, 2) != tag) continue;
        tiff[e + 2] = 4, tiff[e + 3] = 0;  // LONG, one value
        for (int i = 0; i < 4; ++i) tiff[e + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// One pixel in one 16 × 33554432 tile (512 MiB at 8 bits, 1 GiB at 16):
// only the rows inside the image are decoded.
TEST(Tiff, TilesLargerThanTheImageDecodeOnlyTheImage) {
    TempDir dir;
    TiffLayout layout{1, 1, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK};
    layout.tile_width = 16, layout.tile_length = 33554432;
    const Bytes grey8 = write_tiff(dir, layout, Bytes(16, 0x80));
    EXPECT_LT(grey8.size(), 400u);
    auto img = decode_image_bytes(grey8);
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(pixels(*img), (std::vector<Rgba8>{{128, 128, 128, 255}}));

    layout.bps = 16;
    img = decode_image_bytes(write_tiff(dir, layout, le16({0xffff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(pixels(*img), (std::vector<Rgba8>{{255, 255, 255, 255}}));

    // Tile rows are decoded whole: one row of 2 GiB and 16 bytes is more
    // working memory than any decode may have.
    TiffLayout wide{1, 1, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK};
    wide.tile_width = wide.tile_length = 16;
    Bytes wide_file = write_tiff(dir, wide, Bytes(256, 0));
    set_long_tag(wide_file, TIFFTAG_TILEWIDTH, (1u << 31) + 16);
    img = decode_image_bytes(wide_file);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().display(),
              "decoding the image of 1×1 px needs 2049 MiB of working memory, more than the limit of 2.0 GiB");

    // libtiff's reader decodes whole tiles: one of 256 MiB or 512 MiB is
    // refused as far larger than the image, one of 4 GiB as more working
    // memory than any decode may have.
    layout.photometric = PHOTOMETRIC_PALETTE;
    for (const auto& [bits, length, message] :
         {std::tuple{8, 16777216u, "tiff: the tile size does not fit the image"},
          std::tuple{8, 33554432u, "tiff: the tile size does not fit the image"},
          std::tuple{16, 134217728u,
                     "decoding the image of 1×1 px needs 4096 MiB of working memory, more than the limit of 2.0 GiB"}}) {
        SCOPED_TRACE(length);
        layout.bps = static_cast<std::uint16_t>(bits), layout.tile_length = length;
        img = decode_image_bytes(write_tiff(dir, layout, Bytes(16, 0)));
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().display(), message);
    }
}

TEST(Tiff, DataShorterThanTheImageFails) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::uint16_t planar;
    };
    for (const Case& c : {Case{"uncompressed", COMPRESSION_NONE, PLANARCONFIG_CONTIG},
                          Case{"deflate", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG},
                          Case{"deflate planar", COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE}}) {
        SCOPED_TRACE(c.name);
        TiffLayout layout{64, 64, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB};
        layout.compression = c.compression, layout.planar = c.planar;
        // One strip per plane holding a tenth of its rows.
        const std::size_t plane = c.planar == PLANARCONFIG_CONTIG ? 64 * 64 * 3 : 64 * 64;
        Bytes data(c.planar == PLANARCONFIG_CONTIG ? plane : plane * 3, 7);
        const Bytes full = write_tiff(dir, layout, data, plane);
        ASSERT_TRUE(decode_image_bytes(full));
        const std::size_t planes = c.planar == PLANARCONFIG_CONTIG ? 1 : 3;
        auto img = decode_image_bytes(write_tiff(dir, layout, Bytes(plane / 10 * planes, 7), plane / 10));
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().display().rfind("tiff: ", 0), 0u) << img.error().display();
    }
}

}  // namespace
