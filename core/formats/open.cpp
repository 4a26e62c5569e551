/*
 * Turns paths and encoded bytes into flat images or layered documents. A path's extension chooses
 * between the project, PSD and raster readers, but it does not choose the raster codec: the data's
 * leading bytes do. The chosen codec probes the header or decodes the pixels, and decoded pixels
 * are then turned upright, so callers have no orientation left to apply. Raster and PSD files are
 * loaded through one reader that judges type, head and size before reading them whole. Failures
 * travel up as Result or Status errors.
 */
#include "core/formats/open.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/task_group.h>

#include "core/formats/bmp.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/gif.hpp"
#include "core/formats/ico.hpp"
#include "core/formats/jpeg.hpp"
#include "core/formats/png.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/tiff.hpp"
#include "core/formats/webp.hpp"
#include "core/unicode.hpp"

namespace kestro::core {
namespace {

// ---- Raster formats --------------------------------------------------------

enum class Format { Png, Jpeg, Gif, Webp, Tiff, Bmp, Ico, Dds, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld, Unknown };

// The length test comes first, so memcmp stays inside `d` when the data is shorter than the
// signature; such data simply does not match.
bool starts_with(std::span<const std::uint8_t> d, std::string_view sig, std::size_t at = 0) {
    return d.size() >= at + sig.size() && std::memcmp(d.data() + at, sig.data(), sig.size()) == 0;
}

Format detect(std::span<const std::uint8_t> d) {
    using namespace std::string_view_literals;
    // The sv suffix gives each signature its full length. Built from a plain C string, the ICO
    // signature would end at its first zero byte, become empty and match any data.
    if (starts_with(d, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
    if (starts_with(d, "\xff\xd8\xff"sv)) return Format::Jpeg;
    if (starts_with(d, "GIF89a"sv) || starts_with(d, "GIF87a"sv)) return Format::Gif;
    // Bytes 4 to 7 hold the RIFF size and are skipped, so a match needs at least 12 bytes. RIFF
    // alone is not enough, as other containers such as WAV share it.
    if (starts_with(d, "RIFF"sv) && starts_with(d, "WEBP"sv, 8)) return Format::Webp;
    if (starts_with(d, "MM\x00\x2a"sv) || starts_with(d, "II\x2a\x00"sv)) return Format::Tiff;
    if (starts_with(d, "BM"sv)) return Format::Bmp;
    if (starts_with(d, "\x00\x00\x01\x00"sv)) return Format::Ico;
    if (starts_with(d, "DDS "sv)) return Format::Dds;
    if (starts_with(d, "#?RADIANCE"sv) || starts_with(d, "#?RGBE"sv)) return Format::Hdr;
    // The box length fills the first four bytes, so the type and brand are compared from offset 4.
    if (starts_with(d, "ftypavif"sv, 4) || starts_with(d, "ftypavis"sv, 4)) return Format::Avif;
    if (starts_with(d, "\x76\x2f\x31\x01"sv)) return Format::OpenExr;
    if (starts_with(d, "qoif"sv)) return Format::Qoi;
    if (d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') return Format::Pnm;
    if (starts_with(d, "farbfeld"sv)) return Format::Farbfeld;
    return Format::Unknown;
}

// Names the formats that are recognised but have no codec here. The others fall to the empty
// string, because codec_for answers them before it asks for a name.
std::string_view format_name(Format f) {
    switch (f) {
        case Format::Dds: return "DDS";
        case Format::Hdr: return "Radiance HDR";
        case Format::Avif: return "AVIF";
        case Format::OpenExr: return "OpenEXR";
        case Format::Qoi: return "QOI";
        case Format::Pnm: return "PNM";
        case Format::Farbfeld: return "farbfeld";
        default: return "";
    }
}

// Both functions for one format, chosen together so that a probe and a decode of the same bytes
// use the same format's rules.
struct Codec {
    Format format;
    Result<DecodedImage> (*decode)(std::span<const std::uint8_t>);
    Result<ImageHeader> (*probe)(std::span<const std::uint8_t>);
};

Result<Codec> codec_for(std::span<const std::uint8_t> bytes) {
    // first() requires a count no larger than the span, hence the clamp for short input. Sixteen
    // bytes cover every signature: the furthest reaching ones, WEBP at 8 and ftypavif at 4, both
    // end at byte 12.
    const Format format = detect(bytes.first(bytes.size() < 16 ? bytes.size() : 16));
    switch (format) {
        // decode_png also takes a limit, and a function pointer cannot carry a default argument,
        // so the lambda supplies the one-argument form.
        case Format::Png: return Codec{format, [](std::span<const std::uint8_t> b) { return decode_png(b); }, probe_png};
        case Format::Jpeg: return Codec{format, decode_jpeg, probe_jpeg};
        case Format::Gif: return Codec{format, decode_gif, probe_gif};
        case Format::Webp: return Codec{format, decode_webp, probe_webp};
        case Format::Tiff: return Codec{format, decode_tiff, probe_tiff};
        case Format::Bmp: return Codec{format, decode_bmp, probe_bmp};
        case Format::Ico: return Codec{format, decode_ico, probe_ico};
        case Format::Unknown: return ChainedError("the image format could not be determined");
        // Formats that detect knows but nothing here decodes get an error with their name: data
        // starting with "qoif" yields "the QOI image format is not supported".
        default: return ChainedError("the " + std::string(format_name(format)) + " image format is not supported");
    }
}

// Passes a decoding error through. Otherwise the pixels are moved, not copied, so flips and half
// turns can reuse the buffer.
Result<RgbaImage> upright(Result<DecodedImage> decoded) {
    if (!decoded) return decoded.take_error();
    DecodedImage& d = decoded.value();
    // Reading the orientation never fails a file; applying it can only run
    // out of memory.
    return apply_orientation(std::move(d.image), d.orientation);
}

}  // namespace

std::optional<std::string> file_extension(const std::filesystem::path& path) {
    // The last component, with trailing separators and "." components
    // dropped ("a/b.png/." names b.png).
    std::string_view s = path.native();
    // Each round strips slashes, then one "/.", until neither is left: "a/b.png/./" becomes
    // "a/b.png/.", then "a/b.png". The size test keeps a lone "/", which gives an empty name
    // below.
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
            s.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // Only the text after the last dot counts, so "a.tar.gz" gives "gz" and "a." gives an empty
    // string, which is a present extension and not nullopt.
    const std::string_view ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return std::nullopt;
    return std::string(ext);
}

bool is_supported_input(const std::filesystem::path& path) {
    const auto ext = file_extension(path);
    if (!ext) return false;
    static constexpr std::string_view kExtensions[] = {"png", "jpg", "jpeg", "gif", "bmp", "tif",
                                                        "tiff", "ico", "webp", "psd", "psb", "kzp"};
    const std::string lower = ascii_lower(*ext);
    for (auto e : kExtensions)
        if (lower == e) return true;
    return false;
}

// Works on one descriptor from the checks to the last read, so the file that was judged is the
// file that is loaded, even if the path is renamed meanwhile.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path, const ReadLimits& limits) {
    auto fail = [&](int err) {
        return ChainedError("read " + path.string(), ChainedError(std::error_code(err, std::generic_category()).message()));
    };
    auto too_large = [&] {
        return ChainedError("read " + path.string(),
                            ChainedError("the file is larger than the " + format_byte_size(limits.max_bytes) + " accepted"));
    };
    // Non-blocking open: opening a FIFO for reading would otherwise wait for
    // a writer before the type check could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    // Declared after the open has succeeded, so it closes a valid descriptor on every later
    // return. fail(errno) takes its argument before this destructor runs, so close cannot disturb
    // the code reported.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    // Opening a directory read-only succeeds, so it has to be refused here to get the system's own
    // message.
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        return ChainedError("read " + path.string(), ChainedError("not a regular file"));
    }
    // The head and the size are judged before the file is read whole: a
    // huge file that is no image costs nothing.
    if (limits.check_head != nullptr) {
        std::uint8_t head[kFileHeadBytes];
        ssize_t n;
        // pread leaves the file offset at zero, so the full read below still starts at the first
        // byte. A file shorter than the buffer gives a smaller n, and the check sees just those
        // bytes.
        do n = ::pread(fd, head, sizeof head, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(errno);
        if (Status ok = limits.check_head({head, static_cast<std::size_t>(n)}); !ok) return ok.take_error();
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limits.max_bytes) return too_large();
    std::vector<std::uint8_t> bytes;
    try {
        // One byte more than the size seen, so a file that grew is noticed.
        bytes.resize(static_cast<std::size_t>(size) + 1);
        std::size_t got = 0;
        for (;;) {
            // Reached when the file has grown since fstat. With a size of 100 the buffer holds 101
            // bytes; an unchanged file stops at 100 and never gets here, while a grown one fills
            // it and the buffer becomes 101 + 50 + 65536 = 65687 bytes.
            if (got == bytes.size()) {
                if (got > limits.max_bytes) return too_large();
                bytes.resize(bytes.size() + bytes.size() / 2 + (std::size_t{1} << 16));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            // Zero means end of file. A short read is not the end, so the loop goes on until this.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Drops the spare byte and any unused growth; a file that shrank yields just what was
        // read.
        bytes.resize(got);
    } catch (const std::bad_alloc&) {
        // A size the vector cannot hold and a failed allocation are both reported as ENOMEM, so
        // neither exception reaches the caller.
        return fail(ENOMEM);
    } catch (const std::length_error&) {
        return fail(ENOMEM);
    }
    return bytes;
}

Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes) {
    auto codec = codec_for(bytes);
    if (!codec) return codec.take_error();
    return upright(codec->decode(bytes));
}

Result<RgbaImage> decode_layer_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t png_limit) {
    auto codec = codec_for(bytes);
    if (!codec) return codec.take_error();
    // Codec::decode has no limit parameter, so PNG is called directly to pass `png_limit` on.
    return upright(codec->format == Format::Png ? decode_png(bytes, png_limit) : codec->decode(bytes));
}

Result<DecodeNeed> probe_decode_need(std::span<const std::uint8_t> bytes) {
    auto codec = codec_for(bytes);
    if (!codec) return codec.take_error();
    auto header = codec->probe(bytes);
    if (!header) return header.take_error();
    return DecodeNeed{upright_size(*header), decode_working_bytes(*header)};
}

Result<ImageSize> probe_image_size(std::span<const std::uint8_t> bytes) {
    auto need = probe_decode_need(bytes);
    if (!need) return need.take_error();
    return need->size;
}

// codec_for looks at no more than 16 bytes, so the head alone gets the same verdict as the whole
// file would. Recognised formats without a codec fail here too, before the file is loaded.
Status check_image_head(std::span<const std::uint8_t> head) {
    auto codec = codec_for(head);
    if (!codec) return codec.take_error();
    return {};
}

Result<std::vector<std::uint8_t>> read_raster_file(const std::filesystem::path& path) {
    return read_file_bytes(path, {kMaxRasterFileBytes, check_image_head});
}

bool is_layered_input(const std::filesystem::path& path) {
    const auto ext = file_extension(path);
    if (!ext) return false;
    const std::string lower = ascii_lower(*ext);
    return lower == "kzp" || lower == "psd" || lower == "psb";
}

namespace {

Result<RgbaImage> decode_alongside(std::span<const std::uint8_t> bytes,
                                   const std::function<void(ImageSize)>& while_decoding) {
    auto size = probe_image_size(bytes);
    // Without a size there is nothing to give the callback, so it is skipped and the plain decode
    // supplies the result or error.
    if (!size) return decode_image_bytes(bytes);
    std::optional<Result<RgbaImage>> image;
    tbb::task_group decoding;
    // The task writes `image` and reads `bytes` by reference, so this frame must outlive it: both
    // ways out below wait first.
    decoding.run([&] { image = decode_image_bytes(bytes); });
    try {
        while_decoding(*size);
    } catch (...) {
        // Waits even when the callback throws, since unwinding would otherwise destroy `image`
        // under a running task. The decoded result is then dropped and the callback's exception
        // goes on.
        decoding.wait();
        throw;
    }
    decoding.wait();
    // The optional is filled by now: wait returns after the task has finished, and would rethrow
    // if the task had thrown.
    return std::move(*image);
}

}  // namespace

Result<RgbaImage> open_raster_image(const std::filesystem::path& path) {
    auto bytes = read_raster_file(path);
    if (!bytes) return bytes.take_error();
    return decode_image_bytes(*bytes);
}

// The null pointer becomes an empty std::function, which the raster branch tests before choosing
// the plain decode.
Result<OpenedFile> open_document(const std::filesystem::path& path) { return open_document(path, nullptr); }

Result<OpenedFile> open_document(const std::filesystem::path& path,
                                 const std::function<void(ImageSize)>& while_decoding) {
    const auto ext = file_extension(path);
    if (!ext) return ChainedError("no file extension");
    const std::string lower = ascii_lower(*ext);
    // The project loader takes the path and does its own reading. Neither layered branch calls
    // `while_decoding`.
    if (lower == "kzp") {
        auto doc = load_project(path);
        if (!doc) return doc.take_error();
        return OpenedFile{OpenedFile::Layered{std::move(doc).value()}};
    }
    if (lower == "psd" || lower == "psb") {
        // 16-bit layers stored raw take twice their decoded bytes, and the
        // merged image as much again.
        auto bytes = read_file_bytes(path, {file_decode_budget_bytes() * 4, check_psd_head});
        if (!bytes) return bytes.take_error();
        auto doc = read_psd_document(*bytes);
        if (!doc) return doc.take_error();
        return OpenedFile{OpenedFile::Layered{std::move(doc).value()}};
    }
    // Every other extension lands here, known or not, and the content decides: a PNG named
    // "photo.txt" opens as a PNG.
    auto bytes = read_raster_file(path);
    if (!bytes) return bytes.take_error();
    auto img = while_decoding ? decode_alongside(*bytes, while_decoding) : decode_image_bytes(*bytes);
    if (!img) return img.take_error();
    return OpenedFile{OpenedFile::Flat{std::move(img).value()}};
}

}  // namespace kestro::core
