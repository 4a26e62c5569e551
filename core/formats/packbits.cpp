#include "core/formats/packbits.hpp"

#include <algorithm>
#include <cstring>

namespace kestro::core {
namespace {

// The stride is a template argument so the common strides (1 for planes, 4
// for a component of RGBA) compile to tight loops.
template <std::size_t Stride>
std::size_t decode(std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t room, std::size_t stride) {
    const std::size_t step = Stride != 0 ? Stride : stride;
    std::size_t p = 0;
    std::size_t o = 0;
    const std::size_t n = src.size();
    while (p < n && o < room) {
        const std::uint8_t h = src[p++];
        if (h < 128) {
            const std::size_t count = std::size_t{h} + 1;
            const std::size_t copy = std::min({count, n - p, room - o});
            if (step == 1) {
                std::memcpy(dst + o, src.data() + p, copy);
            } else {
                for (std::size_t j = 0; j < copy; ++j) dst[(o + j) * step] = src[p + j];
            }
            o += copy;
            p += std::min(count, n - p);
        } else if (h > 128) {
            if (p >= n) break;
            const std::size_t repeat = std::min<std::size_t>(257 - h, room - o);
            const std::uint8_t v = src[p++];
            if (step == 1) {
                std::memset(dst + o, v, repeat);
            } else {
                for (std::size_t j = 0; j < repeat; ++j) dst[(o + j) * step] = v;
            }
            o += repeat;
        }
    }
    return o;
}

}  // namespace

std::size_t packbits_encode_to(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    std::uint8_t* o = dst;
    std::size_t i = 0;
    while (i < n) {
        if (i + 1 == n) {
            *o++ = 0;
            *o++ = src[i];
            break;
        }
        const std::uint8_t b = src[i];
        if (b == src[i + 1]) {
            std::size_t run = 2;
            while (run < 128 && i + run < n && src[i + run] == b) ++run;
            *o++ = static_cast<std::uint8_t>(257 - run);  // 1 - run as a signed byte
            *o++ = b;
            i += run;
            continue;
        }
        // A literal ends where three equal bytes begin, so a pair inside it
        // stays literal (cheaper than a run packet between two literals).
        // When bytes k + 1 and k + 2 differ, no run of three starts at k or
        // k + 1, so the scan moves on by two.
        const std::size_t limit = std::min(n, i + 128);
        std::size_t k = i;
        while (k < limit) {
            if (k + 2 >= n) {
                k = limit;
                break;
            }
            if (src[k + 1] != src[k + 2]) {
                k += 2;
            } else if (src[k] == src[k + 1]) {
                break;
            } else {
                ++k;
            }
        }
        k = std::min(k, limit);
        const std::size_t len = k - i;
        *o++ = static_cast<std::uint8_t>(len - 1);
        std::memcpy(o, src + i, len);
        o += len;
        i = k;
    }
    return static_cast<std::size_t>(o - dst);
}

void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + packbits_max_size(row.size()));
    const std::size_t written = packbits_encode_to(row.data(), row.size(), out.data() + start);
    out.resize(start + written);
}

std::size_t packbits_decode_strided(std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t n,
                                    std::size_t stride) {
    switch (stride) {
        case 1:
            return decode<1>(src, dst, n, 1);
        case 4:
            return decode<4>(src, dst, n, 4);
        default:
            return decode<0>(src, dst, n, stride);
    }
}

void packbits_decode_row(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    packbits_decode_strided(src, dst.data(), dst.size(), 1);
}

}  // namespace kestro::core
