#include "core/formats/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "core/formats/decode_limits.hpp"
#include "core/ops/pixel_ops.hpp"

// Errors leave libjpeg through longjmp. Only trivially destructible objects
// live inside the guarded stretches; everything else is made before the
// matching setjmp.

namespace kestro::core {
namespace {

// Every scan passes over all the blocks of its components, however few
// bytes it holds: a file of a few hundred kilobytes can name thousands of
// passes over a large picture. This many block decodes over all the scans
// take a few seconds at most; a photo at the pixel limit in the usual ten
// progressive scans needs under half of it.
constexpr std::uint64_t kMaxBlockDecodes = 64'000'000;
// An arithmetic-coded refinement decides on each coefficient of its band
// that earlier scans reached, with or without data (the decoder reads zeros
// past the end): a block of a whole band costs as much as five
// Huffman-coded blocks, each sixteen coefficients of a band one more.
constexpr std::uint64_t kRefinementCoefficientsPerDecode = 16;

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

// The scans counted from the markers before decoding, which libjpeg's own
// reading must not pass: the work bound holds for what it really decodes.
void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const auto* counted = static_cast<const std::uint64_t*>(d->client_data);
    if (static_cast<std::uint64_t>(d->input_scan_number) > *counted) {
        auto* st = reinterpret_cast<ErrorState*>(cinfo->err);
        std::snprintf(st->message, sizeof st->message, "JPEG data holds more scans than its markers show");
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

struct ScanWork {
    std::uint64_t scans = 0;
    std::uint64_t block_decodes = 0;  // over all the scans
};

bool is_restart(std::uint8_t m) { return m >= 0xd0 && m <= 0xd7; }

// The blocks one scan decodes: all of its component's when it has one, else
// whole MCUs, padding blocks included, as libjpeg walks them.
std::uint64_t scan_blocks(const jpeg_decompress_struct& cinfo, const std::uint8_t* ids, unsigned count) {
    auto component = [&](std::uint8_t id) -> const jpeg_component_info* {
        for (int c = 0; c < cinfo.num_components; ++c)
            if (cinfo.comp_info[c].component_id == id) return &cinfo.comp_info[c];
        return nullptr;  // libjpeg refuses the scan
    };
    if (count == 1) {
        const jpeg_component_info* c = component(ids[0]);
        return c == nullptr ? 0 : std::uint64_t{c->width_in_blocks} * c->height_in_blocks;
    }
    std::uint64_t per_mcu = 0;
    for (unsigned k = 0; k < count; ++k)
        if (const jpeg_component_info* c = component(ids[2 * k]))
            per_mcu += static_cast<std::uint64_t>(c->h_samp_factor) * static_cast<std::uint64_t>(c->v_samp_factor);
    const std::uint64_t mcu_w = std::uint64_t{8} * static_cast<std::uint64_t>(cinfo.max_h_samp_factor);
    const std::uint64_t mcu_h = std::uint64_t{8} * static_cast<std::uint64_t>(cinfo.max_v_samp_factor);
    return (cinfo.image_width + mcu_w - 1) / mcu_w * ((cinfo.image_height + mcu_h - 1) / mcu_h) * per_mcu;
}

// Walks the markers as libjpeg reads them, skipping each scan's coded
// data (where a marker is 0xFF followed by neither a stuffed 0 nor a
// restart), up to the end of the image. Linear in the file's size.
ScanWork count_scan_work(std::span<const std::uint8_t> data, const jpeg_decompress_struct& cinfo) {
    ScanWork work;
    const std::uint8_t* d = data.data();
    const std::size_t n = data.size();
    std::size_t i = 2;
    while (i + 1 < n) {
        if (d[i] != 0xff || d[i + 1] == 0xff || d[i + 1] == 0x00) {  // bytes between markers, fill
            ++i;
            continue;
        }
        const std::uint8_t m = d[i + 1];
        if (m == 0xd9) break;
        if (m == 0xd8 || m == 0x01 || is_restart(m)) {  // markers without a length
            i += 2;
            continue;
        }
        if (i + 3 >= n) break;
        const std::size_t length = std::size_t{d[i + 2]} << 8 | d[i + 3];
        if (m == 0xda && i + 4 < n) {
            const unsigned count = d[i + 4];
            const std::size_t params = i + 5 + 2 * std::size_t{count};
            if (count >= 1 && count <= 4 && params + 3 <= n) {
                ++work.scans;
                const unsigned first = d[params], last = d[params + 1], high = d[params + 2] >> 4;
                const bool weighed = cinfo.arith_code && first > 0 && high != 0 && last >= first;
                const std::uint64_t per_block =
                    weighed ? 1 + (last - first + kRefinementCoefficientsPerDecode) / kRefinementCoefficientsPerDecode : 1;
                work.block_decodes += scan_blocks(cinfo, d + i + 5, count) * per_block;
            }
            for (i += 2 + length; i + 1 < n; ++i) {
                const void* ff = std::memchr(d + i, 0xff, n - 1 - i);
                if (ff == nullptr) return work;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - d);
                const std::uint8_t next = d[i + 1];
                if (next != 0x00 && next != 0xff && !is_restart(next)) break;
            }
            continue;
        }
        i += 2 + length;
    }
    return work;
}

// Millions, rounded up, so that a count just over the bound does not read
// as equal to it.
std::string millions(std::uint64_t v) { return std::to_string((v + 999'999) / 1'000'000) + " million"; }

ChainedError scan_work_exceeded(const ImageHeader& h, const ScanWork& work) {
    return ChainedError("JPEG of " + std::to_string(h.width) + "×" + std::to_string(h.height) + " px in " +
                        std::to_string(work.scans) + " scans exceeds the decoding work limit: its scans need " +
                        millions(work.block_decodes) + " block decodes, at most " + millions(kMaxBlockDecodes));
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
    std::uint64_t scans = 0;  // counted from the markers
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
        cinfo.client_data = &scans;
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
        const ScanWork work = count_scan_work(data, cinfo);
        if (work.block_decodes > kMaxBlockDecodes) return scan_work_exceeded(h, work);
        scans = work.scans;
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

// The file grows in one buffer of ours. libjpeg's own memory destination
// leaves the caller a stale pointer when an error ends it after the buffer
// grew, which could then be freed twice.
struct JpegWriter::State {
    jpeg_compress_struct cinfo;
    ErrorState err;
    jpeg_destination_mgr dest;
    bool created = false;
    PixelBuffer out;  // its size is the room; `size` bytes are written
    std::size_t size = 0;
    PixelBuffer rgb;  // a chunk of rows flattened onto white
    ~State() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

namespace {

JpegWriter::State& state_of(j_compress_ptr cinfo) { return *static_cast<JpegWriter::State*>(cinfo->client_data); }

// Doubles the buffer; the bytes so far stay. libjpeg calls this when the
// whole buffer is full: free_in_buffer is not kept current at that point
// (the Huffman encoder counts in a copy of its own), so it is not read.
boolean grow_output(j_compress_ptr cinfo) {
    JpegWriter::State& s = state_of(cinfo);
    const std::size_t used = s.out.size();
    const std::size_t want = std::max<std::size_t>(s.out.size() * 2, std::size_t{1} << 16);
    bool grown = true;
    try {
        s.out.resize(want);
    } catch (const std::bad_alloc&) {
        grown = false;  // nothing may be thrown through libjpeg
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    s.dest.next_output_byte = s.out.data() + used;
    s.dest.free_in_buffer = want - used;
    return TRUE;
}

void init_output(j_compress_ptr cinfo) {
    JpegWriter::State& s = state_of(cinfo);
    s.dest.next_output_byte = s.out.data();
    s.dest.free_in_buffer = s.out.size();
    if (s.out.empty()) grow_output(cinfo);
}

void end_output(j_compress_ptr cinfo) {
    JpegWriter::State& s = state_of(cinfo);
    s.size = s.out.size() - s.dest.free_in_buffer;
}

// The guarded stretches of the writer, as those of the reader above.
bool start_compress(JpegWriter::State& s, std::uint32_t width, std::uint32_t height, int quality) {
    if (setjmp(s.err.jump)) return false;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    s.dest.init_destination = init_output;
    s.dest.empty_output_buffer = grow_output;
    s.dest.term_destination = end_output;
    s.cinfo.dest = &s.dest;
    s.cinfo.image_width = width;
    s.cinfo.image_height = height;
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    for (int i = 0; i < s.cinfo.num_components; ++i) {
        s.cinfo.comp_info[i].h_samp_factor = 1;
        s.cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&s.cinfo, TRUE);
    return true;
}

bool write_scanlines(JpegWriter::State& s, std::uint32_t rows) {
    if (setjmp(s.err.jump)) return false;
    const std::size_t stride = std::size_t{s.cinfo.image_width} * 3;
    for (std::uint32_t done = 0; done < rows;) {
        JSAMPROW lines[16];
        std::uint32_t n = 0;
        for (; n < 16 && done + n < rows; ++n) lines[n] = s.rgb.data() + (done + n) * stride;
        done += jpeg_write_scanlines(&s.cinfo, lines, n);
    }
    return true;
}

bool finish_compress(JpegWriter::State& s) {
    if (setjmp(s.err.jump)) return false;
    jpeg_finish_compress(&s.cinfo);
    return true;
}

// Rows flattened and handed to libjpeg at a time: a bounded buffer
// whatever the band, large enough to flatten in parallel.
constexpr std::size_t kFlattenBytes = std::size_t{4} << 20;

}  // namespace

JpegWriter::JpegWriter() = default;
JpegWriter::JpegWriter(JpegWriter&&) noexcept = default;
JpegWriter::~JpegWriter() = default;

Result<JpegWriter> JpegWriter::start(std::uint32_t width, std::uint32_t height, int quality) {
    JpegWriter w;
    try {
        w.s_ = std::make_unique<State>();
        const std::size_t stride = std::size_t{width} * 3;
        const std::size_t fit = kFlattenBytes / std::max<std::size_t>(stride, 1);
        w.chunk_rows_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(fit, height)));
        w.s_->rgb.resize(stride * w.chunk_rows_);
    } catch (const std::bad_alloc&) {
        return ChainedError("jpeg: out of memory");
    }
    init_errors(w.s_->err);
    w.s_->cinfo.err = &w.s_->err.mgr;
    if (!start_compress(*w.s_, width, height, quality)) return jpeg_error(w.s_->err);
    return w;
}

Status JpegWriter::write_rows(const RgbaImage& rows) {
    State& s = *s_;
    if (rows.width != s.cinfo.image_width || rows.height > s.cinfo.image_height - s.cinfo.next_scanline)
        return ChainedError("jpeg: rows do not fit the image");
    for (std::uint32_t y = 0; y < rows.height; y += chunk_rows_) {
        const std::uint32_t n = std::min(chunk_rows_, rows.height - y);
        flatten_rows_to_rgb(rows, y, n, {255, 255, 255}, s.rgb.data());
        if (!write_scanlines(s, n)) return jpeg_error(s.err);
    }
    return {};
}

Result<PixelBuffer> JpegWriter::finish() {
    State& s = *s_;
    if (s.cinfo.next_scanline != s.cinfo.image_height) return ChainedError("jpeg: rows missing");
    if (!finish_compress(s)) return jpeg_error(s.err);
    s.out.resize(s.size);
    return std::move(s.out);
}

}  // namespace kestro::core
