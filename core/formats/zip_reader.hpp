#pragma once
// A small ZIP archive reader on zlib, for the project file: stored and
// deflated entries, ZIP64 sizes, CRC-32 checked. Entries are looked up by
// exact name in one pass over the central directory; entries nobody asks
// for are never interpreted, so a stray one (a name that is not UTF-8, an
// odd method) does not spoil the archive.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated; others are not read
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0;  // its local header
    std::uint64_t data_offset = 0;    // its data, past the local header
};

class ZipReader {
public:
    // Opens a regular file ("open {path}" around the system error, "is a
    // directory", "not a regular file") and reads its end record and
    // central directory ("invalid Zip archive: ..." or "unsupported Zip
    // archive: ..." when they are damaged or of a kind not read).
    static Result<ZipReader> open(const std::filesystem::path& path);

    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&&) = delete;
    ~ZipReader();

    std::uint64_t file_size() const { return file_size_; }

    // The first entry of each name, or none, with its local header read and
    // its claimed sizes held to what its data in the file could give.
    Result<std::vector<std::optional<ZipEntry>>> find(std::span<const std::string_view> names) const;

    // Fails when the headers and data of any two entries share bytes: such
    // entries make a small file read (and decode) as a large one.
    static Status check_disjoint(std::span<const ZipEntry* const> entries);

    // Up to out.size() leading bytes of the entry's data (not checked
    // against the CRC); how many were read.
    Result<std::size_t> read_head(const ZipEntry& entry, std::span<std::uint8_t> out) const;
    // The whole entry, its length and CRC-32 checked ("Invalid checksum").
    Result<PixelBuffer> read(const ZipEntry& entry) const;

private:
    ZipReader(int fd, std::uint64_t file_size, std::vector<std::uint8_t> directory, std::uint64_t entries)
        : fd_(fd), file_size_(file_size), directory_(std::move(directory)), entry_count_(entries) {}

    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::vector<std::uint8_t> directory_;  // the central directory, as stored
    std::uint64_t entry_count_ = 0;
};

}  // namespace kestro::core
