// Compositing ten 12-megapixel layers, flattening five 48-megapixel layers
// and adjusting one 12-megapixel image, each against a plain memcpy of the
// same bytes.

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_util.hpp"
#include "core/adjust.hpp"
#include "core/document.hpp"
#include "core/ops/composite.hpp"
#include "core/parallel.hpp"

using namespace kestro::core;
using kestro::bench::median_ms;
using kestro::bench::report;

namespace {

const std::uint32_t kWidth = kestro::bench::scaled(4000);
const std::uint32_t kHeight = kestro::bench::scaled(3000);
constexpr int kLayers = 10;

std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Noisy colours; alpha decided per 64×64 tile: opaque, half-transparent
// (varying per pixel) or empty, in roughly 4:4:2 shares.
RgbaImage make_layer_image(std::uint32_t seed) {
    RgbaImage img = RgbaImage::create_uninit(kWidth, kHeight);
    parallel_rows(0, kHeight, [&](std::size_t y) {
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < kWidth; ++x, p += 4) {
            const std::uint32_t h = mix(seed * 0x9e3779b9u ^ (static_cast<std::uint32_t>(y) * kWidth + x));
            const std::uint32_t tile = mix(seed + (static_cast<std::uint32_t>(y) / 64) * 1000 + x / 64) % 10;
            p[0] = static_cast<std::uint8_t>(h);
            p[1] = static_cast<std::uint8_t>(h >> 8);
            p[2] = static_cast<std::uint8_t>(h >> 16);
            p[3] = tile < 4 ? 255 : tile < 8 ? static_cast<std::uint8_t>(64 + (h >> 24) % 129) : 0;
        }
    });
    return img;
}

volatile std::uint8_t g_sink;

// Flatten of five translucent 8000×6000 layers, every pixel through the
// blend arithmetic, against a memcpy of the five layers. Both write memory
// in use: the result into one image kept across runs, the copy into one
// buffer of the five layers' size.
void bench_flatten() {
    const std::uint32_t w = kestro::bench::scaled(8000), h = kestro::bench::scaled(6000);
    Document doc;
    doc.width = w;
    doc.height = h;
    for (int i = 0; i < 5; ++i) {
        Layer l;
        l.id = doc.take_id();
        l.image = share(RgbaImage::filled(w, h, {static_cast<std::uint8_t>(i * 40), 90, 160, 200}));
        doc.layers.push_back(std::move(l));
    }
    const std::size_t bytes = std::size_t{w} * h * 4;
    std::vector<std::uint8_t> dst(bytes * 5, 1);
    RgbaImage out = RgbaImage::filled(w, h, {1, 2, 3, 4});
    const auto t = kestro::bench::medians_alternating(
        kestro::bench::timed([&] {
            composite_document_into(doc, PixelRect{0, 0, w, h}, out);
            g_sink = out.data[out.data.size() / 2];
        }),
        kestro::bench::timed([&] {
            for (std::size_t i = 0; i < doc.layers.size(); ++i)
                std::memcpy(dst.data() + i * bytes, doc.layers[i].image->data.data(), bytes);
            g_sink = dst[dst.size() / 2];
        }));
    report("flatten 5 x 8000x6000 into an image in use (like for like)", t[0],
           "memcpy of the 5 layers into memory in use", t[1]);
}

}  // namespace

int main() {
    bench_flatten();
    Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    for (int i = 0; i < kLayers; ++i) {
        Layer l;
        l.id = doc.take_id();
        l.image = share(make_layer_image(static_cast<std::uint32_t>(i) + 1));
        doc.layers.push_back(std::move(l));
    }
    const PixelRect rect{0, 0, kWidth, kHeight};

    std::vector<std::uint8_t> dst(std::size_t{kWidth} * kHeight * 4);
    const double copy_ms = median_ms([&] {
        for (const Layer& l : doc.layers) std::memcpy(dst.data(), l.image->data.data(), dst.size());
        g_sink = dst[dst.size() / 2];
    });

    const double normal_ms = median_ms([&] {
        const RgbaImage out = composite_document(doc, rect);
        g_sink = out.data[out.data.size() / 2];
    });
    report("composite 10x12MP normal", normal_ms, "memcpy", copy_ms);
    // The same layers drawn one by one onto a target that already exists:
    // the figure without the cost of faulting in a fresh 48 MB result.
    {
        RgbaImage target = RgbaImage::create(kWidth, kHeight);
        const double layers_ms = median_ms([&] {
            std::memset(target.data.data(), 0, target.data.size());
            for (const Layer& l : doc.layers) composite_layer(target, rect, l, 1.0f);
            g_sink = target.data[target.data.size() / 2];
        });
        report("composite_layer 10x12MP normal, reused target", layers_ms, "memcpy", copy_ms);
    }

    for (int i = 0; i < kLayers; ++i) doc.layers[i].blend = static_cast<BlendMode>((i * 4) % kBlendModeCount);
    const double mix_ms = median_ms([&] {
        const RgbaImage out = composite_document(doc, rect);
        g_sink = out.data[out.data.size() / 2];
    });
    report("composite 10x12MP blend mix", mix_ms, "memcpy", copy_ms);

    RgbaImage img = RgbaImage::filled(kWidth, kHeight, {0, 0, 0, 255});
    {
        const RgbaImage& src = *doc.layers[0].image;
        for (std::size_t i = 0; i < img.data.size(); i += 4) std::memcpy(&img.data[i], &src.data[i], 3);
    }
    Adjustments adj;
    adj.brightness = 10.0f;
    adj.contrast = 20.0f;
    adj.saturation = -30.0f;
    adj.warmth = 15.0f;
    const double one_copy_ms = median_ms([&] {
        std::memcpy(dst.data(), img.data.data(), dst.size());
        g_sink = dst[dst.size() / 3];
    });
    const double adjust_ms = median_ms([&] {
        apply_adjustments(img, adj, std::nullopt);
        g_sink = img.data[img.data.size() / 3];
    });
    report("adjust 12MP", adjust_ms, "memcpy", one_copy_ms);
    return 0;
}
