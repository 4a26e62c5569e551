#pragma once
// UTF-8 and UTF-16 checks and conversions: file names, layer names and
// texts from files may be malformed, so every decoder here is lossy or
// reports instead of trusting its input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::core {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view text);
// ASCII letters folded to lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
// The text without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);
// Code points of UTF-8 text; each maximal invalid sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// Unpaired surrogates become U+FFFD.
std::u32string decode_utf16(const std::vector<std::uint16_t>& units);
// Characters above U+FFFF as surrogate pairs.
std::vector<std::uint16_t> encode_utf16(std::u32string_view text);

}  // namespace kestro::core
