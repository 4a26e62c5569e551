/*
 * Reads and writes WebP images through libwebp, entirely in memory. Probing and decoding both open
 * the data with the demuxer and pass through one shared header step, which checks the first
 * frame's geometry and the decode limit before any pixel buffer is made. Decoding then lets the
 * library write straight into the canvas image. Encoding takes its own path: it imports the pixels
 * into a library picture, encodes into a growing memory writer and copies the bytes out. Failures
 * come back as errors prefixed with "webp: ".
 */
#include "core/formats/webp.hpp"

#include <cmath>
#include <new>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include "core/formats/decode_limits.hpp"

namespace kestro::core {
namespace {

std::string status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "corrupt bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "decoding suspended";
        case VP8_STATUS_USER_ABORT: return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated data";
        default: return "decoding failed";
    }
}

// VP8_ENC_OK also falls to the default text, so the result means something only after a failure.
std::string encode_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_NULL_PARAMETER:
        case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
        case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
        case VP8_ENC_ERROR_USER_ABORT: return "aborted";
        default: return "encoding failed";
    }
}

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The first frame of a demuxed file, released with it.
struct FirstFrame {
    // Points into the demuxer's state, so it must be released before the demuxer is deleted.
    // Callers get that order by declaring the frame after the demuxer, as locals are destroyed in
    // reverse.
    WebPIterator it{};
    bool held = false;
    FirstFrame() = default;
    FirstFrame(const FirstFrame&) = delete;
    FirstFrame& operator=(const FirstFrame&) = delete;
    ~FirstFrame() {
        if (held) WebPDemuxReleaseIterator(&it);
    }
};

// The canvas, the EXIF orientation and the decoder's own memory, checked
// against the limit. A lossless frame is decoded into a whole ARGB image
// of the library's before it is copied out; a lossy frame's alpha plane
// is one byte a pixel.
Result<ImageHeader> read_header(WebPDemuxer* demux, FirstFrame& frame) {
    // Held in 64 bits so that the sums and products below cannot wrap.
    const std::uint64_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint64_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    // Frame numbers start at 1. The iterator is marked as held only once this call has filled it.
    if (!WebPDemuxGetFrame(demux, 1, &frame.it)) return ChainedError("webp: the file holds no image");
    frame.held = true;
    const std::uint64_t fx = static_cast<std::uint64_t>(frame.it.x_offset);
    const std::uint64_t fy = static_cast<std::uint64_t>(frame.it.y_offset);
    const std::uint64_t fw = static_cast<std::uint64_t>(frame.it.width);
    const std::uint64_t fh = static_cast<std::uint64_t>(frame.it.height);
    // decode_webp computes its write position from these numbers, so the frame must lie wholly on
    // the canvas: on one 100 wide, an offset of 10 with a width of 92 is refused.
    if (cw == 0 || ch == 0 || fw == 0 || fh == 0 || fx + fw > cw || fy + fh > ch)
        return ChainedError("webp: invalid frame geometry");
    WebPBitstreamFeatures features;
    const VP8StatusCode st = WebPGetFeatures(frame.it.fragment.bytes, frame.it.fragment.size, &features);
    if (st != VP8_STATUS_OK) return ChainedError("webp: " + status_text(st));

    ImageHeader h{cw, ch};
    // Format 2 is lossless. A 100 by 50 frame counts 20000 bytes if lossless, 5000 if lossy with
    // alpha and 0 if lossy without.
    h.working_bytes = features.format == 2 ? fw * fh * 4 : (features.has_alpha ? fw * fh : 0);
    WebPChunkIterator chunk;
    if ((flags & EXIF_FLAG) != 0 && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        // The chunk's bytes are parsed before its iterator is released; EXIF that yields no
        // orientation counts as 1.
        h.orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size}).value_or(1);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (auto s = check_decode_limit(h); !s) return s.take_error();
    return h;
}

}  // namespace

Result<ImageHeader> probe_webp(std::span<const std::uint8_t> data) {
    WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&whole));
    if (!demux) return ChainedError("webp: invalid or truncated data");
    FirstFrame frame;
    return read_header(demux.get(), frame);
}

Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data) {
    WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&whole));
    if (!demux) return ChainedError("webp: invalid or truncated data");
    FirstFrame frame;
    auto header = read_header(demux.get(), frame);
    if (!header) return header.take_error();
    const std::uint64_t cw = header->width, ch = header->height;
    const std::uint64_t fx = static_cast<std::uint64_t>(frame.it.x_offset);
    const std::uint64_t fy = static_cast<std::uint64_t>(frame.it.y_offset);
    const std::uint64_t fw = static_cast<std::uint64_t>(frame.it.width);
    const std::uint64_t fh = static_cast<std::uint64_t>(frame.it.height);
    // A frame smaller than the canvas leaves the rest transparent.
    auto made = (fw == cw && fh == ch) ? RgbaImage::try_create_uninit(cw, ch) : RgbaImage::try_create(cw, ch);
    if (!made) return made.take_error();
    RgbaImage img = std::move(made).value();

    // The first frame drawn over nothing is the frame itself, so it is
    // decoded straight into its place on the canvas.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return ChainedError("webp: decoder version mismatch");
    config.output.colorspace = MODE_RGBA;
    // The library writes into img's own memory, so WebPFreeDecBuffer below does not free the
    // pixels.
    config.output.is_external_memory = 1;
    // The byte where the frame's top left pixel goes: on a canvas 100 wide, a frame at (10, 20)
    // starts at (20 * 100 + 10) * 4 = 8040.
    config.output.u.RGBA.rgba = img.data.data() + (fy * cw + fx) * 4;
    config.output.u.RGBA.stride = static_cast<int>(cw * 4);
    // The last row counts only the frame's width, not a full stride. On a 100 by 50 canvas, a 50
    // by 30 frame at (10, 20) gets 29 * 400 + 200 = 11800 bytes and ends at 19840 of 20000; 30
    // full strides would run to 20040.
    config.output.u.RGBA.size = static_cast<std::size_t>((fh - 1) * cw * 4 + fw * 4);
    const VP8StatusCode st = WebPDecode(frame.it.fragment.bytes, frame.it.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) return ChainedError("webp: " + status_text(st));
    return DecodedImage{std::move(img), header->orientation};
}

Result<std::vector<std::uint8_t>> encode_webp(const RgbaImage& image, float quality, bool lossless) {
    // Checked first, so the casts to int below stay in range.
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return ChainedError("webp: " + encode_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return ChainedError("webp: encoder version mismatch");
    if (lossless) {
        config.lossless = 1;
        // In lossless mode this sets the compression effort, not the loss, and the caller's
        // quality is ignored.
        config.quality = 75.0f;
        config.alpha_compression = 0;
    } else {
        config.lossless = 0;
        config.alpha_compression = 1;
        // NaN fails both comparisons and would pass through the clamp, so it is caught first and
        // becomes 0; 130 becomes 100.
        config.quality = std::isnan(quality) ? 0.0f : (quality < 0.0f ? 0.0f : (quality > 100.0f ? 100.0f : quality));
    }

    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return ChainedError("webp: encoder version mismatch");
    // Keeps the imported pixels as ARGB, which lossless encoding needs to stay exact.
    pic.use_argb = 1;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    if (!WebPPictureImportRGBA(&pic, image.data.data(), static_cast<int>(image.width * 4))) {
        const WebPEncodingError code = pic.error_code;
        WebPPictureFree(&pic);
        // A failed import that left no error code is reported as out of memory.
        return ChainedError("webp: " + encode_error_text(code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : code));
    }
    if (!WebPValidateConfig(&config)) {
        WebPPictureFree(&pic);
        return ChainedError("webp: invalid configuration");
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &pic);
    const WebPEncodingError code = pic.error_code;
    WebPPictureFree(&pic);

    // Starts as the error and is replaced only if encoding succeeded.
    Result<std::vector<std::uint8_t>> result = ChainedError("webp: " + encode_error_text(code));
    if (ok) {
        // Catching the failed allocation here lets control reach the WebPFree below, which also
        // releases partial output after a failed encode.
        try {
            result = std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
        } catch (const std::bad_alloc&) {
            result = ChainedError("webp: out of memory");
        }
    }
    WebPFree(writer.mem);
    return result;
}

}  // namespace kestro::core
