/*
 * Allocates RgbaImage buffers and hands out image serial numbers. The creating functions go
 * through allocate, which reports failure as a Result; create and create_uninit turn that into an
 * ImageAllocError, and filled builds on create_uninit. from_data skips allocation and takes over a
 * buffer.
 */
#include "core/image.hpp"

#include <atomic>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/parallel.hpp"

namespace kestro::core {

std::uint64_t next_image_serial() {
    // Relaxed order is enough: the numbers need only differ between threads, and they order no
    // other memory. Counting starts at 1.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

Result<std::uint64_t> checked_rgba_bytes(std::uint64_t width, std::uint64_t height) {
    // Each side below 2^32 keeps width × height × 4 inside 64 bits.
    if (width > 0xffffffffu || height > 0xffffffffu || width * height * 4 > kMaxImageBytes) {
        return ChainedError("image size " + std::to_string(width) + "×" + std::to_string(height) + " is too large");
    }
    return width * height * 4;
}

static Result<RgbaImage> allocate(std::uint64_t width, std::uint64_t height, bool zero) {
    auto bytes = checked_rgba_bytes(width, height);
    if (!bytes) return bytes.take_error();
    RgbaImage img;
    try {
        img.data.resize(static_cast<std::size_t>(*bytes));
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory for a " + std::to_string(width) + "×" + std::to_string(height) + " image");
    } catch (const std::length_error&) {
        return ChainedError("out of memory for a " + std::to_string(width) + "×" + std::to_string(height) + " image");
    }
    // Needed because PixelBuffer's resize leaves new bytes uninitialised. An image with a zero
    // side is valid and has no bytes to clear.
    if (zero && !img.data.empty()) std::memset(img.data.data(), 0, img.data.size());
    img.width = static_cast<std::uint32_t>(width);
    img.height = static_cast<std::uint32_t>(height);
    return img;
}

Result<RgbaImage> RgbaImage::try_create(std::uint64_t width, std::uint64_t height) {
    return allocate(width, height, true);
}

Result<RgbaImage> RgbaImage::try_create_uninit(std::uint64_t width, std::uint64_t height) {
    return allocate(width, height, false);
}

RgbaImage RgbaImage::create(std::uint64_t width, std::uint64_t height) {
    auto r = try_create(width, height);
    if (!r) throw ImageAllocError(r.error().display());
    return std::move(r).value();
}

RgbaImage RgbaImage::create_uninit(std::uint64_t width, std::uint64_t height) {
    auto r = try_create_uninit(width, height);
    if (!r) throw ImageAllocError(r.error().display());
    return std::move(r).value();
}

RgbaImage RgbaImage::filled(std::uint64_t width, std::uint64_t height, Rgba8 color) {
    // Uninitialised memory is fine here since each pixel is written below. Rows do not overlap, so
    // the workers need no locking. A failed allocation throws.
    RgbaImage img = create_uninit(width, height);
    // Fresh pages fault in as they are first written: on every core, a
    // large fill takes a fraction of the time.
    parallel_rows(0, img.height, [&](std::size_t y) {
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < img.width; ++x) std::memcpy(p + std::size_t{x} * 4, color.data(), 4);
    });
    return img;
}

RgbaImage RgbaImage::from_data(std::uint32_t width, std::uint32_t height, PixelBuffer data) {
    // The default constructor gives the image a fresh serial. The buffer's size is not checked
    // against the sides, and row() computes its addresses from them.
    RgbaImage img;
    img.width = width;
    img.height = height;
    img.data = std::move(data);
    return img;
}

}  // namespace kestro::core
