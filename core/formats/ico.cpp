/*
 * Picks one entry from an icon's directory and passes its bytes to the PNG or bitmap reader; no
 * pixels are decoded here. Probing and decoding both choose through best_entry, so they agree on
 * the entry, and is_png then routes it by its leading bytes.
 */
#include "core/formats/ico.hpp"

#include <cstring>

#include "core/formats/bmp.hpp"
#include "core/formats/png.hpp"

namespace kestro::core {

namespace {

constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

bool is_png(std::span<const std::uint8_t> entry) {
    return entry.size() >= 8 && std::memcmp(entry.data(), kPng, 8) == 0;
}

// The largest entry's data; among equal sizes the deepest, then the first.
Result<std::span<const std::uint8_t>> best_entry(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    // The size test comes first so that the header bytes can be read. The type field must be 1,
    // icon; cursor files carry 2 and are refused.
    if (data.size() < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0)
        return ChainedError("ico: not an icon file");
    // Fields are little-endian. A count of at most 65535 keeps the directory size below far from
    // overflow.
    const std::size_t count = p[4] | (p[5] << 8);
    if (count == 0) return ChainedError("ico: the file holds no image");
    if (data.size() < 6 + count * 16) return ChainedError("ico: truncated directory");

    std::size_t best = 0;
    std::uint64_t best_area = 0;
    unsigned best_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 6 + i * 16;
        // One byte cannot hold 256, so the format stores it as 0.
        const std::uint64_t w = e[0] != 0 ? e[0] : 256;
        const std::uint64_t h = e[1] != 0 ? e[1] : 256;
        const unsigned bits = e[6] | (e[7] << 8);
        // Strict comparisons keep the earlier entry on a full tie. Given 32×32 at 8 bits, 32×32 at
        // 32 and 16×16 at 32, the second wins.
        if (i == 0 || w * h > best_area || (w * h == best_area && bits > best_bits)) {
            best = i;
            best_area = w * h;
            best_bits = bits;
        }
    }
    const std::uint8_t* e = p + 6 + best * 16;
    const std::uint64_t size = std::uint64_t{e[8]} | (std::uint64_t{e[9]} << 8) | (std::uint64_t{e[10]} << 16) |
                               (std::uint64_t{e[11]} << 24);
    const std::uint64_t offset = std::uint64_t{e[12]} | (std::uint64_t{e[13]} << 8) | (std::uint64_t{e[14]} << 16) |
                                 (std::uint64_t{e[15]} << 24);
    // Offset is tested first so the subtraction cannot wrap. In a 100-byte file, offset 90 with
    // size 20 fails because only 10 bytes remain.
    if (offset > data.size() || size > data.size() - offset) return ChainedError("ico: entry data out of bounds");
    // The result is a view into the caller's data, not a copy.
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

}  // namespace

Result<ImageHeader> probe_ico(std::span<const std::uint8_t> data) {
    auto entry = best_entry(data);
    if (!entry) return entry.take_error();
    // An icon's own orientation plays no part (decode_ico ignores it).
    auto h = is_png(*entry) ? probe_png(*entry) : probe_icon_bitmap(*entry);
    if (h) h->orientation = 1;
    return h;
}

Result<DecodedImage> decode_ico(std::span<const std::uint8_t> data) {
    auto entry = best_entry(data);
    if (!entry) return entry.take_error();
    if (is_png(*entry)) {
        auto png = decode_png(*entry);
        if (!png) return png.take_error();
        return DecodedImage{std::move(png->image), 1};
    }
    auto bmp = decode_icon_bitmap(*entry);
    if (!bmp) return bmp.take_error();
    return DecodedImage{std::move(bmp).value(), 1};
}

}  // namespace kestro::core
