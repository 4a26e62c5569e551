#pragma once
// Little-endian integers read from file bytes the caller has bounds-checked.

#include <cstdint>

namespace kestro::core {

inline std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(le(p, 2)); }
inline std::uint32_t le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(le(p, 4)); }
inline std::uint64_t le64(const std::uint8_t* p) { return le(p, 8); }

}  // namespace kestro::core
