#pragma once
// Turning a file or encoded bytes into something the editor works on: the
// extension picks the reader (project, PSD/PSB, raster), the raster decoder
// then goes by the data's leading bytes.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/image.hpp"

namespace kestro::core {

// What opening a file yields: one flat image, or a complete layered
// document (ids assigned, next_id above them, active set).
struct OpenedFile {
    struct Flat {
        RgbaImage image;
    };
    struct Layered {
        Document document;
    };
    std::variant<Flat, Layered> value;

    bool is_flat() const { return std::holds_alternative<Flat>(value); }
    RgbaImage* flat() { return is_flat() ? &std::get<Flat>(value).image : nullptr; }
    Document* layered() { return is_flat() ? nullptr : &std::get<Layered>(value).document; }
};

// The extension of a path's file name, as the text after its last ".".
// None when there is no file name, the name is "..", the only "." is the
// first character (".psd"), or the extension is not valid UTF-8. A name
// ending in "." has the empty extension.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Whether the extension (ASCII case-insensitive) names a file we open: png,
// jpg, jpeg, gif, bmp, tif, tiff, ico, webp, psd, psb, kzp.
bool is_supported_input(const std::filesystem::path& path);

// How many leading bytes a head check sees (fewer in a shorter file).
inline constexpr std::size_t kFileHeadBytes = 32;

// The largest raster file opened: the largest image decoded (512 MiB of
// RGBA) stored uncompressed at 16 bits a sample takes 1 GiB, and metadata
// and worst-case compression add to it.
inline constexpr std::uint64_t kMaxRasterFileBytes = std::uint64_t{2} << 30;

// What a read refuses before it reads a file whole.
struct ReadLimits {
    std::uint64_t max_bytes = UINT64_MAX;
    // Judges the leading bytes; its error is returned as it stands.
    Status (*check_head)(std::span<const std::uint8_t> head) = nullptr;
};

// The whole file. Only regular files are read, so a FIFO or a device never
// blocks the caller; the head check and the size limit come before the
// read. Errors are "read {path}" around the system error, or "the file is
// larger than the {limit} accepted".
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path, const ReadLimits& limits = {});

// Whether leading bytes name an image format decode_image_bytes reads; its
// error otherwise ("the image format could not be determined").
Status check_image_head(std::span<const std::uint8_t> head);

// Encoded PNG, JPEG, GIF, WebP, TIFF, BMP or ICO bytes (recognised by their
// leading bytes) as upright 8-bit RGBA; at most 512 MiB of decoded pixels.
Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes);

// As decode_image_bytes for a layer of a project, whose writer stores PNG:
// PNG up to `png_limit`, other formats within their own limit.
Result<RgbaImage> decode_layer_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t png_limit);

// The upright size decode_image_bytes would give, read from the header
// alone (no pixels are decoded), with the same limit checks and errors. An
// orientation stored after a PNG's image data is not seen.
Result<ImageSize> probe_image_size(std::span<const std::uint8_t> bytes);

// What decode_image_bytes holds besides the encoded bytes, from the header
// alone, with the same checks as probe_image_size: the upright image, and
// working bytes as decode_working_bytes counts them.
struct DecodeNeed {
    ImageSize size;
    std::uint64_t working_bytes = 0;
    std::uint64_t image_bytes() const { return std::uint64_t{size.width} * size.height * 4; }
};
Result<DecodeNeed> probe_decode_need(std::span<const std::uint8_t> bytes);

// Whether open_document reads the path as a layered file (kzp, psd, psb).
bool is_layered_input(const std::filesystem::path& path);

// What open_raster_image reads: the whole file, within the raster file
// limit, its head naming a raster format.
Result<std::vector<std::uint8_t>> read_raster_file(const std::filesystem::path& path);

// read_file_bytes, then decode_image_bytes; the extension plays no part.
Result<RgbaImage> open_raster_image(const std::filesystem::path& path);

// Routes by the lower-cased extension: "kzp" to the project loader, "psd"
// and "psb" to the PSD reader, anything else to open_raster_image. Fails
// with "no file extension" when the path has none.
Result<OpenedFile> open_document(const std::filesystem::path& path);
// The same; for a raster file, once its header gives its upright size,
// `while_decoding` runs on the calling thread with that size
// while a worker decodes the pixels.
Result<OpenedFile> open_document(const std::filesystem::path& path,
                                 const std::function<void(ImageSize)>& while_decoding);

}  // namespace kestro::core
