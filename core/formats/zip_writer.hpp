#pragma once
// A small ZIP archive writer on zlib. Every header field is fixed so the
// same entries always give the same bytes: DOS time 1980-01-01 00:00:00,
// version 1.0 for stored and 2.0 for deflated entries (made by MS-DOS),
// flags 0, Unix mode 0100644 in the external attributes, no extra fields,
// no comments, no data descriptors, no directory entries, no ZIP64.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

class ZipWriter {
public:
    // Entry names are plain ASCII with "/" as separator. A name given twice
    // fails with "Duplicate filename: {}".
    Status add_stored(std::string_view name, std::span<const std::uint8_t> data);
    // Stored, the data given as consecutive pieces whose CRC-32 the caller
    // already knows.
    Status add_stored(std::string_view name, std::span<const PixelBuffer> pieces, std::uint32_t crc);
    // Raw deflate (RFC 1951) at the given zlib level.
    Status add_deflated(std::string_view name, std::span<const std::uint8_t> data, int level);
    // Room for `bytes` of archive, so that it is not moved as it grows.
    Status reserve(std::uint64_t bytes);
    // The central directory and end record; the writer is spent afterwards.
    Result<PixelBuffer> finish();

private:
    struct Entry {
        std::string name;
        std::uint16_t version;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint32_t compressed_size;
        std::uint32_t size;
        std::uint32_t offset;
    };
    Status add(std::string_view name, std::span<const std::span<const std::uint8_t>> stored, std::uint16_t method,
               std::uint32_t crc, std::uint64_t size);

    PixelBuffer out_;
    std::vector<Entry> entries_;
    std::set<std::string, std::less<>> names_;
};

}  // namespace kestro::core
