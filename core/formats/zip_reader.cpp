/*
 * Finds and extracts named entries of a ZIP file through positioned reads on one descriptor.
 * ZipReader::open locates the central directory by way of the end records, loads it into memory
 * and checks its framing; find later walks the same records and relies on that check. For each
 * wanted name, find also reads the local header, because only that tells where the data starts.
 * The entries it returns are therefore the ones to hand to check_disjoint, read_head and read.
 * Stored data is copied straight from the file, while deflated data passes through inflate_into.
 */
#include "core/formats/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/formats/decode_limits.hpp"
#include "core/formats/little_endian.hpp"

namespace kestro::core {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

ChainedError system_error(int err) { return ChainedError(std::error_code(err, std::generic_category()).message()); }
ChainedError invalid(const std::string& problem) { return ChainedError("invalid Zip archive: " + problem); }
ChainedError io_error(int err) {
    return ChainedError("i/o error: " + std::error_code(err, std::generic_category()).message());
}

// Exactly out.size() bytes at `offset`; a file that shrank since it was
// opened reads as an early end.
Status read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    // pread takes its own offset and leaves the descriptor's position alone, so the const methods
    // can read in whatever order they like. `have` counts the bytes already in place, so a short
    // read continues where it stopped. An empty `out` succeeds without a system call.
    std::size_t have = 0;
    while (have < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        // Zero means end of file; without this exit the loop would repeat the same read for ever.
        if (n == 0) return ChainedError("i/o error: the file ended early");
        have += static_cast<std::size_t>(n);
    }
    return {};
}

// Where the central directory lies, as the end records describe it. read_end_records fills it by
// position, so the member order matters: offset, size, count, the reverse of their order in the
// records.
struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The end record (and its ZIP64 form when a locator precedes it), read from
// the file's tail, which holds at most a 65535-byte archive comment.
Result<DirectoryPlace> read_end_records(int fd, std::uint64_t file_size) {
    // At most 22 + 65535 + 20 = 65577 bytes: even behind the longest comment, the end record and
    // the ZIP64 locator in front of it are both in the tail.
    const std::uint64_t tail_bytes = std::min<std::uint64_t>(file_size, kEndBytes + 0xFFFF + kZip64LocatorBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_bytes));
    const std::uint64_t tail_at = file_size - tail_bytes;
    if (Status st = read_at(fd, tail_at, tail); !st) return st.take_error();
    std::optional<std::size_t> end;
    // Searches backwards, so the last fitting record wins. The start is one too high because the
    // condition decrements before the body runs: a 100-byte tail is first tried at 78. A tail
    // shorter than an end record starts at 0 and skips the loop.
    for (std::size_t at = tail.size() >= kEndBytes ? tail.size() - kEndBytes + 1 : 0; at-- > 0;) {
        // The signature bytes may also turn up by chance, so the comment length stored with them
        // must fit in what remains of the file. Bytes after the comment are tolerated.
        if (le32(&tail[at]) == kEndSignature && at + kEndBytes + le16(&tail[at + 20]) <= tail.size()) {
            end = at;
            break;
        }
    }
    if (!end) return invalid("Could not find central directory end");
    const std::uint8_t* e = &tail[*end];
    const std::uint64_t end_at = tail_at + *end;
    // Both disk numbers must be 0, and the entry count of this disk must equal the total.
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
        return ChainedError("unsupported Zip archive: Support for multi-disk files is not implemented");
    DirectoryPlace place{le32(e + 16), le32(e + 12), le16(e + 10)};
    std::uint64_t directory_limit = end_at;
    // Once a locator is found, all three values come from the ZIP64 record, even those that would
    // have fitted the short one.
    if (*end >= kZip64LocatorBytes && le32(&tail[*end - kZip64LocatorBytes]) == kZip64LocatorSignature) {
        const std::uint8_t* loc = &tail[*end - kZip64LocatorBytes];
        const std::uint64_t at = le64(loc + 8);
        std::array<std::uint8_t, kZip64EndBytes> z{};
        // The record must end at or before the locator. The first comparison keeps the subtraction
        // in the second from wrapping below zero.
        if (at > end_at - kZip64LocatorBytes || end_at - kZip64LocatorBytes - at < z.size())
            return invalid("the ZIP64 end record lies outside the file");
        if (Status st = read_at(fd, at, z); !st) return st.take_error();
        if (le32(z.data()) != kZip64EndSignature) return invalid("the ZIP64 end record is damaged");
        if (le32(z.data() + 16) != 0 || le32(z.data() + 20) != 0 || le64(z.data() + 24) != le64(z.data() + 32))
            return ChainedError("unsupported Zip archive: Support for multi-disk files is not implemented");
        place = {le64(z.data() + 48), le64(z.data() + 40), le64(z.data() + 32)};
        // The directory has to end before the first end record, which is now the ZIP64 one.
        directory_limit = at;
    }
    // Compared by subtraction, since offset + size could overflow 64 bits with values taken from
    // the file.
    if (place.offset > directory_limit || place.size > directory_limit - place.offset)
        return invalid("the central directory lies outside the file");
    // A record takes at least 46 bytes, so a 100-byte directory can hold no more than 2. This
    // bounds the loop in open by the directory's real size.
    if (place.entries > place.size / kCentralHeaderBytes) return invalid("the central directory is damaged");
    return place;
}

// One central record at `at` of the directory, fixed fields and lengths
// checked; the record's length.
std::optional<std::size_t> central_record_length(const std::vector<std::uint8_t>& dir, std::size_t at) {
    // `at` must not exceed dir.size(), or the unsigned subtraction wraps. Callers keep to this by
    // advancing only by lengths returned from here. At the very end the remainder is 0, and the
    // test stops before dir[at] is touched.
    if (dir.size() - at < kCentralHeaderBytes || le32(&dir[at]) != kCentralSignature) return std::nullopt;
    const std::size_t length =
        kCentralHeaderBytes + std::size_t{le16(&dir[at + 28])} + le16(&dir[at + 30]) + le16(&dir[at + 32]);
    if (dir.size() - at < length) return std::nullopt;
    return length;
}

// The entry of the central record at `record`, its 0xFFFFFFFF fields taken
// from the ZIP64 extra field.
Result<ZipEntry> central_entry(const std::uint8_t* record) {
    // `record` must have passed central_record_length, which guarantees that the name and extra
    // field read here lie inside the directory. data_offset stays 0 until find sets it.
    ZipEntry e;
    e.flags = le16(record + 8);
    e.method = le16(record + 10);
    e.crc = le32(record + 16);
    e.compressed_size = le32(record + 20);
    e.size = le32(record + 24);
    e.header_offset = le32(record + 42);
    const std::size_t name_len = le16(record + 28), extra_len = le16(record + 30);
    e.name.assign(reinterpret_cast<const char*>(record + kCentralHeaderBytes), name_len);
    // The order in which the ZIP64 field stores its values; the loop below depends on it.
    std::uint64_t* wide[] = {&e.size, &e.compressed_size, &e.header_offset};
    if (e.size != 0xFFFFFFFF && e.compressed_size != 0xFFFFFFFF && e.header_offset != 0xFFFFFFFF) return e;
    const std::uint8_t* extra = record + kCentralHeaderBytes + name_len;
    for (std::size_t at = 0; at + 4 <= extra_len;) {
        const std::uint16_t id = le16(extra + at), len = le16(extra + at + 2);
        // A block that runs past the extra field ends the search, and the entry then fails for
        // want of its ZIP64 sizes.
        if (at + 4 + len > extra_len) break;
        if (id == kZip64ExtraId) {
            std::size_t used = 0;
            for (std::uint64_t* field : wide) {
                // Only saturated fields have a value in the block, packed without gaps. If size
                // and header_offset are 0xFFFFFFFF but compressed_size is 1000, size comes from
                // bytes 0 to 7 and header_offset from bytes 8 to 15.
                if (*field != 0xFFFFFFFF) continue;
                if (used + 8 > len) return invalid("entry " + e.name + " has a damaged ZIP64 field");
                *field = le64(extra + at + 4 + used);
                used += 8;
            }
            return e;
        }
        at += 4 + std::size_t{len};
    }
    return invalid("entry " + e.name + " lacks its ZIP64 sizes");
}

// Ties inflateEnd to scope, so the early returns of inflate_into all release zlib's state. A copy
// would release the same state twice.
struct Inflater {
    z_stream z{};
    bool ready = false;
    // Negative window bits select raw deflate, the form ZIP uses, without a zlib header or
    // trailer.
    Inflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

// Inflates the entry's data into `out` until it is full or the stream
// ends; how many bytes it holds, and whether the stream ended there.
struct Inflated {
    std::size_t bytes = 0;
    bool ended = false;
};
Result<Inflated> inflate_into(int fd, const ZipEntry& entry, std::span<std::uint8_t> out) {
    Inflater inf;
    if (!inf.ready) return ChainedError("out of memory while reading the archive");
    // Input passes through a buffer of at most 256 KiB, so memory use does not follow the
    // compressed size.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed_size, 1 << 18)));
    std::uint64_t read = 0;
    inf.z.next_out = out.data();
    inf.z.avail_out = 0;
    // Total output space handed to zlib so far, not bytes produced; the unused part is still in
    // avail_out.
    std::size_t given = 0;
    for (;;) {
        if (inf.z.avail_in == 0 && read < entry.compressed_size) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), entry.compressed_size - read));
            if (Status st = read_at(fd, entry.data_offset + read, std::span(chunk).first(n)); !st) return st.take_error();
            read += n;
            inf.z.next_in = chunk.data();
            inf.z.avail_in = static_cast<uInt>(n);
        }
        // avail_out is only a uInt, so `out` is offered in windows of up to 1 GiB: 1.5 GiB goes as
        // 1 GiB and then 0.5 GiB. When the last window is full, the call returns without knowing
        // whether more data follows.
        if (inf.z.avail_out == 0) {
            if (given == out.size()) return Inflated{given, false};
            const std::size_t step = std::min<std::size_t>(out.size() - given, std::size_t{1} << 30);
            inf.z.next_out = out.data() + given;
            inf.z.avail_out = static_cast<uInt>(step);
            given += step;
        }
        const int rc = inflate(&inf.z, Z_NO_FLUSH);
        // With 101 bytes given and 1 left in avail_out, the stream produced 100.
        if (rc == Z_STREAM_END) return Inflated{given - inf.z.avail_out, true};
        if (rc == Z_MEM_ERROR) return ChainedError("out of memory while reading the archive");
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && inf.z.avail_out == 0)) return invalid("corrupt deflate stream");
        // The input is used up and there is still room for output, yet no end marker came: the
        // data is cut short. With a full window the loop goes round again, since zlib may still
        // hold output.
        if (inf.z.avail_in == 0 && read == entry.compressed_size && inf.z.avail_out != 0)
            return invalid("corrupt deflate stream");
    }
}

}  // namespace

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
    // Non-blocking so that a FIFO named like an archive cannot hang us; only
    // regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ChainedError("open " + path.string(), system_error(errno));
    // Until the ZipReader is built, nothing owns the descriptor, so each failure from here on has
    // to leave through this lambda. The error is built before the call, so close cannot disturb
    // the errno it reports.
    auto fail = [fd](ChainedError e) {
        ::close(fd);
        return e;
    };
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return fail(ChainedError("open " + path.string(), system_error(errno)));
    if (!S_ISREG(sb.st_mode)) {
        return fail(ChainedError("open " + path.string(),
                                 ChainedError(S_ISDIR(sb.st_mode) ? "is a directory" : "not a regular file")));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto file_size = static_cast<std::uint64_t>(sb.st_size);
    auto place = read_end_records(fd, file_size);
    if (!place) return fail(place.take_error());
    std::vector<std::uint8_t> directory;
    try {
        // read_end_records has held the size to the length of the file, so a false claim cannot
        // ask for more than that.
        directory.resize(static_cast<std::size_t>(place->size));
    } catch (const std::bad_alloc&) {
        return fail(ChainedError("out of memory while reading the archive"));
    }
    if (Status st = read_at(fd, place->offset, directory); !st) return fail(st.take_error());
    // Only the framing is checked here; what a record says is looked at
    // when its entry is asked for.
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < place->entries; ++i) {
        const auto length = central_record_length(directory, at);
        if (!length) return fail(invalid("the central directory is damaged"));
        at += *length;
    }
    return ZipReader(fd, file_size, std::move(directory), place->entries);
}

// Taking the descriptor and leaving -1 behind makes sure that only one destructor closes it.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_size_(other.file_size_),
      directory_(std::move(other.directory_)),
      entry_count_(other.entry_count_) {}

ZipReader::~ZipReader() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::optional<ZipEntry>>> ZipReader::find(std::span<const std::string_view> names) const {
    std::unordered_map<std::string_view, std::size_t> wanted;
    wanted.reserve(names.size());
    // If the caller lists a name twice, the first position is kept and the later one stays empty.
    // The map's views refer to the caller's strings.
    for (std::size_t i = 0; i < names.size(); ++i) wanted.try_emplace(names[i], i);
    std::vector<std::optional<ZipEntry>> found(names.size());
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entry_count_ && !wanted.empty(); ++i) {
        // Dereferenced without a test because open walked the same bytes with the same steps.
        const std::size_t length = *central_record_length(directory_, at);
        const std::uint8_t* record = &directory_[at];
        at += length;
        const std::string_view name(reinterpret_cast<const char*>(record + kCentralHeaderBytes), le16(record + 28));
        const auto it = wanted.find(name);
        if (it == wanted.end()) continue;
        const std::size_t slot = it->second;
        // Removing the name makes the first record win over later duplicates, and lets the loop
        // stop once nothing is left to find.
        wanted.erase(it);
        auto entry = central_entry(record);
        if (!entry) return entry.take_error();
        ZipEntry& e = *entry;
        if (e.flags & kEncryptedFlag) return ChainedError("unsupported Zip archive: Encrypted files are not supported");
        std::array<std::uint8_t, kLocalHeaderBytes> local{};
        if (e.header_offset > file_size_ || file_size_ - e.header_offset < local.size())
            return invalid("entry " + e.name + " lies outside the file");
        if (Status st = read_at(fd_, e.header_offset, local); !st) return st.take_error();
        if (le32(local.data()) != kLocalSignature) return invalid("entry " + e.name + " has a damaged local header");
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so the data start cannot be worked out from the directory. With lengths 8 and 0,
        // data begins 38 bytes after the header offset.
        e.data_offset = e.header_offset + local.size() + le16(&local[26]) + le16(&local[28]);
        // The claim is held to what the entry's data could give before a
        // buffer of that size is made: the data lies within the file,
        // stored data is as long as its entry, deflated data expands at
        // most about 1032 times.
        if (e.data_offset > file_size_ || e.compressed_size > file_size_ - e.data_offset ||
            (e.method == 0 && e.size > e.compressed_size) ||
            (e.method == Z_DEFLATED && beyond_inflate(e.size, e.compressed_size))) {
            return invalid("entry " + e.name + " claims " + std::to_string(e.size) + " bytes, more than its data holds");
        }
        found[slot] = std::move(e);
    }
    return found;
}

Status ZipReader::check_disjoint(std::span<const ZipEntry* const> entries) {
    // Entries should come from find, which sets data_offset and keeps data_offset +
    // compressed_size within the file. After sorting by header, comparing neighbours is enough: if
    // each entry ends before the next begins, no two can meet. Entries that merely touch pass,
    // while the same entry given twice counts as an overlap.
    std::vector<const ZipEntry*> sorted(entries.begin(), entries.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZipEntry* a, const ZipEntry* b) { return a->header_offset < b->header_offset; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const ZipEntry& before = *sorted[i - 1];
        if (sorted[i]->header_offset < before.data_offset + before.compressed_size) {
            return invalid("entries " + before.name + " and " + sorted[i]->name + " overlap (possible zip bomb)");
        }
    }
    return {};
}

Result<std::size_t> ZipReader::read_head(const ZipEntry& entry, std::span<std::uint8_t> out) const {
    // Clipped to the entry, so a 4096-byte buffer on a 10-byte stored entry reads 10 bytes and
    // does not run on into what follows.
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), entry.size)));
    if (entry.method == 0) {
        if (Status st = read_at(fd_, entry.data_offset, out); !st) return st.take_error();
        return out.size();
    }
    if (entry.method != Z_DEFLATED) return ChainedError("unsupported Zip archive: Compression method not supported");
    auto got = inflate_into(fd_, entry, out);
    if (!got) return got.take_error();
    // May be fewer than asked for if the stream ends early; that is not an error here, unlike in
    // read.
    return got->bytes;
}

Result<PixelBuffer> ZipReader::read(const ZipEntry& entry) const {
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        return ChainedError("unsupported Zip archive: Compression method not supported");
    // One byte beyond the claim, so a stream holding more shows without the
    // buffer ever growing.
    const std::uint64_t room = entry.size + (entry.method == 0 ? 0 : 1);
    PixelBuffer bytes;
    try {
        bytes.resize(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while reading " + entry.name);
    }
    if (entry.method == 0) {
        if (Status st = read_at(fd_, entry.data_offset, bytes); !st) return st.take_error();
    } else {
        auto got = inflate_into(fd_, entry, bytes);
        if (!got) return got.take_error();
        // For a claim of 100 the buffer has 101 bytes. A stream of 100 ends with one byte spare, a
        // longer one fills the buffer without ending, and a shorter one ends with too few.
        if (!got->ended || got->bytes != entry.size) {
            return invalid("entry " + entry.name + " does not hold the " + std::to_string(entry.size) +
                           " bytes its header claims");
        }
        // Drops the spare byte, which must not enter the checksum or the result.
        bytes.resize(static_cast<std::size_t>(entry.size));
    }
    // crc32_z takes a size_t length, so one call covers entries beyond 4 GiB.
    std::uint64_t crc = crc32_z(0, nullptr, 0);
    crc = crc32_z(static_cast<uLong>(crc), bytes.data(), bytes.size());
    if (crc != entry.crc) return ChainedError("Invalid checksum");
    return bytes;
}

}  // namespace kestro::core
