#pragma once
// RgbaImage: 8-bit sRGB, straight alpha, row-major RGBA. Every image ever
// created gets a process-wide serial number, so caches can key on it rather
// than on an address that may be reused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/error.hpp"
#include "core/pixel_memory.hpp"

namespace kestro::core {

using Rgba8 = std::array<std::uint8_t, 4>;
using Rgb8 = std::array<std::uint8_t, 3>;

// The largest single pixel buffer we attempt; beyond it allocation fails
// with an error instead of asking the kernel for memory it cannot back.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{8} << 30;

// Leaves new bytes uninitialised, so buffers that are written in full are
// not zeroed first.
template <class T>
struct DefaultInitAllocator {
    using value_type = T;
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixels(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_pixels(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const DefaultInitAllocator<U>&) const noexcept { return true; }
};

using PixelBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Thrown by RgbaImage::create when the size cannot be allocated; operations
// that cannot fail by contract let it travel to the caller's catch-all.
class ImageAllocError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::uint64_t next_image_serial();

// Byte count of a w × h RGBA image, or an error when it overflows or passes
// the cap. All in 64-bit arithmetic.
Result<std::uint64_t> checked_rgba_bytes(std::uint64_t width, std::uint64_t height);

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBuffer data;

    RgbaImage() : serial_(next_image_serial()) {}
    RgbaImage(const RgbaImage& o) : width(o.width), height(o.height), data(o.data), serial_(next_image_serial()) {}
    RgbaImage(RgbaImage&& o) noexcept = default;
    RgbaImage& operator=(const RgbaImage& o) {
        if (this != &o) {
            width = o.width;
            height = o.height;
            data = o.data;
            serial_ = next_image_serial();
        }
        return *this;
    }
    RgbaImage& operator=(RgbaImage&& o) noexcept = default;

    // Checked allocation; the pixels are all zero (transparent).
    static Result<RgbaImage> try_create(std::uint64_t width, std::uint64_t height);
    // Checked allocation with uninitialised pixels, for buffers written whole.
    static Result<RgbaImage> try_create_uninit(std::uint64_t width, std::uint64_t height);
    // As try_create, but throws ImageAllocError on failure.
    static RgbaImage create(std::uint64_t width, std::uint64_t height);
    static RgbaImage create_uninit(std::uint64_t width, std::uint64_t height);
    // Every pixel set to `color`.
    static RgbaImage filled(std::uint64_t width, std::uint64_t height, Rgba8 color);
    // Adopts existing bytes (size must be width × height × 4).
    static RgbaImage from_data(std::uint32_t width, std::uint32_t height, PixelBuffer data);

    std::uint64_t serial() const { return serial_; }
    bool empty() const { return width == 0 || height == 0; }
    std::size_t stride() const { return std::size_t{width} * 4; }
    std::uint8_t* row(std::uint32_t y) { return data.data() + std::size_t{y} * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return data.data() + std::size_t{y} * stride(); }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t{x} * 4; }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * 4; }
    Rgba8 get(std::uint32_t x, std::uint32_t y) const {
        const auto* p = pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    void set(std::uint32_t x, std::uint32_t y, Rgba8 c) {
        auto* p = pixel(x, y);
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        p[3] = c[3];
    }

private:
    std::uint64_t serial_;
};

using SharedImage = std::shared_ptr<const RgbaImage>;

inline SharedImage share(RgbaImage img) { return std::make_shared<const RgbaImage>(std::move(img)); }

// A rectangle in canvas or image pixels; right and bottom edges exclusive.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::int64_t left() const { return x; }
    std::int64_t top() const { return y; }
    std::int64_t right() const { return std::int64_t{x} + width; }
    std::int64_t bottom() const { return std::int64_t{y} + height; }
    bool operator==(const PixelRect&) const = default;
};

// Intersection of two rectangles in 64-bit edges; empty when they miss.
struct Span64 {
    std::int64_t left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};
inline Span64 intersect(Span64 a, Span64 b) {
    return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
            a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}
inline Span64 span_of(const PixelRect& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }

}  // namespace kestro::core
