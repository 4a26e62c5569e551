/*
 * Builds a ZIP archive in one memory buffer. Both add_stored forms and add_deflated prepare their
 * data and end in ZipWriter::add, which appends a local header and the data to out_ and notes an
 * Entry with the header's offset. finish turns those entries into the central directory, adds the
 * end record and moves the buffer out, so it has to come last. Calling reserve first is optional
 * and only saves copying.
 */
#include "core/formats/zip_writer.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include <zlib.h>

namespace kestro::core {

namespace {

constexpr std::uint16_t kDosTime = 0x0000;
// Day 1 in the low five bits, month 1 above them (1 << 5 = 32) and year 0 counted from 1980: 32 +
// 1 = 0x21.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// The upper half of the external attributes carries the Unix mode, octal 100644, which gives
// 0x81A40000.
constexpr std::uint32_t kUnixRegularFile = 0100644u << 16;
constexpr std::uint64_t kZip32Max = 0xFFFFFFFFu;

// ZIP numbers are little-endian whatever the host: 0x0021 is written as 21 00.
void put16(PixelBuffer& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(PixelBuffer& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// zlib's crc32 takes a uInt length, so larger data is fed in parts and the running value carried
// over. Empty data gives 0.
std::uint32_t crc_of(std::span<const std::uint8_t> data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

// The zip crate's text for an entry that would need ZIP64.
ChainedError too_large() { return ChainedError("Large file option has not been set"); }

}  // namespace

// `stored` holds the bytes as they go into the archive, while `crc` and `size` describe the
// uncompressed data. The limits are checked before out_ is touched, so a refused entry leaves no
// partial header behind.
Status ZipWriter::add(std::string_view name, std::span<const std::span<const std::uint8_t>> stored,
                      std::uint16_t method, std::uint32_t crc, std::uint64_t size) {
    std::uint64_t stored_size = 0;
    for (const auto& piece : stored) stored_size += piece.size();
    if (names_.count(name) != 0) return ChainedError("Duplicate filename: " + std::string(name));
    // The headers store the name length in 16 bits.
    if (name.size() > 0xFFFF) return ChainedError("entry name too long: " + std::string(name));
    // Sizes and offsets have 32-bit fields and the entry count has 16 bits, so the casts below
    // lose nothing once this has passed. The 65535th entry is still accepted.
    if (size > kZip32Max || stored_size > kZip32Max || out_.size() > kZip32Max || entries_.size() >= 0xFFFF) {
        return too_large();
    }
    const std::uint16_t version = method == 0 ? 10 : 20;
    // The offset is taken while out_ still ends where this entry's local header is about to begin.
    Entry e{std::string(name), version, method, crc, static_cast<std::uint32_t>(stored_size),
            static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(out_.size())};
    try {
        // Grown geometrically: an exact reserve per entry would copy the
        // whole archive for every entry added.
        const std::size_t needed = out_.size() + 30 + name.size() + static_cast<std::size_t>(stored_size);
        // With a capacity of 1000 and 1100 bytes needed, 2000 are reserved. The 30 above is the
        // fixed part of the local header.
        if (needed > out_.capacity()) out_.reserve(std::max(needed, out_.capacity() * 2));
        put32(out_, 0x04034b50);
        put16(out_, version);
        put16(out_, 0);  // flags
        put16(out_, method);
        put16(out_, kDosTime);
        put16(out_, kDosDate);
        put32(out_, e.crc);
        put32(out_, e.compressed_size);
        put32(out_, e.size);
        put16(out_, static_cast<std::uint16_t>(name.size()));
        put16(out_, 0);  // extra field length
        out_.insert(out_.end(), name.begin(), name.end());
        for (const auto& piece : stored) out_.insert(out_.end(), piece.begin(), piece.end());
        // Has to precede the push_back, which moves the name out of `e`.
        names_.insert(e.name);
        entries_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while writing the archive");
    }
    return {};
}

Status ZipWriter::reserve(std::uint64_t bytes) {
    try {
        // Past the 32-bit limit the entries fail anyway.
        out_.reserve(static_cast<std::size_t>(std::min(bytes, kZip32Max)));
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while writing the archive");
    }
    return {};
}

Status ZipWriter::add_stored(std::string_view name, std::span<const PixelBuffer> pieces, std::uint32_t crc) {
    // The spans only refer to the caller's pieces; the bytes are copied once, into out_. The CRC
    // is written as given and not computed here.
    std::vector<std::span<const std::uint8_t>> spans;
    std::uint64_t size = 0;
    try {
        spans.reserve(pieces.size());
        for (const PixelBuffer& piece : pieces) {
            spans.emplace_back(piece.data(), piece.size());
            size += piece.size();
        }
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while writing the archive");
    }
    return add(name, spans, 0, crc, size);
}

Status ZipWriter::add_stored(std::string_view name, std::span<const std::uint8_t> data) {
    const std::span<const std::uint8_t> one[1] = {data};
    return add(name, one, 0, crc_of(data), data.size());
}

Status ZipWriter::add_deflated(std::string_view name, std::span<const std::uint8_t> data, int level) {
    // Also keeps the input length within zlib's 32-bit avail_in.
    if (data.size() > kZip32Max) return too_large();
    z_stream zs{};
    // Window bits of -15 give raw deflate without the zlib wrapper, as ZIP expects.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return ChainedError("deflate: cannot initialise the compressor");
    }
    // Compressed into a buffer of its own first, because the local header comes before the data
    // and already states the compressed size.
    std::vector<std::uint8_t> packed;
    try {
        // deflateBound gives the worst case for a single pass, so one deflate call with Z_FINISH
        // can complete the stream; anything but Z_STREAM_END below is a failure.
        packed.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    } catch (const std::bad_alloc&) {
        deflateEnd(&zs);
        return ChainedError("out of memory while writing the archive");
    }
    // zlib declares its input pointer non-const by default but does not write through it.
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return ChainedError("deflate: compression failed");
    // Cut to what was produced, since the whole vector is passed on as the stored data.
    packed.resize(produced);
    const std::span<const std::uint8_t> one[1] = {packed};
    return add(name, one, 8, crc_of(data), data.size());
}

Result<PixelBuffer> ZipWriter::finish() {
    // The directory begins right after the last entry's data. One stored entry "a" of 5 bytes
    // takes 30 + 1 + 5 = 36, so the offset is 36, the directory 46 + 1 = 47 bytes, and the archive
    // 36 + 47 + 22 = 105. With no entries, only the 22-byte end record is written.
    const std::uint64_t cd_offset = out_.size();
    try {
        for (const Entry& e : entries_) {
            put32(out_, 0x02014b50);
            put16(out_, e.version);  // made by: MS-DOS (0) in the high byte
            put16(out_, e.version);  // needed to extract
            put16(out_, 0);
            put16(out_, e.method);
            put16(out_, kDosTime);
            put16(out_, kDosDate);
            put32(out_, e.crc);
            put32(out_, e.compressed_size);
            put32(out_, e.size);
            put16(out_, static_cast<std::uint16_t>(e.name.size()));
            put16(out_, 0);  // extra
            put16(out_, 0);  // comment
            put16(out_, 0);  // disk number
            put16(out_, 0);  // internal attributes
            put32(out_, kUnixRegularFile);
            put32(out_, e.offset);
            out_.insert(out_.end(), e.name.begin(), e.name.end());
        }
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while writing the archive");
    }
    const std::uint64_t cd_size = out_.size() - cd_offset;
    // Checked once the directory is written, when its size is known and before either value is
    // narrowed to 32 bits.
    if (cd_offset > kZip32Max || cd_size > kZip32Max) return too_large();
    put32(out_, 0x06054b50);
    put16(out_, 0);
    put16(out_, 0);
    // Fits 16 bits because add refuses entries beyond 65535. The count appears twice, for this
    // disk and for the whole archive.
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put32(out_, static_cast<std::uint32_t>(cd_size));
    put32(out_, static_cast<std::uint32_t>(cd_offset));
    put16(out_, 0);  // comment length
    entries_.clear();
    names_.clear();
    return std::move(out_);
}

}  // namespace kestro::core
