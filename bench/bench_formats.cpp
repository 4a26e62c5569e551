// Raster decoding and export encoding of a 24 MP photo-like image against
// the plain library call (the floor) and against libvips.

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <spng.h>
#include <vips/vips.h>

#include "bench/bench_util.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

using namespace kestro::core;
using kestro::bench::best_ms;
using kestro::bench::report;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// Smooth shapes, texture and sensor-like noise, so the codecs see something
// close to a photograph rather than flat colour or pure noise.
RgbaImage photo_like() {
    RgbaImage img = RgbaImage::create_uninit(kWidth, kHeight);
    parallel_rows(0, kHeight, [&](std::size_t y) {
        std::minstd_rand rng(static_cast<unsigned>(y) * 2654435761u + 1);
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        const float fy = static_cast<float>(y) / kHeight;
        for (std::uint32_t x = 0; x < kWidth; ++x, p += 4) {
            const float fx = static_cast<float>(x) / kWidth;
            const float sky = 0.5f + 0.5f * std::sin(fx * 3.1f + fy * 1.7f);
            const float hills = 0.5f + 0.5f * std::sin(fx * 23.0f + std::sin(fy * 9.0f) * 2.0f);
            const float texture = 0.5f + 0.5f * std::sin(fx * 410.0f) * std::sin(fy * 370.0f);
            const float noise = static_cast<float>(rng() % 9) - 4.0f;
            p[0] = to_u8(40.0f + 150.0f * sky + 40.0f * texture + noise);
            p[1] = to_u8(30.0f + 120.0f * hills + 60.0f * fy + noise);
            p[2] = to_u8(60.0f + 100.0f * (1.0f - fy) + 50.0f * hills * texture + noise);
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
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out = RgbaImage::create_uninit(cinfo.output_width, cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void plain_png_decode(const std::vector<std::uint8_t>& bytes, RgbaImage& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    out = RgbaImage::create_uninit(ihdr.width, ihdr.height);
    spng_decode_image(ctx, out.data.data(), out.data.size(), SPNG_FMT_RGBA8, 0);
    spng_ctx_free(ctx);
}

// vips decodes lazily: writing to memory makes it do the whole job.
void vips_decode(const std::vector<std::uint8_t>& bytes, bool jpeg) {
    VipsImage* img = nullptr;
    if (jpeg) vips_jpegload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &img, nullptr);
    else vips_pngload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &img, nullptr);
    if (img == nullptr) return;
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(img, &size);
    g_free(mem);
    g_object_unref(img);
}

std::size_t vips_encode(VipsImage* src, bool jpeg) {
    void* buf = nullptr;
    std::size_t size = 0;
    if (jpeg) {
        VipsImage* flat = nullptr;
        vips_flatten(src, &flat, "background", vips_array_double_newv(3, 255.0, 255.0, 255.0), nullptr);
        vips_jpegsave_buffer(flat, &buf, &size, nullptr);
        g_object_unref(flat);
    } else {
        vips_pngsave_buffer(src, &buf, &size, nullptr);
    }
    g_free(buf);
    return size;
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    const RgbaImage img = photo_like();
    const int runs = 5;

    auto png = encode_image(img, ExportFormat::png());
    auto jpg = encode_image(img, ExportFormat::jpeg(90));
    if (!png || !jpg) {
        std::fprintf(stderr, "bench: encoding the input failed\n");
        return 1;
    }

    RgbaImage floor_buf;
    const double ours_dj = best_ms(runs, [&] { (void)decode_image_bytes(*jpg); });
    const double lib_dj = best_ms(runs, [&] { plain_jpeg_decode(*jpg, floor_buf); });
    const double vips_dj = best_ms(runs, [&] { vips_decode(*jpg, true); });
    report("decode jpeg 24MP", ours_dj, "libjpeg", lib_dj);
    report("decode jpeg 24MP", ours_dj, "vips", vips_dj);

    const double ours_dp = best_ms(runs, [&] { (void)decode_image_bytes(*png); });
    const double lib_dp = best_ms(runs, [&] { plain_png_decode(*png, floor_buf); });
    const double vips_dp = best_ms(runs, [&] { vips_decode(*png, false); });
    report("decode png 24MP", ours_dp, "libspng", lib_dp);
    report("decode png 24MP", ours_dp, "vips", vips_dp);

    VipsImage* vimg = vips_image_new_from_memory(img.data.data(), img.data.size(), static_cast<int>(kWidth),
                                                 static_cast<int>(kHeight), 4, VIPS_FORMAT_UCHAR);
    std::size_t ours_size = 0, vips_size = 0;
    const double ours_ep = best_ms(3, [&] { ours_size = encode_image(img, ExportFormat::png())->size(); });
    const double vips_ep = best_ms(3, [&] { vips_size = vips_encode(vimg, false); });
    report("encode png 24MP", ours_ep, "vips", vips_ep);
    std::printf("bench: encode png 24MP size: ours %.2f MB, vips %.2f MB, ratio %.3f\n", ours_size / 1e6,
                vips_size / 1e6, static_cast<double>(ours_size) / static_cast<double>(vips_size));

    const double ours_ej = best_ms(3, [&] { ours_size = encode_image(img, ExportFormat::jpeg(90))->size(); });
    const double vips_ej = best_ms(3, [&] { vips_size = vips_encode(vimg, true); });
    report("encode jpeg 24MP", ours_ej, "vips", vips_ej);
    std::printf("bench: encode jpeg 24MP size: ours %.2f MB (q90, 4:4:4), vips %.2f MB (default q75, 4:2:0), ratio %.3f\n",
                ours_size / 1e6, vips_size / 1e6, static_cast<double>(ours_size) / static_cast<double>(vips_size));
    g_object_unref(vimg);
    std::fflush(stdout);
    vips_shutdown();
    return 0;
}
