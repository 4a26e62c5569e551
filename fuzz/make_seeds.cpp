// Writes the fuzzers' seed corpora, one small valid file per format, made by
// our own writers or the format libraries, each checked to read back with our
// own reader (a seed we reject would start the fuzzer off the main paths):
// make_seeds OUTPUT_DIR fills
// decode/, psd/, project/ and settings/ under it,
// one folder per fuzz target.

#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings_json.hpp"
#include "core/document.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/psd_write.hpp"

using namespace kestro::core;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Being noreturn, it lets callers use a result straight after their check without another branch.
// std::exit does not unwind the stack, so the callers' locals are not destroyed.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state that write does not clear, so this test
    // also catches a missing folder.
    if (!out) fail("cannot write " + path.string());
}

// Only the file name of `path` reaches the message, so a bare name does where the data was read
// from memory.
template <class T>
void require_read(const fs::path& path, const Result<T>& read) {
    if (!read) fail("our reader rejects " + path.filename().string() + ": " + read.error().display());
}

// Colour ramps with an alpha ramp, so every channel carries information.
RgbaImage sample(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    // The casts wrap modulo 256. A 5 by 4 image stays in range (red 240 and alpha 75 at the far
    // corner), but at 8 by 6, x = 5 gives red 300 - 256 = 44 and y = 5 gives alpha 255 - 300 + 256
    // = 211.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 80),
                           static_cast<std::uint8_t>(200 - x * 20), static_cast<std::uint8_t>(255 - y * 60)});
    return img;
}

Bytes encoded(const RgbaImage& img, const ExportFormat& format) {
    auto bytes = encode_image(img, format);
    if (!bytes) fail("encode: " + bytes.error().display());
    return std::move(*bytes);
}

// Appends the low n bytes of v, lowest first: put_le(b, 54, 4) adds 54, 0, 0, 0. n must not exceed
// 4, as shifting a 32-bit value by 32 or more is undefined.
void put_le(Bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 24-bit, bottom-up rows padded to four bytes.
Bytes make_bmp(const RgbaImage& img) {
    // Rounds the row up to a multiple of four: width 5 needs 15 bytes and gets 16.
    const std::uint32_t stride = (img.width * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = stride * img.height;
    Bytes b = {'B', 'M'};
    // File size: a 14-byte file header, a 40-byte info header and the pixels, so 54 + 16 × 4 = 118
    // for a 5 by 4 image. The later 54 is the offset where the pixels start.
    put_le(b, 54 + pixels, 4);
    put_le(b, 0, 4);
    put_le(b, 54, 4);
    put_le(b, 40, 4);
    put_le(b, img.width, 4);
    // A positive height declares bottom-up rows, so the row loop below has to start at the last
    // one.
    put_le(b, img.height, 4);
    put_le(b, 1, 2);
    put_le(b, 24, 2);
    // The remaining 24 bytes of the info header; zero in the first of these fields means
    // uncompressed.
    for (int i = 0; i < 6; ++i) put_le(b, 0, 4);
    // The test comes before the decrement, so the unsigned y runs from height - 1 down to 0 and a
    // zero height skips the loop.
    for (std::uint32_t y = img.height; y-- > 0;) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const Rgba8 p = img.get(x, y);
            // BMP stores blue first; alpha is dropped, as 24 bits have no room for it.
            b.insert(b.end(), {p[2], p[1], p[0]});
        }
        b.resize(b.size() + (stride - img.width * 3));
    }
    return b;
}

// One image entry holding a PNG.
Bytes make_ico(const RgbaImage& img, const Bytes& png) {
    Bytes b;
    put_le(b, 0, 2);
    put_le(b, 1, 2);
    put_le(b, 1, 2);
    // Sizes are single bytes in an icon entry. A side of 256 would be cast to 0, which the format
    // reads as 256; larger sides cannot be expressed.
    b.insert(b.end(), {static_cast<std::uint8_t>(img.width), static_cast<std::uint8_t>(img.height), 0, 0});
    put_le(b, 1, 2);
    put_le(b, 32, 2);
    put_le(b, static_cast<std::uint32_t>(png.size()), 4);
    // Offset of the PNG: 6 bytes of header plus one 16-byte entry. A second entry would move it.
    put_le(b, 22, 4);
    b.insert(b.end(), png.begin(), png.end());
    return b;
}

// Output callback for giflib, which passes back the pointer given to EGifOpen as UserData.
// Returning n reports all bytes as taken; a smaller count would count as a write error.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Four palette colours, index 0 transparent.
Bytes make_gif(std::uint32_t w, std::uint32_t h) {
    Bytes out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write, &err);
    if (!g) fail("EGifOpen");
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 0;
    GifByteType ext[4];
    const std::size_t ext_len = EGifGCBToExtension(&gcb, ext);
    // The order is the format's: the graphics control extension must precede the image it applies
    // to. The chain stops at the first failure, and the null local map makes the image use the
    // global palette.
    bool ok = EGifPutScreenDesc(g, static_cast<int>(w), static_cast<int>(h), 2, 0, map) == GIF_OK &&
              EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(w);
    for (std::uint32_t y = 0; ok && y < h; ++y) {
        // Diagonal stripes that keep each index within the four colours: at width 5, row 1 is 1,
        // 2, 3, 0, 1.
        for (std::uint32_t x = 0; x < w; ++x) row[x] = static_cast<GifPixelType>((x + y) % 4);
        ok = EGifPutLine(g, row.data(), static_cast<int>(w)) == GIF_OK;
    }
    GifFreeMapObject(map);
    // Closing is tested first so that it runs even when ok is already false. It also writes the
    // trailer through gif_write, so `out` is complete only after it.
    if (EGifCloseFile(g, &err) != GIF_OK || !ok) fail("gif");
    return out;
}

// RGBA with unassociated alpha, LZW-compressed, one strip.
void write_tiff(const fs::path& path, const RgbaImage& img) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) fail("TIFFOpen");
    // RgbaImage holds straight alpha, so the fourth sample must be declared unassociated, or a
    // reader could take the colours as premultiplied.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, img.height);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < img.height; ++y)
        ok = TIFFWriteScanline(t, const_cast<std::uint8_t*>(img.row(y)), y, 0) == 1;
    // Closes before testing ok, so the handle is released on failure too; closing also writes out
    // the directory that makes the file readable.
    TIFFClose(t);
    if (!ok) fail("tiff");
}

// Two raster layers and a shape in a group, with an opacity, a blend mode
// and a hidden member, so the layered writers emit every kind of record.
Document layered() {
    Document doc;
    doc.width = 8;
    doc.height = 6;
    const std::uint64_t group = doc.take_id();
    doc.groups.push_back(Group{group, "Group", true, 0.75f, false});
    insert_layer(doc, sample(8, 6), "Background", 0, 0, LayerKind::raster());
    insert_layer(doc, sample(3, 2), "Top", 2, 1, LayerKind::raster());
    // These edits reach the new layer through back(), so they must stay between its insert_layer
    // and the next one.
    doc.layers.back().opacity = 0.5f;
    doc.layers.back().blend = BlendMode::Multiply;
    doc.layers.back().group = group;
    // Placed at -1, 3, this 4 by 4 layer sticks out of the 8 by 6 canvas at the left and the
    // bottom.
    insert_layer(doc, sample(4, 4), "Shape", -1, 3, LayerKind::shape());
    doc.layers.back().visible = false;
    doc.layers.back().group = group;
    normalize_layers(doc);
    return doc;
}

// One turned text layer over a raster one: the text values the project
// reader holds to what can be drawn.
Document with_text(float size, float outline, float rotation, float opacity) {
    Document doc;
    doc.width = 8;
    doc.height = 6;
    insert_layer(doc, sample(8, 6), "Background", 0, 0, LayerKind::raster());
    TextProps text;
    text.text = "Hi\nthere";
    text.size = size;
    text.outline = outline;
    text.rotation = rotation;
    // The pixels are a plain 5 by 4 sample unrelated to the text values, so even a size of 3e38
    // needs nothing drawn here.
    insert_layer(doc, sample(5, 4), "Text", 1, 1, LayerKind::text(text));
    doc.layers.back().opacity = opacity;
    return doc;
}

// A seed at the reader's refusals: it must be refused for `reason`, so it
// stays next to the path it stands for.
void require_refused(const fs::path& path, const Result<Document>& read, const std::string& reason) {
    if (read) fail("our reader accepts " + path.filename().string() + ", which it should refuse");
    // The whole message is compared, so rewording it in the reader also means changing the
    // expected text in main.
    if (read.error().display() != reason)
        fail("our reader refuses " + path.filename().string() + " with " + read.error().display());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make_seeds OUTPUT_DIR");
    const fs::path root = argv[1];
    for (const char* dir : {"decode", "psd", "project", "settings"}) {
        // Empties the four target folders so no stale seed survives a rerun. Inputs added there by
        // hand or by a fuzzer are lost; anything else under the root stays.
        fs::remove_all(root / dir);
        fs::create_directories(root / dir);
    }

    const RgbaImage img = sample(5, 4);
    const Bytes png = encoded(img, ExportFormat::png());
    write_file(root / "decode/tiny.png", png);
    write_file(root / "decode/tiny.jpg", encoded(img, ExportFormat::jpeg(90)));
    write_file(root / "decode/tiny.webp", encoded(img, ExportFormat::webp(85.0f, false)));
    write_file(root / "decode/tiny-lossless.webp", encoded(img, ExportFormat::webp(85.0f, true)));
    write_file(root / "decode/tiny.gif", make_gif(5, 4));
    write_file(root / "decode/tiny.bmp", make_bmp(img));
    write_file(root / "decode/tiny.ico", make_ico(img, png));
    write_tiff(root / "decode/tiny.tif", img);
    // Reads every decode seed back from disk, so the TIFF that libtiff wrote itself is checked
    // like the others. A new seed written before this loop is covered without further code.
    for (const auto& entry : fs::directory_iterator(root / "decode")) {
        auto bytes = read_file_bytes(entry.path());
        if (!bytes) fail(bytes.error().display());
        require_read(entry.path(), decode_image_bytes(*bytes));
    }

    const Document doc = layered();
    auto psd = build_psd(doc);
    if (!psd) fail("psd: " + psd.error().display());
    write_file(root / "psd/small.psd", Bytes(psd->begin(), psd->end()));
    require_read("small.psd", read_psd_document(*psd));
    if (Status st = save_project(doc, root / "project/small.kzp"); !st) fail("project: " + st.error().display());
    require_read("small.kzp", load_project(root / "project/small.kzp"));
    struct TextSeed {
        const char* name;
        Document doc;
        const char* refused;  // the reason, or none when it opens
    };
    const char* too_wide = " makes the text wider than any image can be";
    // 3e38 lies just below the largest float, about 3.4e38, so these values are huge but still
    // finite. The text is layer 2 in the messages because with_text inserts the background first.
    const TextSeed text_seeds[] = {
        {"text-turned.kzp", with_text(4000.0f, 50.0f, 45.0f, 1.0f), nullptr},
        {"text-far-turn.kzp", with_text(48.0f, 0.0f, 3e38f, -1.0f), nullptr},
        {"text-huge-size.kzp", with_text(3e38f, 0.0f, 45.0f, 3e38f), "layer 2 text size 3e+38"},
        {"text-huge-outline.kzp", with_text(48.0f, 3e38f, 45.0f, 1.0f), "layer 2 text outline 3e+38"},
    };
    for (const TextSeed& seed : text_seeds) {
        const fs::path path = root / "project" / seed.name;
        // Saving must succeed even for the seeds that are to be refused: the writer lets these
        // values through and the loader turns them down.
        if (Status st = save_project(seed.doc, path); !st) fail("project: " + st.error().display());
        if (seed.refused) {
            require_refused(path, load_project(path), seed.refused + std::string(too_wide));
        } else {
            require_read(seed.name, load_project(path));
        }
    }
    // The second of two layer entries fails its checksum.
    {
        const fs::path path = root / "project/damaged-second.kzp";
        if (Status st = save_project(layered(), path); !st) fail("project: " + st.error().display());
        auto bytes = read_file_bytes(path);
        if (!bytes) fail(bytes.error().display());
        const Bytes local = {'P', 'K', 3, 4};
        // Starts one byte in to step over the signature of the first entry at offset 0, so the
        // match is the next local file header.
        auto second = std::search(bytes->begin() + 1, bytes->end(), local.begin(), local.end());
        if (second == bytes->end()) fail("no second entry in the project seed");
        // 30 is the fixed part of a ZIP local header. Of the 44 bytes into the PNG, 8 are its
        // signature, 25 the IHDR chunk and 8 the IDAT length and type, which lands on the fourth
        // data byte when IDAT follows directly. A different name length would shift this.
        constexpr std::ptrdiff_t kPastHeader = 30 + 12 + 44;  // a name of 12 bytes, then into the PNG's IDAT
        // XOR with a nonzero value always changes the byte, while the stored checksum and all the
        // offsets stay as they were, so the archive still parses up to the checksum test.
        second[kPastHeader] ^= 0x55;
        write_file(path, *bytes);
        require_refused(path, load_project(path), "Invalid checksum");
    }

    const std::string settings = kestro::settings_to_json(kestro::Settings{});
    write_file(root / "settings/settings.json", Bytes(settings.begin(), settings.end()));
    require_read("settings.json", kestro::settings_from_json(settings));
    return 0;
}
