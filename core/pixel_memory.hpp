#pragma once
// Memory for large pixel buffers. Fresh pages are the dominant cost of any
// operation that builds a new multi-megabyte image (each first touch faults,
// zeroes and often compacts memory in the kernel), so buffers come from
// 2 MiB-aligned mappings marked for huge pages, and the pages of freed
// buffers are kept, up to a cap, and moved (not copied) into the next large
// buffer asked for, whatever its size. Once pixel work has stopped for a
// while, the kept pages and the heap's free memory go back to the system.

#include <chrono>
#include <cstddef>
#include <optional>

namespace kestro::core {

// Buffers below this size come from the ordinary heap.
inline constexpr std::size_t kPixelMemoryThreshold = std::size_t{4} << 20;

void* allocate_pixels(std::size_t bytes);
// `bytes` is the size given to allocate_pixels.
void free_pixels(void* p, std::size_t bytes) noexcept;

// Bytes of freed pages kept for reuse now, and the most it keeps.
std::size_t recycled_pixel_bytes() noexcept;
std::size_t recycled_pixel_cap() noexcept;

// When a pixel buffer was last made or freed, while memory freed since the
// last give_back_pixel_memory may still be held (kept pages, free heap
// pages); none when nothing was freed since.
std::optional<std::chrono::steady_clock::time_point> pixel_memory_unreturned_since() noexcept;
// Unmaps every kept page and returns the heap's free pages to the system.
void give_back_pixel_memory() noexcept;

}  // namespace kestro::core
