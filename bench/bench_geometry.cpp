// Flips, quarter and half turns of a one-layer 12-megapixel document against the
// machine's limit: a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "bench/bench_util.hpp"
#include "core/document.hpp"
#include "core/image.hpp"
#include "core/ops/geometry.hpp"

using namespace kestro::core;

namespace {

const std::uint32_t kWidth = kestro::bench::scaled(4000);
const std::uint32_t kHeight = kestro::bench::scaled(3000);

RgbaImage noise(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    std::uint32_t state = 0x9e3779b9u;
    for (auto& b : img.data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return img;
}

}  // namespace

int main() {
    Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    insert_layer(doc, noise(kWidth, kHeight), "bench", 0, 0, LayerKind::raster());
    const SharedImage source = doc.layers[0].image;

    // Like for like, both write memory in use: the peer a buffer already
    // mapped, ours a new image on the pages of the one it replaces, which
    // the pixel memory keeps. The copy into a fresh buffer is shown beside.
    PixelBuffer warm(source->data.size());
    std::memset(warm.data(), 0, warm.size());
    const double copy_ms = kestro::bench::median_ms([&] {
        std::memcpy(warm.data(), source->data.data(), warm.size());
        benchmark::DoNotOptimize(warm.data());
        benchmark::ClobberMemory();
    });
    const double fresh_ms = kestro::bench::median_ms([&] {
        PixelBuffer out(source->data.size());
        std::memcpy(out.data(), source->data.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    std::printf("info: memcpy 12MP into a new buffer %.2f ms\n", fresh_ms);

    struct Op {
        const char* name;
        std::function<void()> run;
    };
    const Op ops[] = {
        {"flip_h 12MP", [&] { flip_document(doc, true); }},
        {"flip_v 12MP", [&] { flip_document(doc, false); }},
        {"rotate_90_cw 12MP", [&] { rotate_document_90(doc, true); }},
        {"rotate_90_ccw 12MP", [&] { rotate_document_90(doc, false); }},
        {"rotate_180 12MP", [&] { rotate_document_180(doc); }},
    };
    for (const Op& op : ops) {
        const double ours = kestro::bench::median_ms(op.run);
        kestro::bench::report(op.name, ours, "memcpy", copy_ms);
    }

    // A height that is not a multiple of four: most of the quarter turn's
    // rows do not start on 16 bytes.
    Document odd;
    odd.width = kWidth;
    odd.height = kHeight - 1;
    insert_layer(odd, noise(kWidth, kHeight - 1), "bench", 0, 0, LayerKind::raster());
    const double odd_ms = kestro::bench::median_ms([&] { rotate_document_90(odd, true); });
    kestro::bench::report("rotate_90_cw 4000x2999", odd_ms, "memcpy", copy_ms);
    return 0;
}
