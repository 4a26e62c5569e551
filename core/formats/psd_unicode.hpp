#pragma once
// Text conversions for PSD layer names: Pascal names are bytes that may not
// be valid UTF-8, `luni` names are big-endian UTF-16.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::core {

// Code points of UTF-8 text; each maximal invalid sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// Unpaired surrogates become U+FFFD.
std::u32string decode_utf16(const std::vector<std::uint16_t>& units);
// Characters above U+FFFF as surrogate pairs.
std::vector<std::uint16_t> encode_utf16(std::u32string_view text);

}  // namespace kestro::core
