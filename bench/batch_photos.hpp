#pragma once
// The batch benchmarks' input, made alike for the core run and the dialog
// run so that their figures compare: photo-like JPEGs in a folder.

#include <tbb/parallel_for.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/formats/export.hpp"
#include "core/image.hpp"

namespace kestro::bench {

// Smooth gradients with some texture, so JPEG sizes and decode work are
// realistic.
inline core::RgbaImage make_photo(std::uint32_t w, std::uint32_t h, unsigned seed) {
    core::RgbaImage img = core::RgbaImage::create_uninit(w, h);
    tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
        std::minstd_rand rng(seed * 7919u + y);
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t n = rng();
            p[0] = static_cast<std::uint8_t>((x * 255u) / w + (n & 7));
            p[1] = static_cast<std::uint8_t>((y * 200u) / h + ((x / 64 + y / 64 + seed) & 31));
            p[2] = static_cast<std::uint8_t>(((x ^ y) >> 3) + ((n >> 3) & 7));
            p[3] = 255;
        }
    });
    return img;
}

// `count` photos photo00.jpg, photo01.jpg, … of w × h at JPEG quality 92
// in `dir` (created); aborts when one cannot be written.
inline std::vector<std::filesystem::path> write_photos(const std::filesystem::path& dir, int count, std::uint32_t w,
                                                       std::uint32_t h) {
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> files(static_cast<std::size_t>(count));
    tbb::parallel_for(0, count, [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%02d.jpg", i);
        std::filesystem::path& file = files[static_cast<std::size_t>(i)];
        file = dir / name;
        if (!core::save_encoded(file, make_photo(w, h, static_cast<unsigned>(i)), core::ExportFormat::jpeg(92)).ok()) {
            std::abort();
        }
    });
    return files;
}

// An empty folder for a run's output.
inline void reset_dir(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

}  // namespace kestro::bench
