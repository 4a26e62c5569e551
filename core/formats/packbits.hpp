#pragma once
// PackBits run-length coding as PSD channels use it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestro::core {

// Worst-case encoded size of a row of n bytes: one header per 128 literals.
inline constexpr std::size_t packbits_max_size(std::size_t n) { return n + (n + 127) / 128; }

// Appends the PackBits encoding of `row` to `out`.
void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

// Encodes n bytes into dst, which has room for packbits_max_size(n) bytes;
// returns the bytes written.
std::size_t packbits_encode_to(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

// Decodes packets into the n bytes dst[0], dst[stride], ...; returns how
// many of them were written. Stops when the input is used up or the n bytes
// are written.
std::size_t packbits_decode_strided(std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t n,
                                    std::size_t stride);

// Decodes one row's packets into dst. Decoding stops when the input is used
// up or the row is full; bytes not reached are left as they are.
void packbits_decode_row(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

}  // namespace kestro::core
