#include "app/canvas/tile_alpha.hpp"

#include <atomic>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kestro {

namespace {

constexpr std::uint8_t kSomeNotClear = 1;
constexpr std::uint8_t kSomeNotOpaque = 2;
constexpr std::uint8_t kMixed = kSomeNotClear | kSomeNotOpaque;

// The AND and OR of the row's pixels as 32-bit words: the alpha byte of
// the AND is 255 only when every alpha is, that of the OR 0 only when
// every alpha is. Plain word loops, which the compiler vectorises.
std::uint8_t row_flags(const std::uint8_t* row, std::uint32_t pixels) {
    std::uint32_t all = ~0u, any = 0u;
    for (std::uint32_t x = 0; x < pixels; ++x) {
        std::uint32_t word;
        std::memcpy(&word, row + std::size_t{x} * 4, 4);
        all &= word;
        any |= word;
    }
    std::uint8_t all_bytes[4], any_bytes[4];
    std::memcpy(all_bytes, &all, 4);
    std::memcpy(any_bytes, &any, 4);
    return static_cast<std::uint8_t>((any_bytes[3] != 0 ? kSomeNotClear : 0) |
                                     (all_bytes[3] != 255 ? kSomeNotOpaque : 0));
}

// True when every pixel of the row is `first`.
bool row_is(const std::uint8_t* row, std::uint32_t pixels, std::uint32_t first) {
    std::uint32_t differ = 0;
    for (std::uint32_t x = 0; x < pixels; ++x) {
        std::uint32_t word;
        std::memcpy(&word, row + std::size_t{x} * 4, 4);
        differ |= word ^ first;
    }
    return differ == 0;
}

}  // namespace

TileAlpha scan_tile_alpha(const core::RgbaImage& image, const TileRect& tile) {
    if (tile.width == 0 || tile.height == 0) return TileAlpha::Clear;
    std::atomic<std::uint8_t> seen{0};
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, tile.height, 16),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          std::uint8_t flags = seen.load(std::memory_order_relaxed);
                          for (std::uint32_t y = r.begin(); y < r.end() && flags != kMixed; ++y) {
                              flags |= row_flags(image.pixel(tile.x, tile.y + y), tile.width);
                              if ((y & 7) == 7) flags |= seen.load(std::memory_order_relaxed);
                          }
                          seen.fetch_or(flags, std::memory_order_relaxed);
                      });
    const std::uint8_t flags = seen.load();
    if (flags == kSomeNotOpaque) return TileAlpha::Clear;
    if (flags == kSomeNotClear) return TileAlpha::Opaque;
    return TileAlpha::Mixed;
}

bool tile_of_one_colour(const core::RgbaImage& image, const TileRect& tile) {
    if (tile.width == 0 || tile.height == 0) return false;
    std::uint32_t first;
    std::memcpy(&first, image.pixel(tile.x, tile.y), 4);
    // A photo differs within its first row; only a flat tile is read through.
    if (!row_is(image.pixel(tile.x, tile.y), tile.width, first)) return false;
    std::atomic<bool> differs{false};
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(1, tile.height, 16),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                          for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
                              if (differs.load(std::memory_order_relaxed)) return;
                              if (!row_is(image.pixel(tile.x, tile.y + y), tile.width, first)) {
                                  differs.store(true, std::memory_order_relaxed);
                                  return;
                              }
                          }
                      });
    return !differs.load();
}

}  // namespace kestro
