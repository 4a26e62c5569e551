#include "core/formats/jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "core/formats/decode_limits.hpp"

// Errors leave libjpeg through longjmp. Only trivially destructible objects
// live inside the guarded stretches; everything else is made before the
// matching setjmp.

namespace kestro::core {
namespace {

// A progressive file with more scans than this is hostile: each scan
// re-reads the whole coefficient buffer.
constexpr int kMaxScans = 500;

struct ErrorState {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_with_message(j_common_ptr cinfo) {
    auto* st = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, st->message);
    std::longjmp(st->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { fail_with_message(cinfo); }

// Warnings are dropped (standard error carries report lines) except the two
// that say the data ended early, with or without an end marker: a cut-off
// file is an error, not a grey bottom half, and decoding stops there.
void on_emit_message(j_common_ptr cinfo, int level) {
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        fail_with_message(cinfo);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* st = reinterpret_cast<ErrorState*>(cinfo->err);
        std::snprintf(st->message, sizeof st->message, "JPEG file has more than %d scans", kMaxScans);
        std::longjmp(st->jump, 1);
    }
}

void init_errors(ErrorState& st) {
    jpeg_std_error(&st.mgr);
    st.mgr.error_exit = on_error_exit;
    st.mgr.emit_message = on_emit_message;
    st.mgr.output_message = on_output_message;
    st.message[0] = '\0';
}

ChainedError jpeg_error(const ErrorState& st) { return ChainedError(std::string(st.message)); }

std::uint8_t mul255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b * 2 + 255) / 510); }

// The guarded stretches. Each returns false after a libjpeg error, with the
// message in `err`; they hold only plain locals, which longjmp may skip.
bool create(jpeg_decompress_struct& cinfo, ErrorState& err) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
}

// libjpeg keeps every coefficient of a progressive or multi-scan file until
// its last scan: one 64-coefficient block (128 bytes) for each 8 × 8 block
// of each component, rounded up to whole MCUs.
std::uint64_t coefficient_bytes(jpeg_decompress_struct& cinfo) {
    if (!jpeg_has_multiple_scans(&cinfo)) return 0;
    auto round_up = [](std::uint64_t v, std::uint64_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        blocks += round_up(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                  round_up(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor));
    }
    return blocks * sizeof(JBLOCK);
}

bool read_header(jpeg_decompress_struct& cinfo, ErrorState& err, std::span<const std::uint8_t> data,
                 std::uint64_t& working_bytes) {
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    working_bytes = coefficient_bytes(cinfo);
    return true;
}

bool read_pixels(jpeg_decompress_struct& cinfo, ErrorState& err, std::uint8_t* pixels, std::uint8_t* cmyk_row) {
    if (setjmp(err.jump)) return false;
    const bool inverted = cinfo.saw_Adobe_marker;  // Adobe files store the inks inverted
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* d = pixels + std::size_t{cinfo.output_scanline} * stride;
        if (cmyk_row == nullptr) {
            JSAMPROW rows[8];
            const unsigned left = cinfo.output_height - cinfo.output_scanline;
            unsigned n = cinfo.rec_outbuf_height < 8 ? static_cast<unsigned>(cinfo.rec_outbuf_height) : 8;
            if (n > left) n = left;
            for (unsigned i = 0; i < n; ++i) rows[i] = d + i * stride;
            jpeg_read_scanlines(&cinfo, rows, n);
            continue;
        }
        JSAMPROW row = cmyk_row;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) continue;
        for (std::uint32_t x = 0; x < cinfo.output_width; ++x, d += 4) {
            const std::uint8_t* s = cmyk_row + std::size_t{x} * 4;
            const unsigned k = inverted ? s[3] : 255u - s[3];
            for (int c = 0; c < 3; ++c) d[c] = mul255(inverted ? s[c] : 255u - s[c], k);
            d[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// A decompressor that has read the header; destroyed with it.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorState err;
    jpeg_progress_mgr progress;
    Decompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);  // destroying a struct whose creation failed is then safe
        init_errors(err);
        cinfo.err = &err.mgr;
        progress.progress_monitor = on_progress;
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }

    Result<ImageHeader> open(std::span<const std::uint8_t> data) {
        if (!create(cinfo, err)) return jpeg_error(err);
        cinfo.progress = &progress;
        ImageHeader h;
        if (!read_header(cinfo, err, data, h.working_bytes)) return jpeg_error(err);
        h.width = cinfo.image_width;
        h.height = cinfo.image_height;
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                h.orientation = exif_orientation({m->data, m->data_length}).value_or(1);
                break;
            }
        }
        if (auto s = check_decode_limit(h); !s) return s.take_error();
        return h;
    }
};

}  // namespace

Result<ImageHeader> probe_jpeg(std::span<const std::uint8_t> data) {
    Decompressor d;
    return d.open(data);
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data) {
    Decompressor d;
    auto header = d.open(data);
    if (!header) return header.take_error();
    const bool cmyk = d.cinfo.out_color_space == JCS_CMYK;
    auto made = RgbaImage::try_create_uninit(header->width, header->height);
    if (!made) return made.take_error();
    std::vector<std::uint8_t> cmyk_row;
    if (cmyk) {
        try {
            cmyk_row.resize(std::size_t{d.cinfo.image_width} * 4);
        } catch (const std::bad_alloc&) {
            return ChainedError("jpeg: out of memory");
        }
    }
    if (!read_pixels(d.cinfo, d.err, made->data.data(), cmyk ? cmyk_row.data() : nullptr)) return jpeg_error(d.err);
    return DecodedImage{std::move(made).value(), header->orientation};
}

Result<std::vector<std::uint8_t>> encode_jpeg_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                                  int quality) {
    jpeg_compress_struct cinfo;
    ErrorState err;
    init_errors(err);
    cinfo.err = &err.mgr;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;

    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return jpeg_error(err);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        unsigned n = 0;
        for (; n < 16 && cinfo.next_scanline + n < height; ++n)
            rows[n] = const_cast<std::uint8_t*>(rgb) + (std::size_t{cinfo.next_scanline} + n) * width * 3;
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    Result<std::vector<std::uint8_t>> result = ChainedError("jpeg: out of memory");
    try {
        result = std::vector<std::uint8_t>(out, out + out_size);
    } catch (const std::bad_alloc&) {
    }
    std::free(out);
    return result;
}

}  // namespace kestro::core
