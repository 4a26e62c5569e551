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
    bool premature_end;
};

void on_error_exit(j_common_ptr cinfo) {
    auto* st = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, st->message);
    std::longjmp(st->jump, 1);
}

// Warnings are dropped (standard error carries report lines) except the one
// that says the data ended early: a cut-off file is an error, not a grey
// bottom half.
void on_emit_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        auto* st = reinterpret_cast<ErrorState*>(cinfo->err);
        if (!st->premature_end) (*cinfo->err->format_message)(cinfo, st->message);
        st->premature_end = true;
    }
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
    st.premature_end = false;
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

bool read_header(jpeg_decompress_struct& cinfo, ErrorState& err, std::span<const std::uint8_t> data) {
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    return true;
}

bool read_pixels(jpeg_decompress_struct& cinfo, ErrorState& err, std::uint8_t* pixels, std::uint8_t* cmyk_row) {
    if (setjmp(err.jump)) return false;
    const bool inverted = cinfo.saw_Adobe_marker;  // Adobe files store the inks inverted
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    while (cinfo.output_scanline < cinfo.output_height && !err.premature_end) {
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
    if (err.premature_end) return false;
    jpeg_finish_decompress(&cinfo);
    return !err.premature_end;
}

}  // namespace

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);  // destroying a struct whose creation failed is then safe
    ErrorState err;
    jpeg_progress_mgr progress;
    init_errors(err);
    cinfo.err = &err.mgr;
    progress.progress_monitor = on_progress;
    struct Destroy {
        jpeg_decompress_struct* c;
        ~Destroy() { jpeg_destroy_decompress(c); }
    } destroy{&cinfo};
    if (!create(cinfo, err)) return jpeg_error(err);
    cinfo.progress = &progress;
    if (!read_header(cinfo, err, data)) return jpeg_error(err);

    std::optional<std::uint16_t> orientation;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            orientation = exif_orientation({m->data, m->data_length});
            break;
        }
    }
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (auto s = check_decode_limit(cinfo.image_width, cinfo.image_height, grey ? 1 : 3); !s) return s.take_error();
    auto made = RgbaImage::try_create_uninit(cinfo.image_width, cinfo.image_height);
    if (!made) return made.take_error();
    std::vector<std::uint8_t> cmyk_row;
    if (cmyk) {
        try {
            cmyk_row.resize(std::size_t{cinfo.image_width} * 4);
        } catch (const std::bad_alloc&) {
            return ChainedError("jpeg: out of memory");
        }
    }
    if (!read_pixels(cinfo, err, made->data.data(), cmyk ? cmyk_row.data() : nullptr)) return jpeg_error(err);
    return DecodedImage{std::move(made).value(), orientation.value_or(1)};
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
