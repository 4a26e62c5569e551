#pragma once
// Data-parallel loops on the process-wide work-stealing pool.

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kestro::core {

// Calls fn(row) for every row in [begin, end), spread over the pool. Each row
// is handled by exactly one task.
template <class Fn>
void parallel_rows(std::size_t begin, std::size_t end, Fn&& fn) {
    if (begin >= end) return;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
    });
}

// Calls fn(first, last) for chunks covering [begin, end); for loops that
// want per-chunk scratch state.
template <class Fn>
void parallel_chunks(std::size_t begin, std::size_t end, Fn&& fn) {
    if (begin >= end) return;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                      [&](const tbb::blocked_range<std::size_t>& r) { fn(r.begin(), r.end()); });
}

}  // namespace kestro::core
