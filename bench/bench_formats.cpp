// Raster decoding and export encoding of a 12 MP photo-like image against
// the plain library call (the floor) and against libvips with the same
// threads. The encoders compare like for like (PNG: the same zlib level and
// row filters; JPEG: the same quality and chroma subsampling); vips' default
// settings get labelled lines of their own.

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <spng.h>
#include <tbb/info.h>
#include <vips/vips.h>

#include "bench/bench_util.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::report;
using kestro::bench::timed;

namespace {

// The labels printed by main are fixed text and say 12MP whatever scaled returns; 4000 by 3000
// gives exactly that.
const std::uint32_t kWidth = kestro::bench::scaled(4000);
const std::uint32_t kHeight = kestro::bench::scaled(3000);

// Smooth shapes, texture and sensor-like noise, so the codecs see something
// close to a photograph rather than flat colour or pure noise.
RgbaImage photo_like() {
    // The pixels start out uninitialised, so the loop below has to write all four bytes of each
    // one.
    RgbaImage img = RgbaImage::create_uninit(kWidth, kHeight);
    parallel_rows(0, kHeight, [&](std::size_t y) {
        // Each row seeds its own generator from its index, so rows share no state and the picture
        // is the same however the threads split the work. The product wraps modulo 2^32; the + 1
        // gives row 0 the seed 1.
        std::minstd_rand rng(static_cast<unsigned>(y) * 2654435761u + 1);
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        const float fy = static_cast<float>(y) / kHeight;
        for (std::uint32_t x = 0; x < kWidth; ++x, p += 4) {
            const float fx = static_cast<float>(x) / kWidth;
            const float sky = 0.5f + 0.5f * std::sin(fx * 3.1f + fy * 1.7f);
            const float hills = 0.5f + 0.5f * std::sin(fx * 23.0f + std::sin(fy * 9.0f) * 2.0f);
            const float texture = 0.5f + 0.5f * std::sin(fx * 410.0f) * std::sin(fy * 370.0f);
            // A whole number from -4 to 4, added alike to red, green and blue, so the noise
            // changes brightness rather than hue.
            const float noise = static_cast<float>(rng() % 9) - 4.0f;
            // sky, hills and texture each stay within 0 to 1, so red runs from 40 - 4 = 36 to 40 +
            // 150 + 40 + 4 = 234. Green and blue top out at 214, so no channel is clipped into
            // flat areas that would compress too easily.
            p[0] = to_u8(40.0f + 150.0f * sky + 40.0f * texture + noise);
            p[1] = to_u8(30.0f + 120.0f * hills + 60.0f * fy + noise);
            p[2] = to_u8(60.0f + 100.0f * (1.0f - fy) + 50.0f * hills * texture + noise);
            // Opaque throughout, so flattening onto white for JPEG leaves the colours as they are.
            p[3] = 255;
        }
    });
    return img;
}

// The floor: libjpeg straight into an RGBA buffer, as our decoder produces.
// A fresh image each call, allocated as ours are, since a decoder returns a
// new image.
void plain_jpeg_decode(const std::vector<std::uint8_t>& bytes, RgbaImage& out) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the decompressor is created. The standard one
    // ends the process on a fatal error, which is why the calls below have no failure path.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output colour space, so this override has to come after it
    // and before decompression starts. The output size used for the allocation is only valid once
    // decompression has started.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out = RgbaImage::create_uninit(cinfo.output_width, cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.row(cinfo.output_scanline);
        // Each call decodes one row straight into the image and advances output_scanline, which is
        // what ends the loop. All rows must be read before jpeg_finish_decompress.
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void plain_png_decode(const std::vector<std::uint8_t>& bytes, RgbaImage& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    // The header is read first because the output buffer has to be sized before decoding: four
    // bytes per pixel for RGBA8.
    spng_get_ihdr(ctx, &ihdr);
    out = RgbaImage::create_uninit(ihdr.width, ihdr.height);
    spng_decode_image(ctx, out.data.data(), out.data.size(), SPNG_FMT_RGBA8, 0);
    spng_ctx_free(ctx);
}

// vips decodes lazily: writing to memory makes it do the whole job.
void vips_decode(const std::vector<std::uint8_t>& bytes, bool jpeg) {
    VipsImage* img = nullptr;
    // A colour JPEG loads as three bands, so vips writes 3 bytes per pixel here where the other
    // two decoders write 4.
    if (jpeg) vips_jpegload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &img, nullptr);
    else vips_pngload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &img, nullptr);
    if (img == nullptr) return;
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(img, &size);
    g_free(mem);
    g_object_unref(img);
}

// Our encoder's settings: PNG at zlib level 1 with a per-row choice of the
// None, Sub and Up filters; JPEG quality 90 without chroma subsampling
// (4:4:4), flattened onto white.
constexpr int kPngLevel = 1;
constexpr int kPngFilters =
    VIPS_FOREIGN_PNG_FILTER_NONE | VIPS_FOREIGN_PNG_FILTER_SUB | VIPS_FOREIGN_PNG_FILTER_UP;
constexpr int kJpegQuality = 90;

std::size_t vips_png(VipsImage* src, bool like_ours) {
    void* buf = nullptr;
    std::size_t size = 0;
    // The options are C varargs: each name must be followed by a value of the type vips expects,
    // here int, and nullptr ends the list. Giving the constants another type would compile and be
    // misread.
    const int rc = like_ours ? vips_pngsave_buffer(src, &buf, &size, "compression", kPngLevel, "filter", kPngFilters,
                                                   nullptr)
                             : vips_pngsave_buffer(src, &buf, &size, nullptr);
    if (rc != 0) vips_error_exit("vips_pngsave_buffer");
    g_free(buf);
    return size;
}

std::size_t vips_jpeg(VipsImage* src, bool like_ours) {
    void* buf = nullptr;
    std::size_t size = 0;
    VipsImage* flat = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
    // JPEG has no alpha, so both variants flatten first. vips only sets up the operation here; the
    // pixels are computed while the save below pulls them, so that cost is part of the measured
    // time.
    int rc = vips_flatten(src, &flat, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc == 0) {
        rc = like_ours ? vips_jpegsave_buffer(flat, &buf, &size, "Q", kJpegQuality, "subsample_mode",
                                              VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr)
                       : vips_jpegsave_buffer(flat, &buf, &size, nullptr);
        g_object_unref(flat);
    }
    if (rc != 0) vips_error_exit("vips_jpegsave_buffer");
    g_free(buf);
    return size;
}

// A ratio below 1 means our file is the smaller: 9 MB against 10 MB prints 0.900.
void report_sizes(const char* name, std::size_t ours, std::size_t vips) {
    std::printf("bench: %s size: ours %.2f MB, vips %.2f MB, ratio %.3f\n", name, ours / 1e6, vips / 1e6,
                static_cast<double>(ours) / static_cast<double>(vips));
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    // With the operation cache on, a repeated identical call could return the earlier result, and
    // later runs would time a lookup instead of the work.
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());
    const RgbaImage img = photo_like();

    auto png = encode_image(img, ExportFormat::png());
    auto jpg = encode_image(img, ExportFormat::jpeg(kJpegQuality));
    if (!png || !jpg) {
        std::fprintf(stderr, "bench: encoding the input failed\n");
        return 1;
    }
    kestro::bench::check_bytes(*png, ".png");
    kestro::bench::check_bytes(*jpg, ".jpg");

    RgbaImage floor_buf;
    // The results come back in the order of the arguments: ours, the plain library, vips. The
    // indices in the reports depend on it.
    const auto dj = medians_alternating(timed([&] { (void)decode_image_bytes(*jpg); }),
                                        timed([&] { plain_jpeg_decode(*jpg, floor_buf); }),
                                        timed([&] { vips_decode(*jpg, true); }));
    report("decode jpeg 12MP", dj[0], "libjpeg", dj[1]);
    report("decode jpeg 12MP", dj[0], "vips", dj[2]);

    const auto dp = medians_alternating(timed([&] { (void)decode_image_bytes(*png); }),
                                        timed([&] { plain_png_decode(*png, floor_buf); }),
                                        timed([&] { vips_decode(*png, false); }));
    report("decode png 12MP", dp[0], "libspng", dp[1]);
    report("decode png 12MP", dp[0], "vips", dp[2]);

    // vips wraps the pixels without copying them, so img must stay alive and unchanged until vimg
    // is released.
    VipsImage* vimg = vips_image_new_from_memory(img.data.data(), img.data.size(), static_cast<int>(kWidth),
                                                 static_cast<int>(kHeight), 4, VIPS_FORMAT_UCHAR);
    // Each timed run overwrites its size, so the last run's value is printed. ours_size is used
    // again for JPEG, so the PNG sizes must be reported before those runs start.
    std::size_t ours_size = 0, like_size = 0, default_size = 0;
    const auto ep = medians_alternating(timed([&] { ours_size = encode_image(img, ExportFormat::png())->size(); }),
                                        timed([&] { like_size = vips_png(vimg, true); }),
                                        timed([&] { default_size = vips_png(vimg, false); }));
    const char* png_like = "encode png 12MP, zlib level 1, filters none/sub/up: like for like";
    const char* png_default = "encode png 12MP, vips default settings (level 6, no filter): different work";
    report(png_like, ep[0], "vips", ep[1]);
    report_sizes(png_like, ours_size, like_size);
    report(png_default, ep[0], "vips", ep[2]);
    report_sizes(png_default, ours_size, default_size);

    const auto ej =
        medians_alternating(timed([&] { ours_size = encode_image(img, ExportFormat::jpeg(kJpegQuality))->size(); }),
                            timed([&] { like_size = vips_jpeg(vimg, true); }),
                            timed([&] { default_size = vips_jpeg(vimg, false); }));
    const char* jpeg_like = "encode jpeg 12MP, q90 4:4:4: like for like";
    const char* jpeg_default = "encode jpeg 12MP, vips default settings (q75 4:2:0): different work";
    report(jpeg_like, ej[0], "vips", ej[1]);
    report_sizes(jpeg_like, ours_size, like_size);
    report(jpeg_default, ej[0], "vips", ej[2]);
    report_sizes(jpeg_default, ours_size, default_size);
    g_object_unref(vimg);
    std::fflush(stdout);
    vips_shutdown();
    return 0;
}
