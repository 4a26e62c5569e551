#pragma once
// Flattened image exports: PNG, JPEG and WebP bytes, and writing them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

struct ExportFormat {
    struct Png {
        bool operator==(const Png&) const = default;
    };
    struct Jpeg {
        std::uint8_t quality = 90;  // used as 1..100
        bool operator==(const Jpeg&) const = default;
    };
    struct Webp {
        float quality = 85.0f;  // lossy quality 0..100; unused when lossless
        bool lossless = false;
        bool operator==(const Webp&) const = default;
    };
    std::variant<Png, Jpeg, Webp> value;  // Png by default

    static ExportFormat png() { return {Png{}}; }
    static ExportFormat jpeg(std::uint8_t quality) { return {Jpeg{quality}}; }
    static ExportFormat webp(float quality, bool lossless) { return {Webp{quality, lossless}}; }
    bool is_png() const { return std::holds_alternative<Png>(value); }
    const Jpeg* as_jpeg() const { return std::get_if<Jpeg>(&value); }
    const Webp* as_webp() const { return std::get_if<Webp>(&value); }
    bool operator==(const ExportFormat&) const = default;
};

// Largest side each format encodes; PNG has none. The JPEG frame header
// holds 65535, but libjpeg refuses anything over 65500, so the export
// offers no size it would then fail on.
inline constexpr std::uint32_t kJpegMaxSide = 65500;
inline constexpr std::uint32_t kWebpMaxSide = 16383;
std::optional<std::uint32_t> export_side_limit(const ExportFormat& format);
// Fails with the format's limit message when width × height is too large
// for it; callers check before they build a large image.
Status check_export_size(const ExportFormat& format, std::uint32_t width, std::uint32_t height);

// "Png", "Jpeg { quality: 90 }", "Webp { quality: 85.0, lossless: false }".
std::string debug_export_format(const ExportFormat& format);

// "png", "jpg"/"jpeg" (quality 90), "webp" (85.0, lossy), ASCII
// case-insensitive; anything else gives none.
std::optional<ExportFormat> export_format_from_extension(std::string_view extension);

// The complete file in memory. JPEG and WebP first check the side limit;
// JPEG flattens onto white.
Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const ExportFormat& format);

// encode_image, then the bytes replace `path` only once they are all on disk
// (a failed encoding writes nothing). Write errors are "write {path}" around
// the system error.
Status save_encoded(const std::filesystem::path& path, const RgbaImage& image, const ExportFormat& format);

// The most pixel bytes an export holds at once besides the file's own.
inline constexpr std::uint64_t kExportBandBytes = std::uint64_t{64} << 20;

// A file made in memory, as the pieces it was made in (their concatenation
// is the file).
struct EncodedFile {
    std::vector<PixelBuffer> pieces;
    std::uint64_t size = 0;
};

// Asked between bands; true ends the encoding with an error.
using EncodeStop = std::function<bool()>;

// The document's composite over `area`, scaled to width × height as
// resize_rgba scales it, encoded to the bytes encode_image gives for that
// image. PNG and JPEG are composited and encoded a band of rows (about
// `band_bytes`) at a time, from only the source rows each band reads, so a
// huge canvas never exists whole in memory; WebP needs the whole image.
Result<EncodedFile> encode_document(const Document& doc, PixelRect area, const ExportFormat& format,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint64_t band_bytes = kExportBandBytes, const EncodeStop& stop = {});

// encode_document over the whole canvas, written over `path` once all of
// it is made; unscaled, or scaled to width × height.
Status save_document_encoded(const std::filesystem::path& path, const Document& doc, const ExportFormat& format,
                             std::uint64_t band_bytes = kExportBandBytes);
Status save_document_encoded(const std::filesystem::path& path, const Document& doc, const ExportFormat& format,
                             std::uint32_t width, std::uint32_t height, std::uint64_t band_bytes = kExportBandBytes);

}  // namespace kestro::core
