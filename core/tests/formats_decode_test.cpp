// Raster decoding and opening: every format and variant against
// ImageMagick's own reading of the same file, EXIF orientation, the decoding
// limit, damaged data, routing by extension and file-system edge cases.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/decode_budget.hpp"
#include "core/formats/open.hpp"
#include "core/formats/orientation.hpp"
#include "core/formats/png.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/zip_writer.hpp"
#include "core/tests/formats_test_util.hpp"

using namespace kestro::core;
using namespace kestro::core::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Alpha is the column divided by the width, so in the 70 pixel wide rose it climbs from 0 at the
// left edge to 69/70 at the right, and no pixel is fully opaque. The closing +channel restores the
// default channel selection, so operators added after this text act on colour again.
const std::string kAlpha = "-alpha set -channel A -fx i/w +channel";
// A hard cut at column 20, with alpha either 0 or full. Formats and palettes with only on-or-off
// transparency can hold it exactly, which the ramp of kAlpha would not allow.
const std::string kCutout = "-alpha set -channel A -fx \"i<20?0:1\" +channel";

// The high byte is not masked: storing it in a uint8_t keeps its low eight bits. The 32-bit
// writers below rely on these 16-bit ones, passing the halves in the order of their endianness.
void put16be(Bytes& b, unsigned v) { b.push_back(v >> 8), b.push_back(v & 255); }
void put32be(Bytes& b, std::uint32_t v) { put16be(b, v >> 16), put16be(b, v & 0xffff); }
void put16le(Bytes& b, unsigned v) { b.push_back(v & 255), b.push_back((v >> 8) & 255); }
void put32le(Bytes& b, std::uint32_t v) { put16le(b, v & 0xffff), put16le(b, v >> 16); }
void put24le(Bytes& b, std::uint32_t v) { put16le(b, v & 0xffff), b.push_back((v >> 16) & 255); }

// A TIFF-structured EXIF block whose first IFD holds only the orientation.
Bytes exif_block(unsigned orientation, bool big_endian = false) {
    // The result has 26 bytes: an 8-byte header, the entry count at 8, one 12-byte entry at 10 and
    // the offset of the next directory at 22. The orientation value sits at offset 18, a position
    // BrokenOrientationLeavesTheImageAsStored counts on.
    Bytes b;
    auto p16 = [&](unsigned v) { big_endian ? put16be(b, v) : put16le(b, v); };
    auto p32 = [&](std::uint32_t v) { big_endian ? put32be(b, v) : put32le(b, v); };
    b.push_back(big_endian ? 'M' : 'I'), b.push_back(big_endian ? 'M' : 'I');
    // 42 is TIFF's fixed marker, 8 the offset of the first directory, which follows directly, and
    // 1 its number of entries.
    p16(42), p32(8), p16(1);
    // A type 3 value is two bytes wide and sits at the front of the four-byte value field in both
    // byte orders, so the zero padding comes after it even in the big-endian block.
    p16(0x0112), p16(3), p32(1), p16(orientation), p16(0);
    // A next-directory offset of zero ends the chain.
    p32(0);
    return b;
}

// Places an APP1 segment directly behind the two-byte start marker and copies the rest of the JPEG
// unchanged. The input must therefore begin with that marker and have at least two bytes.
Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xff), out.push_back(0xe1);
    // A JPEG segment length counts its own two bytes but not the marker. The 26-byte block from
    // exif_block plus the 6-byte prefix gives 32, written as 34.
    put16be(out, static_cast<unsigned>(app1.size() + 2));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Builds length, type, data and checksum in PNG's order. The type must have at least four
// characters, and empty data is fine: IEND becomes a 12-byte chunk.
Bytes png_chunk(const char* type, const Bytes& data) {
    Bytes c;
    put32be(c, static_cast<std::uint32_t>(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, so it starts four bytes in. It
    // has to be taken before it is appended itself.
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4)));
    put32be(c, crc);
    return c;
}

Bytes png_with_exif(const Bytes& png, const Bytes& tiff) {
    // 33 is the 8-byte signature plus the 25 bytes of the IHDR chunk (length 4, type 4, data 13,
    // checksum 4). Inserting here puts the orientation ahead of the image data.
    Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
    const Bytes chunk = png_chunk("eXIf", tiff);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// A simple-format WebP turned into the extended format with an EXIF chunk.
Bytes webp_with_exif(const Bytes& webp, std::uint32_t w, std::uint32_t h, const Bytes& tiff) {
    // The four zeros after RIFF hold the place of the file size, which is known only once all
    // chunks are in and is filled in at the end.
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    // The extended header's payload is 10 bytes: one of flags, three reserved, then three each for
    // the canvas width and height, both stored minus one.
    put32le(out, 10);
    // 0x08 announces the EXIF chunk and 0x10 announces alpha.
    out.push_back(0x08 | 0x10), out.push_back(0), out.push_back(0), out.push_back(0);
    put24le(out, w - 1), put24le(out, h - 1);
    // Skips the old 12-byte RIFF header and keeps the image chunk as it is. The w and h passed in
    // must match that image, as they become the canvas.
    out.insert(out.end(), webp.begin() + 12, webp.end());
    out.insert(out.end(), {'E', 'X', 'I', 'F'});
    put32le(out, static_cast<std::uint32_t>(tiff.size()));
    out.insert(out.end(), tiff.begin(), tiff.end());
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's own size
    // above, but it is counted in the file size below.
    if (tiff.size() % 2) out.push_back(0);
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself.
    const std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

Result<RgbaImage> decode(const Bytes& b) { return decode_image_bytes(b); }

// fn(i) for i in [0, n) on eight threads.
template <class Fn>
void parallel_for_each(std::size_t n, Fn fn) {
    // The shared counter hands out the work: fetch_add returns the old value, so each index goes
    // to exactly one thread, and a slow item does not hold up the others. Calls to fn overlap in
    // time and come in no fixed order, so fn may write only to what belongs to its own index.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // A thread stops at the first index at or past n. The counter may run past n by one
            // for each thread, and with n of 0 no call is made.
            for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
        });
    // The threads hold references to this call's locals and to fn, so all of them must finish
    // before it returns.
    for (auto& th : threads) th.join();
}

// Fixture for tests that have ImageMagick produce their input. The suites that only use hand-made
// bytes are plain TEST cases and do not go through this setup.
class FormatsDecode : public ::testing::Test {
protected:
    // Runs before each test of the fixture, ahead of the first call to make or reference.
    void SetUp() override { REQUIRE_MAGICK(); }
    // Makes `name` with `convert {args} {path}`; a trailing "FORMAT:" in
    // the arguments is put in front of the path.
    Bytes make(const std::string& name, const std::string& args) {
        // The name is relative to the test's own directory. Calling again with the same name
        // replaces the file, so names must differ when calls run at the same time, as they do in
        // EveryVariantMatchesImageMagick.
        const auto p = dir_ / name;
        std::string ops = args, prefix;
        // "rose: PNG32:" splits at its last space into the operations "rose:" and the prefix
        // "PNG32:", giving an output such as PNG32:/dir/a.png. Arguments that end in a colon must
        // therefore have a space before the format. Without a trailing colon the file's extension
        // is left to choose the format.
        if (!ops.empty() && ops.back() == ':') {
            const std::size_t sp = ops.rfind(' ');
            prefix = ops.substr(sp + 1);
            ops.erase(sp);
        }
        // A failed command is recorded without ending the function, which returns a value and may
        // run on a worker thread where a fatal assertion could not stop the test. The arguments in
        // the message tell which file it was.
        EXPECT_TRUE(magick(ops + " " + shell_quote(prefix + p.string()))) << args;
        return read_bytes(p);
    }
    RgbaImage reference(const std::string& input, const std::string& ops = "") {
        RgbaImage ref;
        // Several threads call this at once, so every call takes its own number from the counter
        // and with it its own scratch file. With a shared name, one reading could overwrite
        // another.
        static std::atomic<int> serial{0};
        const auto scratch = dir_ / ("ref" + std::to_string(serial++) + ".raw");
        EXPECT_TRUE(magick_read(input, ops, scratch, ref)) << input << " " << ops;
        return ref;
    }
    TempDir dir_;
};

// One row of the comparison: how to make a file, and how ImageMagick is to read that same file
// back as the expected pixels.
struct VariantCase {
    const char* name;
    std::string file;
    std::string make;       // convert arguments before the output path
    std::string ref_input;  // appended to the path for ImageMagick's reading
    // Operations applied while reading the reference, needed where ImageMagick would otherwise
    // hand back something other than sRGB pixels, as for the CMYK JPEG.
    std::string ref_ops;
    // The largest difference allowed in any channel of any pixel. 0 demands identical pixels, and
    // 1 lets a value land one step away, as when 16 bits are rounded down to 8.
    int tolerance;
};

TEST_F(FormatsDecode, EveryVariantMatchesImageMagick) {
    // File names must be unique across the rows, since all files are made in one directory at the
    // same time. A new row needs a tolerance of 0 unless its format really rounds or converts. The
    // suffix "[0]" picks the first frame of an animation, and "[1]" the second icon of the list
    // 16,48,32, which is the 48 pixel one.
    const std::vector<VariantCase> cases = {
        {"png rgba 8", "a.png", "rose: " + kAlpha + " PNG32:", "", "", 0},
        {"png rgba 16", "a16.png", "rose: " + kAlpha + " -depth 16 PNG64:", "", "", 1},
        {"png grey 8", "g.png", "rose: -colorspace Gray -define png:color-type=0 -depth 8 PNG:", "", "", 0},
        {"png grey 16", "g16.png", "rose: -colorspace Gray -define png:color-type=0 -depth 16 PNG:", "", "", 1},
        {"png grey alpha", "ga.png", "rose: -colorspace Gray " + kAlpha + " -define png:color-type=4 PNG:", "", "", 0},
        {"png palette with transparency", "p.png", "rose: -colors 16 " + kCutout + " PNG8:", "", "", 0},
        {"png rgb", "rgb.png", "rose: PNG24:", "", "", 0},
        {"png interlaced", "i.png", "rose: " + kAlpha + " -interlace PNG PNG32:", "", "", 0},
        {"png interlaced 16", "i16.png", "rose: " + kAlpha + " -depth 16 -interlace PNG PNG64:", "", "", 1},
        {"jpeg baseline", "b.jpg", "rose: -quality 90 JPEG:", "", "", 0},
        {"jpeg progressive", "pr.jpg", "rose: -quality 90 -interlace Plane JPEG:", "", "", 0},
        {"jpeg grey", "g.jpg", "rose: -colorspace Gray JPEG:", "", "", 0},
        {"jpeg cmyk", "c.jpg", "rose: -colorspace CMYK JPEG:", "", "-colorspace sRGB", 2},
        {"gif", "a.gif", "rose: -colors 64 GIF:", "", "", 0},
        {"gif transparent", "t.gif", "rose: -colors 64 " + kCutout + " GIF:", "", "", 0},
        {"gif interlaced", "il.gif", "rose: -colors 64 -interlace GIF GIF:", "", "", 0},
        {"gif animated", "an.gif", "-size 20x10 xc:red xc:blue -loop 0 GIF:", "[0]", "", 0},
        {"webp lossless", "l.webp", "rose: " + kAlpha + " -define webp:lossless=true WEBP:", "", "", 0},
        {"webp lossy", "y.webp", "rose: -quality 80 WEBP:", "", "", 0},
        {"webp lossy alpha", "ya.webp", "rose: " + kAlpha + " -quality 80 WEBP:", "", "", 0},
        {"webp animated", "an.webp", "-size 20x10 xc:red xc:blue -loop 0 -define webp:lossless=true WEBP:", "[0]", "",
         0},
        {"tiff rgb", "a.tif", "rose: TIFF:", "", "", 0},
        {"tiff rgba 16 unassociated", "a16.tif", "rose: " + kAlpha + " -depth 16 TIFF:", "", "", 1},
        {"tiff rgba associated", "as.tif", "rose: " + kAlpha + " -define tiff:alpha=associated TIFF:", "", "", 1},
        {"tiff grey", "g.tif", "rose: -colorspace Gray TIFF:", "", "", 0},
        {"tiff palette", "p.tif", "rose: -colors 16 -type Palette TIFF:", "", "", 1},
        {"tiff bilevel", "m.tif", "rose: -monochrome TIFF:", "", "", 0},
        {"tiff lzw tiled", "lt.tif", "rose: " + kAlpha + " -compress LZW -define tiff:tile-geometry=16x16 TIFF:", "",
         "", 0},
        {"tiff planar", "pl.tif", "rose: -interlace Plane TIFF:", "", "", 0},
        {"tiff jpeg", "j.tif", "rose: -compress JPEG TIFF:", "", "", 3},
        {"bmp 24", "b24.bmp", "rose: BMP3:", "", "", 0},
        {"bmp 32 alpha bit fields", "b32.bmp", "rose: " + kAlpha + " BMP:", "", "", 0},
        {"bmp 8 palette", "b8.bmp", "rose: -colors 200 -type Palette -compress None BMP3:", "", "", 0},
        {"bmp 4 palette", "b4.bmp", "rose: -colors 16 -type Palette -compress None BMP3:", "", "", 0},
        {"bmp 1", "b1.bmp", "rose: -monochrome BMP3:", "", "", 0},
        {"bmp rle8", "r8.bmp", "rose: -colors 200 -type Palette -compress RLE BMP3:", "", "", 0},
        {"bmp 565 bit fields", "b565.bmp", "rose: -define bmp:subtype=RGB565 BMP:", "", "", 1},
        {"bmp 555 masks after header", "b555.bmp", "rose: -define bmp:subtype=RGB555 BMP3:", "", "", 1},
        {"bmp os2 core header", "b2.bmp", "rose: BMP2:", "", "", 0},
        {"ico bitmap with alpha", "a.ico", "rose: -resize 32x32! " + kCutout + " ICO:", "", "", 0},
        {"ico largest of three", "m.ico", "rose: -define icon:auto-resize=16,48,32 ICO:", "[1]", "", 0},
        {"ico png entry", "p.ico", "rose: -resize 256x256! " + kAlpha + " ICO:", "", "", 0},
    };
    // ImageMagick starts slowly: make and read the files on several threads.
    std::vector<Bytes> files(cases.size());
    // Both vectors get their full length before the threads start. Each thread then writes only
    // its own element, so no lock is needed and nothing is reallocated under a running thread.
    std::vector<RgbaImage> refs(cases.size());
    parallel_for_each(cases.size(), [&](std::size_t i) {
        files[i] = make(cases[i].file, cases[i].make);
        refs[i] = reference((dir_ / cases[i].file).string() + cases[i].ref_input, cases[i].ref_ops);
    });
    // Decoding and checking wait until all threads are joined and run on the test's own thread,
    // where a fatal assertion can end the test.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes& bytes = files[i];
        ASSERT_FALSE(bytes.empty());
        auto ours = decode(bytes);
        ASSERT_TRUE(ours) << ours.error().display();
        const RgbaImage& ref = refs[i];
        // The sizes must agree before the pixels are compared. A wrong size ends the whole test,
        // while a colour difference is recorded and the next row still runs.
        ASSERT_EQ(ours->width, ref.width);
        ASSERT_EQ(ours->height, ref.height);
        EXPECT_LE(max_channel_diff(*ours, ref), c.tolerance);
    }
}

TEST_F(FormatsDecode, GreyAndDeepPngBecomeEightBitRgba) {
    // gray60 is 0.6 × 255 = 153, or 153 × 257 = 39321 as a 16-bit sample, so reducing it to eight
    // bits has an exact answer. The single stored channel must be copied to red, green and blue,
    // with alpha set to opaque.
    auto grey = decode(make("g.png", "-size 4x1 xc:gray60 -define png:color-type=0 -depth 16 PNG:"));
    ASSERT_TRUE(grey);
    for (std::uint32_t x = 0; x < 4; ++x) {
        const Rgba8 p = grey->get(x, 0);
        EXPECT_EQ(p[0], 153);
        EXPECT_EQ(p[1], 153);
        EXPECT_EQ(p[2], 153);
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(FormatsDecode, AnimatedFilesOpenAsTheirFirstFrame) {
    for (const char* name : {"a.gif", "a.webp"}) {
        SCOPED_TRACE(name);
        // There is no trailing format here, so the extension decides between GIF and WebP. The
        // lossless setting matters to the WebP, whose red must come back as exactly 255, 0, 0.
        auto img = decode(make(name, "-size 6x4 xc:red xc:lime xc:blue -loop 0 -define webp:lossless=true"));
        ASSERT_TRUE(img) << img.error().display();
        ASSERT_EQ(img->width, 6u);
        ASSERT_EQ(img->height, 4u);
        // Red is the first frame. Lime or blue here would mean that a later frame was decoded or
        // drawn over it.
        EXPECT_EQ(img->get(3, 2), (Rgba8{255, 0, 0, 255}));
    }
    // A first frame smaller than the screen sits at its offset on transparency.
    auto off = decode(
        make("o.gif", "-dispose none -size 4x3 xc:red -set page 10x8+5+2 \\( -size 10x8 xc:blue -set page +0+0 \\) "
                      "-loop 0 GIF:"));
    // The canvas is 10 × 8 and the red frame 4 × 3 at offset 5,2, so it covers columns 5 to 8 and
    // rows 2 to 4.
    ASSERT_TRUE(off);
    ASSERT_EQ(off->width, 10u);
    // The first and last pixel of the frame are red, which fixes both its offset and its extent.
    EXPECT_EQ(off->get(5, 2), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(off->get(8, 4), (Rgba8{255, 0, 0, 255}));
    // One pixel left of the frame and the far corner of the canvas stay transparent. Both would be
    // blue if the second frame had been drawn.
    EXPECT_EQ(off->get(4, 2)[3], 0);
    EXPECT_EQ(off->get(9, 7)[3], 0);
}

// The IM operation that turns stored pixels upright for each orientation.
const char* kUpright[9] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90", "-transverse",
                           "-rotate 270"};

TEST_F(FormatsDecode, ExifOrientationIsAppliedForEveryValue) {
    // The three base files carry no added orientation, so one file of each format serves all eight
    // values, and the references are read from the same bases.
    const Bytes jpeg = make("base.jpg", "rose: -quality 95 JPEG:");
    const Bytes png = make("base.png", "rose: " + kAlpha + " PNG32:");
    const Bytes webp = make("base.webp", "rose: " + kAlpha + " -define webp:lossless=true WEBP:");
    for (unsigned o = 1; o <= 8; ++o) {
        for (int fmt = 0; fmt < 3; ++fmt) {
            SCOPED_TRACE("orientation " + std::to_string(o) + " format " + std::to_string(fmt));
            // Even orientations are written big-endian and odd ones little-endian, so each format
            // meets both byte orders.
            const Bytes exif = exif_block(o, o % 2 == 0);
            // 70 × 46 is the size of the built-in rose image. The WebP needs it spelled out
            // because its canvas size is written into the new extended header.
            const Bytes file = fmt == 0   ? jpeg_with_exif(jpeg, exif)
                               : fmt == 1 ? png_with_exif(png, exif)
                                          : webp_with_exif(webp, 70, 46, exif);
            auto ours = decode(file);
            ASSERT_TRUE(ours) << ours.error().display();
            const char* base = fmt == 0 ? "base.jpg" : fmt == 1 ? "base.png" : "base.webp";
            // The reference is the untagged file turned by ImageMagick itself, so the expected
            // pixels do not depend on how ImageMagick treats EXIF.
            const RgbaImage ref = reference((dir_ / base).string(), kUpright[o]);
            // Values 5 to 8 swap the sides, so 70 × 46 becomes 46 × 70.
            ASSERT_EQ(ours->width, o >= 5 ? 46u : 70u);
            ASSERT_EQ(ours->width, ref.width);
            ASSERT_EQ(ours->height, ref.height);
            EXPECT_EQ(max_channel_diff(*ours, ref), 0);
        }
    }
}

// While a worker decodes, the caller learns the upright size from the
// header; the pixels and errors are those of the plain open. TIFF, whose
// size takes a decode, and unreadable files give no size first.
TEST_F(FormatsDecode, OpeningAlongsideTellsTheUprightSizeFirst) {
    const Bytes jpeg = make("plain.jpg", "rose: -quality 95 JPEG:");
    // Orientation 6 is a quarter turn. The size reported for this file must be 46 × 70, not the 70
    // × 46 in its frame header.
    write_bytes(dir_ / "turned.jpg", jpeg_with_exif(jpeg, exif_block(6)));
    make("plain.png", "rose: PNG32:");
    make("plain.tif", "rose: TIFF:");
    // The PNG signature and two more bytes: enough to be recognised as PNG, but with no complete
    // header to take a size from.
    write_bytes(dir_ / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    struct Case {
        const char* name;
        std::optional<ImageSize> told;
    };
    // The expected size is what the callback has delivered by the time open_document returns. The
    // TIFF therefore lists a size as well, and only the broken file must never have called back.
    const Case cases[] = {{"turned.jpg", ImageSize{46, 70}},
                          {"plain.png", ImageSize{70, 46}},
                          {"plain.tif", ImageSize{70, 46}},
                          {"broken.png", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ImageSize> told;
        // The callback writes to a local by reference and the value is read straight after the
        // call, so open_document must not call it once it has returned.
        auto alongside = open_document(dir_ / c.name, [&](ImageSize size) { told = size; });
        auto plain = open_document(dir_ / c.name);
        EXPECT_EQ(told, c.told);
        // Both ways of opening must agree on success before either result is used. On failure
        // their messages are compared, and there are no pixels to look at.
        ASSERT_EQ(static_cast<bool>(alongside), static_cast<bool>(plain));
        if (!plain) {
            EXPECT_EQ(alongside.error().display(), plain.error().display());
            continue;
        }
        EXPECT_EQ(alongside->flat()->width, plain->flat()->width);
        EXPECT_EQ(alongside->flat()->data, plain->flat()->data);
    }
}

TEST_F(FormatsDecode, TiffUsesItsOwnOrientationTag) {
    // These three are the rotations by 180, 90 and 270 degrees.
    for (unsigned o : {3u, 6u, 8u}) {
        // Indexed by the orientation value, like kUpright, so names[6] is RightTop and goes with
        // "-rotate 90". The empty first element keeps the index equal to the tag's value.
        static const char* names[9] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                       "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
        SCOPED_TRACE(o);
        const std::string file = "o" + std::to_string(o) + ".tif";
        auto ours = decode(make(file, std::string("rose: -orient ") + names[o] + " TIFF:"));
        ASSERT_TRUE(ours) << ours.error().display();
        // The reference reads the same tagged file and turns its stored pixels with kUpright[o]. A
        // decoder that ignored the tag would differ in its pixels, and for 6 and 8 in its size
        // too.
        const RgbaImage ref = reference((dir_ / file).string(), kUpright[o]);
        ASSERT_EQ(ours->width, ref.width);
        EXPECT_EQ(max_channel_diff(*ours, ref), 0);
    }
}

TEST_F(FormatsDecode, BrokenOrientationLeavesTheImageAsStored) {
    const Bytes jpeg = make("base.jpg", "rose: JPEG:");
    Bytes bad = exif_block(6);
    // The block has 26 bytes, so this is offset 18, the low byte of the little-endian orientation
    // value, and 6 becomes 9.
    bad[bad.size() - 8] = 9;  // orientation value 9 does not exist
    auto stored = decode(jpeg);
    ASSERT_TRUE(stored);
    // The second block is a valid TIFF header whose first directory lies at 0x7fffffff, far past
    // its eight bytes. Neither block may fail the decode or turn the image: the result must equal
    // the untagged JPEG byte for byte.
    for (const Bytes& exif : {bad, Bytes{'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f}}) {
        auto img = decode(jpeg_with_exif(jpeg, exif));
        ASSERT_TRUE(img);
        ASSERT_EQ(img->width, 70u);
        ASSERT_EQ(img->height, 46u);
        EXPECT_EQ(img->data, stored->data);
    }
}

TEST_F(FormatsDecode, DamagedFilesFailWithoutOutput) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"t.png", "rose: PNG32:"},  {"t.jpg", "rose: JPEG:"}, {"t.gif", "rose: GIF:"},
        {"t.webp", "rose: WEBP:"},  {"t.tif", "rose: TIFF:"}, {"t.bmp", "rose: BMP3:"},
        {"t.ico", "rose: -resize 32x32! ICO:"}, {"p.jpg", "rose: -interlace Plane JPEG:"},
        {"r.bmp", "rose: -colors 200 -type Palette -compress RLE BMP3:"}};
    ::testing::internal::CaptureStderr();
    for (const auto& [name, args] : files) {
        SCOPED_TRACE(name);
        Bytes b = make(name, args);
        // Keeps the first 60 percent, for instance 600 bytes of 1000. The header survives, so the
        // failure has to come from reading the image data.
        b.resize(b.size() * 6 / 10);
        auto r = decode(b);
        // The checks in this loop are non-fatal on purpose: a fatal one would return from the test
        // with standard error still captured.
        EXPECT_FALSE(r);
        if (!r) {
            EXPECT_FALSE(r.error().message().empty());
        }
    }
    // Library warnings and errors never reach the standard error stream.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Hand-made files: exact pixels, limits and error paths -------------------

Bytes bmp_file(std::int32_t w, std::int32_t h, unsigned bits, std::uint32_t compression, const Bytes& palette,
               const Bytes& pixels) {
    // Writes a 14-byte file header and a 40-byte info header, 54 bytes in all, then the palette
    // and the pixels as given. The caller must supply rows already padded to four bytes. A
    // negative h marks the rows as stored top-down and passes through the cast as its two's
    // complement bits.
    Bytes b = {'B', 'M'};
    put32le(b, static_cast<std::uint32_t>(54 + palette.size() + pixels.size()));
    put32le(b, 0);
    put32le(b, static_cast<std::uint32_t>(54 + palette.size()));
    put32le(b, 40), put32le(b, static_cast<std::uint32_t>(w)), put32le(b, static_cast<std::uint32_t>(h));
    put16le(b, 1), put16le(b, bits), put32le(b, compression), put32le(b, static_cast<std::uint32_t>(pixels.size()));
    // Palette entries take four bytes each, so the colour count is a quarter of the palette's
    // size, and 0 when there is no palette.
    put32le(b, 2835), put32le(b, 2835), put32le(b, static_cast<std::uint32_t>(palette.size() / 4)), put32le(b, 0);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(FormatsDecodeHandMade, BmpTopDownAndRle4) {
    // 2 × 2 top-down, 24 bits: rows are stored first row first.
    auto td = decode_image_bytes(bmp_file(2, -2, 24, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(td) << td.error().display();
    EXPECT_EQ(td->get(0, 0), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(td->get(1, 0), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(td->get(0, 1), (Rgba8{0, 0, 255, 255}));

    // RLE4, 4 × 2, bottom-up: bottom row is a run alternating colours 1 and
    // 2; the top row skips two pixels with a delta and then has one literal.
    const Bytes palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    // The bytes read: a run of four from 0x12 (colours 1, 2, 1, 2), end of line, a delta of two
    // right and none up, three literal pixels from 0x21 0x20 (2, 1, 2), end of bitmap. A literal
    // count must be at least 3, because 0, 1 and 2 after a zero byte are escapes. The third
    // literal pixel falls beyond the width of 4 and must be dropped.
    const Bytes rle = {4, 0x12, 0, 0, 0, 2, 2, 0, 0, 3, 0x21, 0x20, 0, 1};
    auto r4 = decode_image_bytes(bmp_file(4, 2, 4, 2, palette, rle));
    ASSERT_TRUE(r4) << r4.error().display();
    EXPECT_EQ(r4->get(0, 1), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(r4->get(1, 1), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(r4->get(3, 1), (Rgba8{0, 255, 0, 255}));
    // Skipped pixels must come out transparent. Filling them with palette entry 0 would give
    // opaque black instead.
    EXPECT_EQ(r4->get(0, 0)[3], 0);  // skipped by the delta
    EXPECT_EQ(r4->get(1, 0)[3], 0);
    EXPECT_EQ(r4->get(2, 0), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(r4->get(3, 0), (Rgba8{255, 0, 0, 255}));
}

TEST(FormatsDecodeHandMade, IcoBitmapEntryUsesItsAndMask) {
    // One 2 × 2 entry, 8 bits with a two-colour palette; the AND mask makes
    // the top-left pixel transparent.
    Bytes entry;
    // The height field is 4 for a 2 pixel high icon, because it counts the rows of the colour
    // image and of the AND mask together.
    put32le(entry, 40), put32le(entry, 2), put32le(entry, 4), put16le(entry, 1), put16le(entry, 8);
    for (int i = 0; i < 4; ++i) put32le(entry, 0);
    put32le(entry, 2), put32le(entry, 0);  // two palette entries
    entry.insert(entry.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // palette: red, blue
    // With red as 0 and blue as 1, the bottom row is blue, red and the top row red, blue. The red
    // at the top left is the pixel the mask hides.
    entry.insert(entry.end(), {1, 0, 0, 0, 0, 1, 0, 0});      // bottom row, top row (padded to 4)
    // A mask row holds one bit a pixel and is padded to four bytes as well. 0x80 is the highest
    // bit, which stands for the leftmost pixel, and a set bit means transparent.
    entry.insert(entry.end(), {0, 0, 0, 0, 0x80, 0, 0, 0});  // AND mask: bottom row, top row
    Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 8, 0};
    put32le(ico, static_cast<std::uint32_t>(entry.size()));
    // The image data starts after the 6-byte icon header and the single 16-byte directory entry,
    // at 22.
    put32le(ico, 22);
    ico.insert(ico.end(), entry.begin(), entry.end());
    auto img = decode_image_bytes(ico);
    ASSERT_TRUE(img) << img.error().display();
    ASSERT_EQ(img->width, 2u);
    ASSERT_EQ(img->height, 2u);
    EXPECT_EQ(img->get(0, 0)[3], 0);
    EXPECT_EQ(img->get(1, 0), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(img->get(0, 1), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(img->get(1, 1), (Rgba8{255, 0, 0, 255}));
}

// A small uncompressed RGB TIFF, with an unknown private tag that makes
// libtiff warn.
Bytes tiff_file(std::uint32_t w, std::uint32_t h, const Bytes& pixels, unsigned bits = 8, unsigned sample_format = 1,
                unsigned compression = 1) {
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    // The pixels follow the 8-byte header, the 2-byte entry count, eleven 12-byte entries and the
    // 4-byte next-directory offset, at 146. Adding or removing an entry changes both the 11 here
    // and the count written below.
    const std::uint32_t data_at = 8 + 2 + 11 * 12 + 4;
    // Writes one directory entry with a count of 1. A two-byte value (type 3) goes to the front of
    // the four-byte field and is padded, while any other type is written as four bytes.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        put16le(b, tag), put16le(b, type), put32le(b, 1);
        if (type == 3) put16le(b, value), put16le(b, 0);
        else put32le(b, value);
    };
    put16le(b, 11);
    // Entries must stay in rising tag order, as TIFF requires. These are width, height, bits per
    // sample, compression and the RGB colour model.
    entry(256, 4, w), entry(257, 4, h), entry(258, 3, bits), entry(259, 3, compression), entry(262, 3, 2);
    // One strip holds the whole image: its offset, three samples a pixel, all h rows in that
    // strip, and its size in bytes.
    entry(273, 4, data_at), entry(277, 3, 3), entry(278, 4, h), entry(279, 4, static_cast<std::uint32_t>(pixels.size()));
    entry(339, 3, sample_format), entry(65000, 3, 7);
    put32le(b, 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(FormatsDecodeHandMade, TiffFloatSamplesAreClampedAndRounded) {
    // In order: 0 stays 0, 0.5 is 127.5 and rounds to 128, 1 is 255, 2 is clamped to 255, and both
    // -1 and NaN become 0. The six samples fill two pixels, each completed with an opaque alpha.
    const float v[6] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::nanf("")};
    Bytes px(sizeof v);
    std::memcpy(px.data(), v, sizeof v);
    // 32 bits with sample format 3 marks the samples as IEEE floating point. The floats are copied
    // in the machine's byte order, while the file declares itself little-endian.
    auto img = decode_image_bytes(tiff_file(2, 1, px, 32, 3));
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->get(0, 0), (Rgba8{0, 128, 255, 255}));
    EXPECT_EQ(img->get(1, 0), (Rgba8{255, 0, 0, 255}));
}

TEST(FormatsDecodeHandMade, TiffWarningsStaySilent) {
    ::testing::internal::CaptureStderr();
    auto img = decode_image_bytes(tiff_file(2, 1, {10, 20, 30, 200, 100, 0}));
    // The capture ends before the first fatal assertion, so a failed decode cannot leave standard
    // error redirected for later tests.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->get(0, 0), (Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(img->get(1, 0), (Rgba8{200, 100, 0, 255}));
    EXPECT_EQ(err, "");
}

// A PNG header with an image-data chunk that holds almost nothing.
Bytes png_header_only(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type = 6) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes ihdr;
    put32be(ihdr, w), put32be(ihdr, h);
    // Bit depth 8, the colour type (6 is RGBA, 0 is grey), then compression, filter and interlace
    // methods, all 0.
    ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
    const Bytes c = png_chunk("IHDR", ihdr);
    b.insert(b.end(), c.begin(), c.end());
    // A complete zlib stream that inflates to zero bytes: the two-byte header, an empty final
    // block and the Adler-32 value 1 of no data.
    const Bytes idat = png_chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    b.insert(b.end(), idat.begin(), idat.end());
    const Bytes end = png_chunk("IEND", {});
    b.insert(b.end(), end.begin(), end.end());
    return b;
}

// A damaged file names what is wrong with it, not the state the library
// was left in.
TEST(FormatsDecodeHandMade, DamagedFilesNameTheirFault) {
    Bytes bad_crc = png_header_only(4, 3);
    // Offset 29 is the 8-byte signature, the 4-byte length, the 4-byte type and 13 bytes of data.
    // Flipping one bit spoils the checksum and leaves the header's values intact.
    bad_crc[29] ^= 1;  // the header chunk's CRC
    Bytes far_strip = tiff_file(4, 3, Bytes(36, 9));
    const std::uint32_t far = 0xFFFFFF00u;
    // The strip offset is the sixth entry, so it starts at 10 + 5 × 12 = 70 and its value lies 8
    // bytes further on, at 78.
    std::memcpy(far_strip.data() + 78, &far, 4);  // the strip offset's value
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // The expected text includes the numbers: 0xFFFFFF00 is 4294967040, and the file has 146 bytes
    // before its 36 bytes of pixels, 182 in all.
    const Case cases[] = {
        {"png crc", bad_crc, "png: invalid chunk checksum"},
        {"tiff offset", far_strip, "tiff: the offset of strip 0 (4294967040) lies outside the file of 182 bytes"},
    };
    for (const Case& c : cases) {
        auto img = decode(c.file);
        ASSERT_FALSE(img) << c.name;
        EXPECT_EQ(img.error().display(), c.message) << c.name;
    }
}

TEST_F(FormatsDecode, DeclaredSizesOverTheLimitFailBeforeAllocating) {
    std::vector<std::pair<std::string, Bytes>> cases;
    // 20000 × 20000 pixels at four bytes each are 1.6 GB, against a limit of 536870912 bytes.
    cases.emplace_back("png", png_header_only(20000, 20000));
    cases.emplace_back("bmp", bmp_file(20000, -20000, 24, 0, {}, {0, 0, 0, 0}));
    // The logical screen claims 65535 × 65535, and the file ends without holding any frame.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, ';'};
    cases.emplace_back("gif", gif);
    // A real JPEG whose frame header claims 60000 × 60000.
    Bytes jpeg = make("s.jpg", "-size 8x8 xc:red JPEG:");
    // Looks for the baseline frame marker after the two start bytes. Behind it come the length (2
    // bytes), the precision (1), the height and the width, so the height is at i + 5 and the width
    // at i + 7. 0xea60 is 60000.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = 0xea, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xea, jpeg[i + 8] = 0x60;
            break;
        }
    }
    cases.emplace_back("jpeg", jpeg);
    cases.emplace_back("tiff", tiff_file(100000, 100000, {1, 2, 3}, 8, 1, 8));  // deflate: any size fits the file
    // An animation whose canvas is widened to 16000 × 16000.
    Bytes webp = make("an.webp", "-size 8x8 xc:red xc:blue -loop 0 WEBP:");
    ASSERT_GE(webp.size(), 30u);
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
    // The canvas width minus one is three little-endian bytes at offset 24, after the 12-byte RIFF
    // header, the 8-byte chunk header and 4 bytes of flags. The height follows at 27. 15999 is
    // 0x3e7f, stored as 7f 3e 00.
    webp[24] = (16000 - 1) & 255, webp[25] = (16000 - 1) >> 8, webp[26] = 0;
    webp[27] = (16000 - 1) & 255, webp[28] = (16000 - 1) >> 8, webp[29] = 0;
    cases.emplace_back("webp", webp);
    // An icon whose entry is the oversized PNG.
    const Bytes big = png_header_only(20000, 20000);
    // Width and height of 0 in the directory stand for 256, so the icon's own entry gives no hint
    // of the size. Only the embedded PNG's header does.
    Bytes ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    put32le(ico, static_cast<std::uint32_t>(big.size())), put32le(ico, 22);
    ico.insert(ico.end(), big.begin(), big.end());
    cases.emplace_back("ico", ico);

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto r = decode_image_bytes(bytes);
        ASSERT_FALSE(r);
        // Only the common part of the message is checked, because the width and height in front of
        // it differ from case to case.
        EXPECT_NE(r.error().display().find("exceeds the decoding limit of 512 MiB"), std::string::npos)
            << r.error().display();
    }
}

// A header naming far more pixels than its file's bytes could inflate to is
// refused before its image is allocated, also within the larger limit of a
// layered file's layers. Each reader runs in a fresh process whose address
// space has 1 GiB to spare, where an image of gigabytes allocated first
// would fail as out of memory instead.
TEST(FormatsDecodeHandMade, ImagesBeyondWhatTheirBytesHoldAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    // In this style the child process runs the test binary again from the start of this test, so
    // the code up to the EXPECT_EXIT also runs there. It must stay cheap and give the same result
    // each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As large as one layer may be (a PSD side at most 30000), so that only
    // the missing data refuses it.
    const auto side =
        static_cast<std::uint32_t>(std::min(std::sqrt(static_cast<double>(layer_decode_limit_bytes()) / 4), 30000.0));
    // The expected messages are built from the computed side, because the layer limit, and with it
    // the side, is asked for at run time.
    const std::string size = std::to_string(side) + "×" + std::to_string(side);
    const Bytes png = png_header_only(side, side);

    ZipWriter zip;
    // The PNG is stored uncompressed and added first. Its local header is therefore at offset 0
    // and its directory record comes first, and the patching below depends on both.
    ASSERT_TRUE(zip.add_stored("layers/1.png", png));
    const std::string manifest = R"({"version":1,"width":2,"height":2,"layers":[{"id":1,"name":"L","visible":true,)"
                                 R"("opacity":1,"x":0,"y":0,"file":"layers/1.png"}]})";
    ASSERT_TRUE(zip.add_stored("manifest.json", {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()}));
    auto archive = zip.finish();
    ASSERT_TRUE(archive);
    TempDir dir;
    const auto project = dir / "p.kzp";
    Bytes zipped(archive->begin(), archive->end());
    write_bytes(project, zipped);
    // The same archive whose stored PNG entry claims gigabytes, in its local
    // header and its directory record alike.
    const auto claim = static_cast<std::uint32_t>(std::min<std::uint64_t>(layer_decode_limit_bytes(), 0xf0000000u));
    auto put_claim = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) zipped[at + i] = static_cast<std::uint8_t>(claim >> (8 * i));
    };
    // Offset 22 of a Zip local header is the uncompressed size. The compressed size at 18 stays
    // true, so only the claim about the contents is false.
    put_claim(22);
    // The end record is 22 bytes when the archive has no comment. At its offset 16 lies the
    // little-endian position of the directory, and in a directory record the uncompressed size is
    // at 24.
    const std::size_t end_record = zipped.size() - 22;
    std::size_t directory = 0;
    for (int i = 0; i < 4; ++i) directory |= std::size_t{zipped[end_record + 16 + i]} << (8 * i);
    put_claim(directory + 24);
    const auto claiming = dir / "claim.kzp";
    write_bytes(claiming, zipped);

    // An RGB PSD without layers whose merged image is a few bytes of zlib.
    Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    put32be(psd, side), put32be(psd, side);
    put16be(psd, 8), put16be(psd, 3);
    // Three section lengths of zero: no colour mode data, no image resources and no layers, so the
    // reader has to turn to the merged image.
    put32be(psd, 0), put32be(psd, 0), put32be(psd, 0);
    // Compression 2 is zlib without prediction. The stream inflates to 4096 bytes, a tiny part of
    // the side × side × 3 that the header calls for.
    put16be(psd, 2);
    const Bytes zeros(4096, 0);
    Bytes z(compressBound(static_cast<uLong>(zeros.size())));
    uLongf zlen = static_cast<uLongf>(z.size());
    ASSERT_EQ(compress(z.data(), &zlen, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
    psd.insert(psd.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(zlen));

    struct Case {
        const char* name;
        // Runs one reader and returns its error text. It asks for the error without testing for
        // success, so each reader listed must fail on its input.
        std::function<std::string()> read;
        std::string error;
    };
    const Case cases[] = {
        {"layer png", [&] { return decode_png(png, layer_decode_limit_bytes()).error().display(); },
         "png: image data too short for a " + size + " image"},
        {"project", [&] { return load_project(project).error().display(); },
         "archive entry layers/1.png expands from " + std::to_string(png.size()) + " to " +
             std::to_string(std::uint64_t{side} * side * 4) + " bytes of pixels, more than any project layer does"},
        {"project entry", [&] { return load_project(claiming).error().display(); },
         "invalid Zip archive: entry layers/1.png claims " + std::to_string(claim) + " bytes, more than its data holds"},
        {"psd", [&] { return read_psd_document(psd).error().display(); }, "ZIP channel data too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs only in the child process. The address space is limited after the inputs have been
        // built, so the gigabyte to spare is all for the reader. An image allocated too early ends
        // in a different error text and so in exit code 1.
        auto limited = [&] {
            limit_address_space(std::uint64_t{1} << 30);
            const std::string got = c.read();
            // _Exit leaves at once, without destructors or exit handlers, which might need memory
            // or touch state under the limit. On a mismatch the actual text goes to standard
            // error, where the failed death test shows it.
            if (got == c.error) std::_Exit(0);
            std::fprintf(stderr, "%s\n", got.c_str());
            std::_Exit(1);
        };
        EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
    }
}

// The frame size field of a JPEG's SOF0 (baseline) or SOF2 (progressive).
void set_jpeg_frame_size(Bytes& jpeg, unsigned w, unsigned h) {
    // Changes only the first frame header found and leaves the compressed data alone, so the file
    // claims a size its data cannot fill. Height comes before width in the header.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            jpeg[i + 5] = h >> 8, jpeg[i + 6] = h & 255, jpeg[i + 7] = w >> 8, jpeg[i + 8] = w & 255;
            return;
        }
    }
    // Without a frame header the file would keep its true size and the calling test would check
    // something else, so this is recorded as a failure.
    ADD_FAILURE() << "no frame header";
}

// The limit is on the decoded RGBA image (4 bytes a pixel whatever the
// source holds); what the decode holds besides it until it ends (the
// library's own buffers, the upright copy of a turned image) has its own,
// larger bound and its own message.
TEST(FormatsDecodeHandMade, PixelsAndWorkingMemoryAreLimitedApart) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = std::uint64_t{1} << 30;
    const std::string within;
    struct Case {
        const char* name;
        ImageHeader header;
        std::uint64_t limit;
        std::string error;  // empty: within
    };
    // 11585 × 11585 × 4 is 536848900, just under the limit of 536870912, and 11586 a side gives
    // 536941584, just over. The 10000 × 9000 JPEG needs 360 MB of pixels and 270 MB of
    // coefficients: together too much for 512 MiB, but each is within its own bound. The working
    // bound is four times the pixel limit in these cases, 2 GiB for 512 MiB and 4 GiB for 1 GiB,
    // and the message rounds the need up to whole MiB.
    const Case cases[] = {
        // 4:2:0 coefficients: one and a half blocks of 128 bytes for each 8 × 8 pixels.
        {"progressive JPEG of 10000×9000", {10000, 9000, 1, 10000ull * 9000 / 64 * 3 / 2 * 128}, kDecodeLimitBytes,
         within},
        {"lossless WebP of 9000×9000 with the library's ARGB image", {9000, 9000, 1, 9000ull * 9000 * 4},
         kDecodeLimitBytes, within},
        {"progressive CMYK JPEG at the pixel limit", {11585, 11585, 1, 11585ull * 11585 * 8}, kDecodeLimitBytes, within},
        {"a turned image at the pixel limit", {11585, 11585, 6, 0}, kDecodeLimitBytes, within},
        {"one pixel a side beyond it", {11586, 11586, 1, 0}, kDecodeLimitBytes,
         "image of 11586×11586 px exceeds the decoding limit of 512 MiB"},
        {"sides beyond 32 bits", {std::uint64_t{1} << 32, 1, 1, 0}, kDecodeLimitBytes,
         "image of 4294967296×1 px exceeds the decoding limit of 512 MiB"},
        {"working memory at its bound", {8000, 8000, 1, 2 * kGiB}, kDecodeLimitBytes, within},
        {"working memory beyond its bound", {8000, 8000, 1, 2 * kGiB + 1}, kDecodeLimitBytes,
         "decoding the image of 8000×8000 px needs 2049 MiB of working memory, more than the limit of 2.0 GiB"},
        {"a layer's larger limit raises both", {16384, 16384, 6, 4 * kGiB}, kGiB, within},
        {"beyond a layer's working bound", {100, 100, 1, 4 * kGiB + kMiB}, kGiB,
         "decoding the image of 100×100 px needs 4097 MiB of working memory, more than the limit of 4.0 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status s = check_decode_limit(c.header, c.limit);
        EXPECT_EQ(s ? std::string() : s.error().display(), c.error);
    }
}

// A lossless WebP's own size field (14 bits each side, minus one).
void set_vp8l_size(Bytes& webp, std::uint32_t w, std::uint32_t h) {
    // These checks end only this helper, not the test that called it. The size field is four bytes
    // at offset 21, after the RIFF header (12), the chunk header (8) and a signature byte.
    ASSERT_GE(webp.size(), 25u);
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    std::uint32_t v;
    std::memcpy(&v, webp.data() + 21, 4);
    // The width minus one takes bits 0 to 13 and the height minus one bits 14 to 27. The top four
    // bits hold other fields and are kept. Neither side may exceed 16384, or it would spill into
    // the bits beside it.
    v = (v & ~((1u << 28) - 1)) | (w - 1) | ((h - 1) << 14);
    std::memcpy(webp.data() + 21, &v, 4);
}

// Each decoder hands the checks above what it allocates. Files that are
// within the limit open: a solid lossless WebP decodes at any size from the
// same 38 bytes. The header stand-ins within it fail later, for their
// missing data.
TEST_F(FormatsDecode, DecodersCountPixelsAndWorkingMemoryApart) {
    const Bytes solid = make("w.webp", "-size 16x16 xc:white -define webp:lossless=true WEBP:");
    Bytes webp = solid;
    // 9000 × 9000 is 324 MB as RGBA, and the library's own image is as large again. A single sum
    // of the two would exceed 512 MiB, yet the file must open.
    set_vp8l_size(webp, 9000, 9000);
    auto opened = decode(webp);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->width, 9000u);
    EXPECT_EQ(opened->height, 9000u);
    EXPECT_EQ(opened->get(8999, 8999), (Rgba8{255, 255, 255, 255}));
    // Replacing the result frees its 324 MB of pixels before the next large cases run.
    opened = ChainedError("released");

    Bytes wide_webp = solid;
    // At three bytes a pixel this size is 536805378 bytes, just within the limit, while four bytes
    // a pixel make 715740504. It is refused only if the check counts RGBA.
    set_vp8l_size(wide_webp, 16383, 10922);
    Bytes progressive = make("p.jpg", "rose: -resize 16x16! -quality 90 -interlace Plane JPEG:");
    set_jpeg_frame_size(progressive, 10000, 9000);
    Bytes baseline = make("b.jpg", "rose: -resize 16x16! -quality 90 JPEG:");
    set_jpeg_frame_size(baseline, 10000, 9000);
    const Bytes rgba = png_header_only(11000, 11000);  // 484 MB as RGBA
    struct Case {
        const char* name;
        Bytes bytes;
        bool over;
    };
    // The grey PNG is 144 MB as stored and 576 MB as RGBA, so it too is over only after expansion.
    // The rest stay below the limit even though a decode needs memory beside the pixels.
    const std::vector<Case> cases = {
        {"grey png expands to RGBA", png_header_only(12000, 12000, 0), true},
        {"rgb webp expands to RGBA", wide_webp, true},
        {"progressive jpeg beside its coefficients", progressive, false},
        {"baseline jpeg of the same size", baseline, false},
        {"png turned 90 degrees beside its copy", png_with_exif(rgba, exif_block(6)), false},
        {"png turned 180 degrees in place", png_with_exif(rgba, exif_block(3)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probed = probe_image_size(c.bytes);
        auto decoded = decode(c.bytes);
        // Every case fails, but for different reasons: those marked over break the limit, and the
        // others pass it and then run out of data. The message tells the two apart.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().display().find("exceeds the decoding limit of 512 MiB") != std::string::npos, c.over)
            << decoded.error().display();
        if (c.over) {
            ASSERT_FALSE(probed);
            // Probing applies the same limit as decoding and must refuse with the same words. For
            // the other cases it succeeds, as it does not need the missing image data.
            EXPECT_EQ(probed.error().display(), decoded.error().display());
        } else {
            ASSERT_TRUE(probed) << probed.error().display();
        }
    }
}

TEST_F(FormatsDecode, SixteenBitPngRoundsTheSameInterlacedOrNot) {
    // 256 × 256 grey samples holding every 16-bit value once.
    Bytes raw;
    for (unsigned y = 0; y < 256; ++y) {
        // Each PNG row starts with its filter type, and 0 means the samples are stored unfiltered.
        raw.push_back(0);
        for (unsigned x = 0; x < 256; ++x) put16be(raw, y * 256 + x);
    }
    Bytes z(compressBound(static_cast<uLong>(raw.size())));
    uLongf zlen = static_cast<uLongf>(z.size());
    ASSERT_EQ(compress(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    // compressBound gives the worst case, so the buffer is cut to the bytes really written before
    // it becomes a chunk.
    z.resize(zlen);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes ihdr;
    put32be(ihdr, 256), put32be(ihdr, 256);
    ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});
    for (const Bytes& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", z), png_chunk("IEND", {})})
        png.insert(png.end(), c.begin(), c.end());
    write_bytes(dir_ / "flat.png", png);
    // ImageMagick saves the same samples again in interlaced order. The two settings keep it at
    // 16-bit grey, as a smaller depth would lose the values under test.
    ASSERT_TRUE(magick(shell_quote((dir_ / "flat.png").string()) +
                       " -interlace PNG -define png:bit-depth=16 -define png:color-type=0 " +
                       shell_quote("PNG:" + (dir_ / "adam7.png").string())));
    const Bytes adam7 = read_bytes(dir_ / "adam7.png");
    ASSERT_GT(adam7.size(), 28u);
    // Byte 28 is the interlace method, the last of the 13 header bytes that start at offset 16.
    // Without this check the second pass could repeat the first one unnoticed.
    ASSERT_EQ(adam7[28], 1) << "ImageMagick did not interlace";

    for (const Bytes* file : std::initializer_list<const Bytes*>{&png, &adam7}) {
        SCOPED_TRACE(file == &png ? "not interlaced" : "interlaced");
        auto img = decode(*file);
        ASSERT_TRUE(img) << img.error().display();
        // Counts the wrong pixels and checks once per file, so a rounding mistake does not print
        // up to 65536 failures.
        int wrong = 0;
        for (std::uint32_t y = 0; y < 256; ++y)
            for (std::uint32_t x = 0; x < 256; ++x) {
                // Dividing by 257 maps 65535 to exactly 255. 128 / 257 rounds to 0 and 129 / 257
                // to 1, whereas dropping the low byte would still give 0 for 129. As 257 is odd,
                // no value falls exactly halfway.
                const std::uint8_t want = static_cast<std::uint8_t>(std::lround((y * 256 + x) / 257.0));
                const Rgba8 p = img->get(x, y);
                if (p != Rgba8{want, want, want, 255}) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(FormatsDecode, CutOffJpegFailsWithOrWithoutAnEndMarker) {
    for (const char* args :
         {"rose: -resize 256x256! -quality 90 JPEG:", "rose: -resize 256x256! -interlace Plane JPEG:"}) {
        const Bytes whole = make("cut.jpg", args);
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10));
        Bytes marked = cut;
        // ff d9 is the end-of-image marker. With it the file looks properly finished though 40
        // percent is gone, so the decoder cannot go by the end of the input alone.
        marked.push_back(0xff), marked.push_back(0xd9);
        for (const Bytes* b : {&cut, &marked}) {
            SCOPED_TRACE(std::string(args) + (b == &cut ? " without" : " with") + " end marker");
            auto r = decode(*b);
            ASSERT_FALSE(r);
            // The first letter is left out so that the match does not depend on its case.
            EXPECT_NE(r.error().display().find("remature end"), std::string::npos) << r.error().display();
        }
    }
}

// Each orientation against the definition of where the stored pixel (x, y)
// of a 3 × 2 and a 3 × 3 image goes; odd sides catch a missed middle row.
TEST(FormatsDecodeHandMade, OrientationMovesEveryPixel) {
    // Each pixel carries its own column in red and its row in green, so any misplaced pixel shows
    // up and tells where it came from.
    auto numbered = [](std::uint32_t w, std::uint32_t h) {
        RgbaImage img = RgbaImage::create(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                img.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
        return img;
    };
    const RgbaImage stored = numbered(3, 2), odd = numbered(3, 3);
    for (const RgbaImage* src : {&stored, &odd}) {
        const std::uint32_t w = src->width, h = src->height;
        for (std::uint16_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(o));
            auto out = apply_orientation(*src, o);
            ASSERT_TRUE(out);
            // Orientations 5 to 8 exchange rows and columns, so the 3 × 2 image becomes 2 × 3.
            const bool swap = o >= 5;
            ASSERT_EQ(out->width, swap ? h : w);
            ASSERT_EQ(out->height, swap ? w : h);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Orientation 1 has no case below and keeps the pixel in place.
                    std::uint32_t ox = x, oy = y;
                    switch (o) {
                        case 2: ox = w - 1 - x; break;
                        case 3: ox = w - 1 - x, oy = h - 1 - y; break;
                        case 4: oy = h - 1 - y; break;
                        case 5: ox = y, oy = x; break;
                        // A quarter turn clockwise: in the 3 × 2 image the stored corner (0, 0)
                        // moves to (1, 0), the top right, and (2, 1) moves to (0, 2), the bottom
                        // left.
                        case 6: ox = h - 1 - y, oy = x; break;
                        case 7: ox = h - 1 - y, oy = w - 1 - x; break;
                        case 8: ox = y, oy = w - 1 - x; break;
                    }
                    EXPECT_EQ(out->get(ox, oy), src->get(x, y)) << x << "," << y;
                }
        }
    }
}

TEST_F(FormatsDecode, ProbeReadsTheUprightSizeFromTheHeader) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.png", "rose: PNG32:"},   {"a.jpg", "rose: JPEG:"}, {"a.gif", "rose: GIF:"},
        {"a.webp", "rose: WEBP:"},   {"a.tif", "rose: TIFF:"}, {"a.bmp", "rose: BMP3:"},
        {"a.ico", "rose: -resize 32x24! ICO:"}, {"p.ico", "rose: -resize 256x200! ICO:"}};
    for (const auto& [name, args] : files) {
        SCOPED_TRACE(name);
        const Bytes b = make(name, args);
        auto size = probe_image_size(b);
        auto img = decode(b);
        ASSERT_TRUE(size) << size.error().display();
        ASSERT_TRUE(img);
        // The probe must agree with what the decoder really produces, so the expected size is
        // taken from the decoded image rather than written down.
        EXPECT_EQ(*size, (ImageSize{img->width, img->height}));
    }
    auto turned = probe_image_size(jpeg_with_exif(make("t.jpg", "rose: JPEG:"), exif_block(6)));
    ASSERT_TRUE(turned);
    EXPECT_EQ(*turned, (ImageSize{46, 70}));
    // No pixel is decoded: a header whose image data is missing still probes.
    const Bytes big = png_header_only(11584, 11584);
    auto header = probe_image_size(big);
    ASSERT_TRUE(header) << header.error().display();
    EXPECT_EQ(*header, (ImageSize{11584, 11584}));
    EXPECT_FALSE(decode(big));
    const Bytes notes = {'h', 'i'};
    auto unknown = probe_image_size(notes);
    ASSERT_FALSE(unknown);
    // For input of no known format both calls must give the same message.
    EXPECT_EQ(unknown.error().display(), decode(notes).error().display());
}

TEST(FormatsDecodeHandMade, FormatIsRecognisedByLeadingBytes) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    // A literal passed without a length ends at its first zero byte, so the QOI case is just the
    // four letters. The AVIF case begins with zeros and so states its length of 12. Its literal is
    // split because the f of ftyp would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"", "the image format could not be determined"},
        {"just some notes\n", "the image format could not be determined"},
        {"P6\n2 2\n255\n", "the PNM image format is not supported"},
        {"qoif\0\0\0\1", "the QOI image format is not supported"},
        {"DDS |", "the DDS image format is not supported"},
        {"#?RADIANCE\n", "the Radiance HDR image format is not supported"},
        {std::string("\0\0\0\x1c" "ftypavif", 12), "the AVIF image format is not supported"},
        {"\x76\x2f\x31\x01", "the OpenEXR image format is not supported"},
        {"farbfeld", "the farbfeld image format is not supported"},
    };
    for (const auto& c : cases) {
        auto r = decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST_F(FormatsDecode, ManyThreadsDecodeAtOnce) {
    const std::vector<Bytes> files = {make("a.png", "rose: PNG32:"), make("a.jpg", "rose: JPEG:"),
                                      make("a.gif", "rose: GIF:"),   make("a.webp", "rose: WEBP:"),
                                      make("a.tif", "rose: TIFF:"),  make("a.bmp", "rose: BMP3:"),
                                      make("a.ico", "rose: -resize 32x32! ICO:")};
    // The expected pixels are decoded on one thread before the others start, and after that they
    // are only read.
    std::vector<RgbaImage> expected;
    for (const auto& f : files) {
        auto r = decode(f);
        ASSERT_TRUE(r);
        expected.push_back(*r);
    }
    // One counter for each thread, so counting needs no lock. The sums are checked after the join,
    // on the test's thread.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // thread runs. Everything else is shared by reference and outlives the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    auto r = decode(files[i]);
                    if (!r || r->data != expected[i].data) ++mismatches[t];
                    // A half file is decoded between the whole ones, so error paths run at the
                    // same time as successful decodes. A cut file that opens counts as a mismatch.
                    Bytes cut(files[i].begin(), files[i].begin() + files[i].size() / 2);
                    if (decode(cut)) ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// ---- Opening paths --------------------------------------------------------------

TEST(FormatsOpen, FileExtensionRules) {
    // The pairs fix these rules: the extension keeps its case, only the last one counts, a name
    // whose only dot comes first has none, and a final dot gives an empty extension rather than
    // none. A trailing slash or "/." is ignored, and bytes that are not valid UTF-8 give no
    // extension.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"photo.JPG", "JPG"},      {"/a/b/scene.psd", "psd"}, {"README", std::nullopt}, {".psd", std::nullopt},
        {"..", std::nullopt},       {"/a/..", std::nullopt},   {"name.", ""},            {"a.tar.gz", "gz"},
        {"dir.d/file", std::nullopt}, {"/", std::nullopt},     {"", std::nullopt},       {"...", ""},
        {"b.png/", "png"},          {"b.png/.", "png"},        {"x.\xff\xfe", std::nullopt}, {"x.\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(file_extension(path), ext) << path;
}

TEST(FormatsOpen, SupportedInputs) {
    // Case does not matter here, although file_extension returns it unchanged.
    for (const char* p : {"a.png", "a.JPG", "a.jpeg", "a.gif", "a.Bmp", "a.tif", "a.TIFF", "a.ico", "a.webp",
                          "a.psd", "a.PSB", "work.kzp"})
        EXPECT_TRUE(is_supported_input(p)) << p;
    // An empty extension is not supported, and in "a.png.bak" only the last part counts.
    for (const char* p : {"a.txt", "README", ".png", "a.", "a.png.bak", "a.jpe", "x.\xff"})
        EXPECT_FALSE(is_supported_input(p)) << p;
}

TEST_F(FormatsDecode, OpenDocumentRoutesByExtension) {
    const Bytes png = make("src.png", "rose: PNG32:");
    const Bytes jpeg = make("src.jpg", "rose: JPEG:");
    // The raster decoder ignores the extension.
    write_bytes(dir_ / "Photo.JPG", jpeg);
    // PNG data under a GIF name: the content decides how it is decoded, and the name only leads to
    // the raster path.
    write_bytes(dir_ / "picture.gif", png);
    write_bytes(dir_ / "PHOTO.PNG", png);
    // An empty extension still counts as an extension, so this file goes to the raster decoder,
    // unlike the names without any further down.
    write_bytes(dir_ / "dot.", png);
    auto png_pixels = decode(png);
    auto jpeg_pixels = decode(jpeg);
    ASSERT_TRUE(png_pixels && jpeg_pixels);
    for (const char* name : {"Photo.JPG", "picture.gif", "PHOTO.PNG", "dot."}) {
        auto r = open_document(dir_ / name);
        ASSERT_TRUE(r) << name << ": " << r.error().display();
        ASSERT_TRUE(r->is_flat());
        const RgbaImage& want = std::string(name) == "Photo.JPG" ? *jpeg_pixels : *png_pixels;
        ASSERT_EQ(r->flat()->width, 70u);
        ASSERT_EQ(r->flat()->height, 46u);
        EXPECT_EQ(r->flat()->data, want.data) << name;
    }
    write_bytes(dir_ / "notes.png", {'h', 'i', '\n'});
    auto notes = open_document(dir_ / "notes.png");
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error().display(), "the image format could not be determined");

    // README and .psd are never created in the directory, so this message shows that the name is
    // judged before any attempt to read the file.
    for (const char* name : {"README", ".psd", ".."}) {
        auto r = open_document(dir_ / name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "no file extension");
    }

    // psd, psb and kzp in any case go to the layered readers, whose own
    // errors come back unchanged (PNG bytes are neither a PSD nor a project).
    for (const char* name : {"Scene.PSB", "scene.psd", "x.Psd"}) {
        write_bytes(dir_ / name, png);
        auto r = open_document(dir_ / name);
        ASSERT_FALSE(r) << name;
        // The expected text is what the PSD reader itself says about the same bytes, so this stays
        // right if its wording changes.
        EXPECT_EQ(r.error().display(), read_psd_document(png).error().display());
    }
    write_bytes(dir_ / "work.KZP", png);
    auto kzp = open_document(dir_ / "work.KZP");
    ASSERT_FALSE(kzp);
    EXPECT_EQ(kzp.error().display(), load_project(dir_ / "work.KZP").error().display());
}

TEST(FormatsOpen, MissingFilesFailWithReadContext) {
    TempDir dir;
    // open_raster_image does not look at the extension, so even "gone" gets as far as the failing
    // read.
    for (const char* name : {"gone.png", "gone.psd", "gone"}) {
        const auto p = dir / name;
        auto r = open_raster_image(p);
        ASSERT_FALSE(r);
        // The message is the outer context with the path, and the system's reason is held one
        // level down as the cause. display joins the two with a colon, as the check on gone.PSD
        // shows.
        EXPECT_EQ(r.error().message(), "read " + p.string());
        ASSERT_NE(r.error().cause(), nullptr);
        EXPECT_EQ(r.error().cause()->message(), "No such file or directory");
    }
    auto psd = open_document(dir / "gone.PSD");
    ASSERT_FALSE(psd);
    EXPECT_EQ(psd.error().display(), "read " + (dir / "gone.PSD").string() + ": No such file or directory");
}

TEST(FormatsOpen, OnlyRegularFilesAreRead) {
    TempDir dir;
    const auto fifo = dir / "pipe.png";
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader that did not look at the file's type first would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Must return at once rather than wait for a writer.
    auto r = open_raster_image(fifo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "read " + fifo.string() + ": not a regular file");
    // Reading this device never reaches an end, so it too must be refused by its type and not by
    // its size.
    auto dev = read_file_bytes("/dev/zero");
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().display(), "read /dev/zero: not a regular file");
    // A directory gets the system's own wording instead of the general "not a regular file".
    auto d = open_raster_image(dir.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), "read " + dir.path().string() + ": Is a directory");
}

}  // namespace
