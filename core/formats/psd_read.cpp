#include "core/formats/psd_read.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/formats/decode_budget.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/packbits.hpp"
#include "core/unicode.hpp"
#include "core/formats/psd_write.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

constexpr std::uint32_t kMaxLayerSide = kMaxPsdLayerSide;
constexpr std::uint16_t kMaxChannels = 56;

ChainedError end_of_data() { return ChainedError("unexpected end of PSD data"); }

std::shared_ptr<spdlog::logger> psd_log() { return logger("kestro_core::psd_import"); }

// Every read checks that its bytes lie inside [0, len); positions are 64-bit
// and an addition that would overflow counts as past the end.
struct Cursor {
    const std::uint8_t* data;
    std::uint64_t len;
    std::uint64_t pos;

    bool has(std::uint64_t n) const { return pos <= len && n <= len - pos; }
    bool skip(std::uint64_t n) {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
    const std::uint8_t* here() const { return data + pos; }
    bool u8(std::uint8_t& v) {
        if (!has(1)) return false;
        v = data[pos++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (!has(2)) return false;
        v = static_cast<std::uint16_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!has(4)) return false;
        v = std::uint32_t{data[pos]} << 24 | std::uint32_t{data[pos + 1]} << 16 | std::uint32_t{data[pos + 2]} << 8 |
            data[pos + 3];
        pos += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        std::uint32_t hi = 0, lo = 0;
        if (!has(8)) return false;
        u32(hi);
        u32(lo);
        v = std::uint64_t{hi} << 32 | lo;
        return true;
    }
    bool i16(std::int16_t& v) {
        std::uint16_t u = 0;
        if (!u16(u)) return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    // A section length: 8 bytes in PSB where the format widens it.
    bool length(bool wide, std::uint64_t& v) {
        if (wide) return u64(v);
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = u;
        return true;
    }
    bool tag(std::string_view& v) {
        if (!has(4)) return false;
        v = std::string_view(reinterpret_cast<const char*>(data + pos), 4);
        pos += 4;
        return true;
    }
};

std::uint64_t add_clamped(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
    return b > limit || a > limit - b ? limit : a + b;
}

bool is_block_signature(const Cursor& c, std::uint64_t at, std::uint64_t end) {
    if (at > end || end - at < 4) return false;
    const char* p = reinterpret_cast<const char*>(c.data + at);
    return std::memcmp(p, "8BIM", 4) == 0 || std::memcmp(p, "8B64", 4) == 0;
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t channels = 0;
    std::uint16_t depth = 0;
    std::uint16_t mode = 0;
    bool psb = false;
    std::uint32_t sample_bytes() const { return depth / 8u; }
};

struct TaggedBlock {
    std::uint64_t start;
    std::string_view key;
    std::uint64_t length;
};

bool has_wide_length(std::string_view key) {
    static constexpr std::array<std::string_view, 13> kKeys = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                                               "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

// The next block before `end`, or none; on success the cursor stands where
// the following block starts. Writers disagree on padding, so the next
// signature is looked for at the unpadded, even and 4-aligned ends.
std::optional<TaggedBlock> read_tagged_block(Cursor& c, std::uint64_t end, bool psb) {
    if (c.pos > end || end - c.pos < 12) return std::nullopt;
    if (!is_block_signature(c, c.pos, end)) return std::nullopt;
    c.pos += 4;
    TaggedBlock b{};
    if (!c.tag(b.key)) return std::nullopt;
    if (psb && has_wide_length(b.key)) {
        if (end - c.pos < 8 || !c.u64(b.length)) return std::nullopt;
    } else {
        std::uint32_t n = 0;
        if (end - c.pos < 4 || !c.u32(n)) return std::nullopt;
        b.length = n;
    }
    b.start = c.pos;
    if (b.length > end - b.start) return std::nullopt;
    const std::uint64_t exact = b.start + b.length;
    const std::uint64_t even = b.start + (b.length + 1) / 2 * 2;
    const std::uint64_t quad = b.start + (b.length + 3) / 4 * 4;
    std::uint64_t next = even;
    for (std::uint64_t candidate : {exact, even, quad}) {
        if (is_block_signature(c, candidate, end)) {
            next = candidate;
            break;
        }
    }
    c.pos = std::min(next, end);
    return b;
}

const char* inflate_status(int ret, const z_stream& zs) {
    if (ret == Z_DATA_ERROR && zs.msg != nullptr && std::strcmp(zs.msg, "incorrect data check") == 0)
        return "Adler32Mismatch";
    if (ret == Z_STREAM_ERROR) return "BadParam";
    return "Failed";
}

void unpredict_row(std::uint8_t* row, std::uint64_t row_bytes, std::uint32_t sample_bytes) {
    if (sample_bytes == 2) {
        std::uint16_t prev = 0;
        for (std::uint64_t i = 0; i + 1 < row_bytes; i += 2) {
            const auto v = static_cast<std::uint16_t>(((row[i] << 8) | row[i + 1]) + prev);
            row[i] = static_cast<std::uint8_t>(v >> 8);
            row[i + 1] = static_cast<std::uint8_t>(v);
            prev = v;
        }
    } else {
        for (std::uint64_t i = 1; i < row_bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
    }
}

// Inflates one zlib stream that must hold exactly rows × row_bytes bytes and
// hands each row to on_row(r, bytes) in order. Only a small window is held,
// whatever the stream claims, so a lying channel costs time bounded by its
// compressed size and no memory.
template <class OnRow>
Status inflate_rows(const std::uint8_t* src, std::uint64_t n, std::uint64_t row_bytes, std::uint64_t rows,
                    OnRow&& on_row) {
    auto bad = [](const char* status) { return ChainedError(std::string("bad ZIP channel data: ") + status); };
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return bad("Failed");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    constexpr std::uint64_t kWindowBytes = std::uint64_t{1} << 18;
    const std::uint64_t total = row_bytes * rows;
    const std::uint64_t window_rows =
        row_bytes == 0 ? 0 : std::clamp<std::uint64_t>(kWindowBytes / row_bytes, 1, std::max<std::uint64_t>(rows, 1));
    PixelBuffer window(static_cast<std::size_t>(window_rows * row_bytes));
    std::uint64_t done_rows = 0;
    std::uint64_t filled = 0;  // bytes of the window holding output
    auto flush = [&] {
        const std::uint64_t complete = filled / row_bytes;
        for (std::uint64_t i = 0; i < complete; ++i) on_row(done_rows + i, window.data() + i * row_bytes);
        done_rows += complete;
        filled = 0;
    };
    std::uint64_t consumed = 0;
    for (;;) {
        if (zs.avail_in == 0 && consumed < n) {
            const std::uint64_t piece = std::min<std::uint64_t>(n - consumed, UINT_MAX);
            zs.next_in = const_cast<Bytef*>(src + consumed);
            zs.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        const bool input_done = zs.avail_in == 0 && consumed == n;
        const std::uint64_t produced = done_rows * row_bytes + filled;
        int ret;
        if (produced == total) {
            // The output is complete: the stream has to end without another byte.
            std::uint8_t probe = 0;
            zs.next_out = &probe;
            zs.avail_out = 1;
            ret = inflate(&zs, Z_NO_FLUSH);
            if (zs.avail_out == 0) return bad("HasMoreOutput");
        } else {
            const std::uint64_t room = std::min<std::uint64_t>(window.size() - filled, total - produced);
            zs.next_out = window.data() + filled;
            zs.avail_out = static_cast<uInt>(room);  // the window is far below 4 GiB
            ret = inflate(&zs, Z_NO_FLUSH);
            filled += room - zs.avail_out;
            if (filled == window.size()) flush();
        }
        if (ret == Z_STREAM_END) break;
        if (ret == Z_OK) continue;
        if (ret == Z_BUF_ERROR) {
            if (zs.avail_out != 0 && input_done) return bad("FailedCannotMakeProgress");
            continue;
        }
        return bad(inflate_status(ret, zs));
    }
    if (row_bytes != 0) flush();
    if (done_rows < rows && total != 0) return ChainedError("ZIP channel data too short");
    return {};
}

// A channel's data checked against the file, ready to be written out. RAW
// and RLE data are checked completely here, so a damaged channel fails
// before anything is allocated for it; a ZIP stream shows its faults only
// while it is written out.
struct ChannelData {
    std::uint16_t compression = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t rows = 0;
    std::uint64_t kept_rows = 0;  // RAW and RLE rows that can be written
    std::uint32_t sample_bytes = 1;
    const std::uint8_t* base = nullptr;  // raw rows, RLE data or the zlib stream
    std::uint64_t stream_bytes = 0;      // ZIP
    std::vector<std::uint64_t> starts;   // RLE: row r is [starts[r], starts[r + 1]) of base
};

// Checks `rows` rows of `row_bytes` at the cursor, of which the first
// `keep_rows` may be written (the merged image needs only its leading
// channels). The cursor moves past the data.
Result<ChannelData> decode_psd_channel_data(Cursor& c, std::uint16_t compression, std::uint64_t row_bytes,
                                            std::uint64_t rows, std::uint32_t sample_bytes, bool psb,
                                            std::uint64_t keep_rows) {
    if (row_bytes != 0 && rows > std::numeric_limits<std::uint64_t>::max() / row_bytes)
        return ChainedError("PSD image too large");
    const std::uint64_t total = row_bytes * rows;
    // Beyond the image cap the plane could never become a layer.
    if (total > kMaxImageBytes) return ChainedError("PSD image too large");
    ChannelData d;
    d.compression = compression;
    d.row_bytes = row_bytes;
    d.rows = rows;
    d.kept_rows = std::min(keep_rows, rows);
    d.sample_bytes = sample_bytes;

    switch (compression) {
        case 0:
            if (!c.has(total)) return end_of_data();
            d.base = c.here();
            c.pos += total;
            return d;
        case 1: {
            const std::uint64_t entry = psb ? 4 : 2;
            if (!c.has(0) || rows > (c.len - c.pos) / entry) return end_of_data();
            d.starts.resize(static_cast<std::size_t>(d.kept_rows) + 1);
            std::uint64_t sum = 0;
            const std::uint8_t* table = c.here();
            for (std::uint64_t r = 0; r < rows; ++r) {
                const std::uint8_t* p = table + r * entry;
                const std::uint64_t count =
                    psb ? (std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3])
                        : (std::uint64_t{p[0]} << 8 | p[1]);
                sum += count;
                if (r < d.kept_rows) d.starts[static_cast<std::size_t>(r) + 1] = sum;
            }
            c.pos += rows * entry;
            if (!c.has(sum)) return end_of_data();
            // A PackBits run gives at most 128 bytes from 2.
            if (total / 64 > sum) return ChainedError("RLE data too short");
            d.base = c.here();
            c.pos += sum;
            return d;
        }
        case 2:
        case 3:
            d.base = c.here();
            d.stream_bytes = c.has(0) ? c.len - c.pos : 0;
            c.pos = c.len;
            if (beyond_inflate(total, d.stream_bytes)) return ChainedError("ZIP channel data too short");
            return d;
        default:
            return ChainedError("unknown channel compression " + std::to_string(compression));
    }
}

template <std::uint32_t SampleBytes, std::size_t Stride>
void scatter(const std::uint8_t* src, std::uint64_t samples, std::uint8_t* dst) {
    for (std::uint64_t i = 0; i < samples; ++i) dst[i * Stride] = src[i * SampleBytes];
}

// One byte per sample (the high byte of 16-bit samples) to dst[i × stride].
void scatter_samples(const std::uint8_t* src, std::uint64_t samples, std::uint32_t sample_bytes, std::uint8_t* dst,
                     std::size_t stride) {
    if (sample_bytes == 1 && stride == 1) {
        std::memcpy(dst, src, static_cast<std::size_t>(samples));
    } else if (sample_bytes == 1 && stride == 4) {
        scatter<1, 4>(src, samples, dst);
    } else if (sample_bytes == 2 && stride == 4) {
        scatter<2, 4>(src, samples, dst);
    } else {
        for (std::uint64_t i = 0; i < samples; ++i) dst[i * stride] = src[i * sample_bytes];
    }
}

// Writes RAW or RLE row `r`, sample i to dst[i × stride]. `scratch` holds
// one row of 16-bit samples when RLE data needs it.
void write_row(const ChannelData& d, std::uint64_t r, std::uint8_t* dst, std::size_t stride, PixelBuffer& scratch) {
    const std::uint64_t samples = d.row_bytes / d.sample_bytes;
    if (d.compression == 0) {
        scatter_samples(d.base + r * d.row_bytes, samples, d.sample_bytes, dst, stride);
        return;
    }
    const std::uint64_t at = d.starts[r];
    const std::span<const std::uint8_t> src(d.base + at, static_cast<std::size_t>(d.starts[r + 1] - at));
    // Rows that disagree with their counts leave the rest 0.
    if (d.sample_bytes == 1) {
        const std::size_t n = static_cast<std::size_t>(samples);
        for (std::size_t i = packbits_decode_strided(src, dst, n, stride); i < n; ++i) dst[i * stride] = 0;
    } else {
        scratch.resize(static_cast<std::size_t>(d.row_bytes));
        std::memset(scratch.data(), 0, scratch.size());
        packbits_decode_row(src, scratch);
        scatter_samples(scratch.data(), samples, d.sample_bytes, dst, stride);
    }
}

// Where a row of channel data goes: its samples to p[i × stride], or
// nowhere when p is null.
struct RowTarget {
    std::uint8_t* p = nullptr;
    std::size_t stride = 1;
};

// Writes every row of the data to target(r). RAW and RLE rows go in
// parallel; a ZIP stream is inflated in order, rows without a target only
// checked. Fails only for ZIP data, possibly after some rows are written.
template <class Target>
Status write_rows(const ChannelData& d, Target&& target) {
    const std::uint64_t samples = d.row_bytes / d.sample_bytes;
    if (d.compression == 2 || d.compression == 3) {
        return inflate_rows(d.base, d.stream_bytes, d.row_bytes, d.rows, [&](std::uint64_t r, std::uint8_t* row) {
            const RowTarget t = target(r);
            if (t.p == nullptr) return;
            if (d.compression == 3) unpredict_row(row, d.row_bytes, d.sample_bytes);
            scatter_samples(row, samples, d.sample_bytes, t.p, t.stride);
        });
    }
    parallel_chunks(0, static_cast<std::size_t>(d.kept_rows), [&](std::size_t lo, std::size_t hi) {
        PixelBuffer scratch;
        for (std::size_t r = lo; r < hi; ++r) {
            const RowTarget t = target(r);
            if (t.p != nullptr) write_row(d, r, t.p, t.stride, scratch);
        }
    });
    return {};
}

Result<ChannelData> decode_layer_channel(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                         std::uint16_t depth, bool psb) {
    Cursor c{bytes.data(), bytes.size(), 0};
    std::uint16_t compression = 0;
    if (!c.u16(compression)) return end_of_data();
    const std::uint32_t sample_bytes = depth / 8u;
    const std::uint64_t row_bytes = std::uint64_t{width} * sample_bytes;  // both 32-bit: cannot overflow 64
    return decode_psd_channel_data(c, compression, row_bytes, height, sample_bytes, psb, height);
}

// The RGBA image of a layer or the merged image, built one channel at a
// time: colour and transparency channels are written straight into their
// component, black (CMYK) into a plane of its own, and finish() fills what
// no channel gave: missing grey and RGB planes count as 0, missing CMYK
// planes as 255 and missing transparency as opaque.
class RgbaAssembly {
public:
    RgbaAssembly(std::uint32_t width, std::uint32_t height, std::uint16_t mode)
        : width_(width), height_(height), cmyk_(mode == 4), colours_(mode == 1 ? 1 : 3) {}

    // The slot a channel id fills (0..2 colour, 3 transparency, 4 black),
    // or none for ids the colour mode does not use.
    std::optional<int> slot_of(int id) const {
        if (id == -1) return 3;
        if (id >= 0 && id < colours_) return id;
        if (cmyk_ && id == 3) return 4;
        return std::nullopt;
    }
    bool filled(int slot) const { return filled_[static_cast<std::size_t>(slot)]; }

    // Writes channel data whose plane i (rows i × height on) has the id
    // plane_ids[i] into the slots of those ids. Planes whose slot is taken
    // or unused are only checked. A channel that fails part-way leaves its
    // slots empty.
    Status write(std::span<const int> plane_ids, const ChannelData& d) {
        std::array<std::optional<int>, 5> slots{};
        bool any = false;
        for (std::size_t i = 0; i < plane_ids.size() && i < slots.size(); ++i) {
            const std::optional<int> slot = slot_of(plane_ids[i]);
            if (!slot || filled(*slot)) continue;
            if (Status st = allocate(*slot == 4); !st) return st;
            slots[i] = slot;
            any = true;
        }
        // RAW and RLE data are already checked in full.
        if (!any && d.compression != 2 && d.compression != 3) return {};
        auto target = [&](std::uint64_t r) -> RowTarget {
            const std::uint64_t plane = height_ == 0 ? 0 : r / height_;
            if (plane >= slots.size() || !slots[plane]) return {};
            const std::uint64_t y = r % height_;
            if (*slots[plane] == 4) return {black_.data() + y * width_, 1};
            return {image_.row(static_cast<std::uint32_t>(y)) + *slots[plane], 4};
        };
        if (Status st = write_rows(d, target); !st) return st;
        for (const auto& slot : slots)
            if (slot) filled_[static_cast<std::size_t>(*slot)] = true;
        return {};
    }

    Result<RgbaImage> finish() {
        if (Status st = allocate(false); !st) return st.take_error();
        const bool black = filled(4);
        const bool complete = filled(0) && filled(3) && (colours_ == 1 || (filled(1) && filled(2)));
        if (complete && colours_ == 3 && !black) return std::move(image_);
        const std::uint8_t missing = cmyk_ ? 255 : 0;
        parallel_rows(0, height_, [&](std::size_t y) {
            std::uint8_t* p = image_.row(static_cast<std::uint32_t>(y));
            const std::uint8_t* k = black ? black_.data() + y * width_ : nullptr;
            for (std::size_t x = 0; x < width_; ++x, p += 4) {
                if (!filled(0)) p[0] = missing;
                if (colours_ == 1) {
                    p[1] = p[2] = p[0];
                } else {
                    if (!filled(1)) p[1] = missing;
                    if (!filled(2)) p[2] = missing;
                }
                if (!filled(3)) p[3] = 255;
                if (k != nullptr) {
                    // Stored inverted (255 = no ink), so a plain product gives RGB.
                    const unsigned kv = k[x];
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * kv + 127) / 255);
                }
            }
        });
        black_ = {};
        return std::move(image_);
    }

private:
    Status allocate(bool black) {
        if (image_.width != width_ || image_.height != height_) {
            auto img = RgbaImage::try_create_uninit(width_, height_);
            if (!img) return img.take_error();
            image_ = std::move(img).value();
        }
        if (black && black_.empty()) black_.resize(std::size_t{width_} * height_);
        return {};
    }

    std::uint32_t width_, height_;
    bool cmyk_;
    int colours_;
    std::array<bool, 5> filled_{};
    RgbaImage image_;
    PixelBuffer black_;
};

enum class MaskState { Absent, Enabled, Disabled };

struct Mask {
    std::int32_t top = 0, left = 0;
    std::uint32_t width = 0, height = 0;
    std::uint8_t default_color = 0;
    MaskState state = MaskState::Absent;
};

// The mask rows [first, end) that lie beside the layer's rows; only those
// are ever decoded into memory.
std::pair<std::uint64_t, std::uint64_t> mask_rows_over(const Mask& m, std::int32_t top, std::uint32_t height) {
    const std::int64_t lo = std::max<std::int64_t>(top, m.top);
    const std::int64_t hi = std::min<std::int64_t>(std::int64_t{top} + height, std::int64_t{m.top} + m.height);
    if (lo >= hi) return {0, 0};
    return {static_cast<std::uint64_t>(lo - m.top), static_cast<std::uint64_t>(hi - m.top)};
}

// `rows` holds the mask rows from `first_row` on, those that overlap the
// layer.
void apply_mask(RgbaImage& img, std::int32_t left, std::int32_t top, const Mask& m, const std::uint8_t* rows,
                std::uint64_t first_row) {
    const std::int64_t mx0 = m.left, my0 = std::int64_t{m.top} + static_cast<std::int64_t>(first_row);
    const std::int64_t mx1 = mx0 + m.width, my1 = std::int64_t{m.top} + m.height;
    parallel_rows(0, img.height, [&](std::size_t y) {
        const std::int64_t cy = std::int64_t{top} + static_cast<std::int64_t>(y);
        const bool row_inside = rows != nullptr && cy >= my0 && cy < my1;
        std::uint8_t* px = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::int64_t cx = std::int64_t{left} + x;
            const unsigned v = row_inside && cx >= mx0 && cx < mx1
                                   ? rows[static_cast<std::size_t>((cy - my0) * m.width + (cx - mx0))]
                                   : m.default_color;
            if (v != 255) px[x * 4 + 3] = static_cast<std::uint8_t>(px[x * 4 + 3] * v / 255);
        }
    });
}

struct ChannelRef {
    std::int16_t id = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
};

struct Record {
    std::int32_t top = 0, left = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<ChannelRef> channels;
    std::string name;
    BlendMode blend = BlendMode::Normal;
    std::uint8_t opacity = 255;
    bool visible = true;
    std::uint32_t divider = 0;  // section divider type; 1 to 3 mark a group record
    Mask mask;
    // What the enclosing groups do to the layer.
    bool folder_visible = true;
    float folder_opacity = 1.0f;

    bool group_marker() const { return divider >= 1 && divider <= 3; }
};

std::string lossy_utf8(const std::uint8_t* p, std::size_t n) {
    return encode_utf8(decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(p), n)));
}

// The extent (right - left or bottom - top) as an unsigned size, 0 when not
// positive.
std::uint64_t extent(std::int32_t lo, std::int32_t hi) {
    const std::int64_t d = std::int64_t{hi} - lo;
    return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

void read_luni(const Cursor& c, const TaggedBlock& b, Record& rec) {
    if (b.length < 6) return;
    Cursor bc{c.data, b.start + b.length, b.start};
    std::uint32_t count = 0;
    bc.u32(count);
    const std::uint64_t n = std::min<std::uint64_t>(count, (b.length - 4) / 2);
    std::vector<std::uint16_t> units(static_cast<std::size_t>(n));
    for (auto& u : units) bc.u16(u);
    std::u32string name = decode_utf16(units);
    while (!name.empty() && name.back() == 0) name.pop_back();
    if (!name.empty()) rec.name = encode_utf8(name);
}

Result<Record> read_record(Cursor& c, const Header& h) {
    Record rec;
    std::int32_t bottom = 0, right = 0;
    if (!c.i32(rec.top) || !c.i32(rec.left) || !c.i32(bottom) || !c.i32(right)) return end_of_data();
    const std::uint64_t w = extent(rec.left, right);
    const std::uint64_t hgt = extent(rec.top, bottom);
    if (w > kMaxLayerSide || hgt > kMaxLayerSide) return ChainedError("invalid PSD layer bounds");
    rec.width = static_cast<std::uint32_t>(w);
    rec.height = static_cast<std::uint32_t>(hgt);

    std::uint16_t nch = 0;
    if (!c.u16(nch)) return end_of_data();
    if (nch > kMaxChannels) return ChainedError("invalid PSD layer channel count " + std::to_string(nch));
    rec.channels.resize(nch);
    for (ChannelRef& ch : rec.channels)
        if (!c.i16(ch.id) || !c.length(h.psb, ch.length)) return end_of_data();

    std::string_view sig, key;
    if (!c.tag(sig)) return end_of_data();
    if (sig != "8BIM") return ChainedError("bad layer record signature");
    if (!c.tag(key)) return end_of_data();
    if (auto mode = blend_mode_from_psd_key(key)) {
        rec.blend = *mode;
    } else {
        auto log = psd_log();
        if (log->should_log(spdlog::level::debug))
            log->debug("psd: blend mode {} not supported, using Normal",
                       lossy_utf8(reinterpret_cast<const std::uint8_t*>(key.data()), 4));
    }
    std::uint8_t clipping = 0, flags = 0, filler = 0;
    if (!c.u8(rec.opacity) || !c.u8(clipping) || !c.u8(flags) || !c.u8(filler)) return end_of_data();
    rec.visible = (flags & 2) == 0;

    std::uint32_t extra_len = 0;
    if (!c.u32(extra_len) || !c.has(extra_len)) return end_of_data();
    const std::uint64_t extra_end = c.pos + extra_len;

    std::uint32_t mask_len = 0;
    if (!c.u32(mask_len)) return end_of_data();
    const std::uint64_t room = c.pos <= extra_end ? extra_end - c.pos : 0;
    if (mask_len > room) return ChainedError("bad layer mask length");
    const std::uint64_t mask_start = c.pos;
    if (mask_len >= 18) {
        std::int32_t mt = 0, ml = 0, mb = 0, mr = 0;
        std::uint8_t mflags = 0;
        c.i32(mt);
        c.i32(ml);
        c.i32(mb);
        c.i32(mr);
        c.u8(rec.mask.default_color);
        c.u8(mflags);
        const std::int64_t mw = std::int64_t{mr} - ml;
        const std::int64_t mh = std::int64_t{mb} - mt;
        if (mw >= 0 && mh >= 0 && mw <= kMaxLayerSide && mh <= kMaxLayerSide) {
            rec.mask.top = mt;
            rec.mask.left = ml;
            rec.mask.width = static_cast<std::uint32_t>(mw);
            rec.mask.height = static_cast<std::uint32_t>(mh);
            rec.mask.state = (mflags & 2) ? MaskState::Disabled : MaskState::Enabled;
        }
    }
    c.pos = mask_start + mask_len;

    std::uint32_t ranges_len = 0;
    if (!c.u32(ranges_len) || !c.skip(ranges_len)) return end_of_data();

    std::uint8_t name_len = 0;
    if (!c.u8(name_len)) return end_of_data();
    const std::uint64_t padded = (std::uint64_t{1} + name_len + 3) / 4 * 4 - 1;
    if (!c.has(padded)) return end_of_data();
    rec.name = lossy_utf8(c.here(), name_len);
    c.pos += padded;
    if (c.pos > extra_end) return ChainedError("layer record overruns its extra data");

    while (auto block = read_tagged_block(c, extra_end, h.psb)) {
        if (block->key == "luni") {
            read_luni(c, *block, rec);
        } else if ((block->key == "lsct" || block->key == "lsdk") && block->length >= 4) {
            Cursor bc{c.data, block->start + block->length, block->start};
            bc.u32(rec.divider);
        }
    }
    c.pos = extra_end;
    return rec;
}

// What decoding one record gave: a layer or nothing, the warnings to log in
// file order, or an error that ends the reader.
struct Decoded {
    std::optional<Layer> layer;
    std::vector<std::string> warnings;
    std::optional<ChainedError> error;
};

bool mask_decoded(const Record& rec, const ChannelRef& ch) {
    return ch.id == -2 && ch.length >= 2 && rec.mask.state == MaskState::Enabled && rec.mask.width != 0 &&
           rec.mask.height != 0;
}

Layer layer_of(const Record& rec, RgbaImage image) {
    Layer layer;
    layer.name = rec.name;
    layer.image = share(std::move(image));
    layer.opacity = static_cast<float>(rec.opacity) / 255.0f * rec.folder_opacity;
    layer.x = rec.left;
    layer.y = rec.top;
    layer.visible = rec.visible && rec.folder_visible;
    layer.blend = rec.blend;
    return layer;
}

void decode_record(const Cursor& c, const Record& rec, const Header& h, Decoded& out) {
    RgbaAssembly assembly(rec.width, rec.height, h.mode);
    bool any = false;
    std::optional<ChannelData> mask;
    for (const ChannelRef& ch : rec.channels) {
        if (ch.length < 2) continue;
        const std::span<const std::uint8_t> bytes(c.data + ch.offset, static_cast<std::size_t>(ch.length));
        if (ch.id >= -1) {
            auto data = decode_layer_channel(bytes, rec.width, rec.height, h.depth, h.psb);
            Status st = data ? assembly.write(std::array{int{ch.id}}, *data) : Status(data.take_error());
            if (st) {
                any = true;
            } else {
                out.warnings.push_back(
                    fmt::format("psd: layer '{}' channel {}: {}", rec.name, ch.id, st.error().display()));
            }
        } else if (mask_decoded(rec, ch) && !mask) {
            auto data = decode_layer_channel(bytes, rec.mask.width, rec.mask.height, h.depth, h.psb);
            if (data) {
                mask = std::move(data).value();
            } else {
                out.warnings.push_back(fmt::format("psd: layer '{}' mask: {}", rec.name, data.error().display()));
            }
        }
    }
    if (!any) {
        out.warnings.push_back(fmt::format("psd: layer '{}' has no readable channels; skipped", rec.name));
        return;
    }
    auto img = assembly.finish();
    if (!img) {
        out.error = img.take_error();
        return;
    }
    if (mask) {
        // Plain names: lambdas below capture them.
        const auto mask_rows = mask_rows_over(rec.mask, rec.top, rec.height);
        const auto first = mask_rows.first;
        const auto end = mask_rows.second;
        PixelBuffer rows(static_cast<std::size_t>((end - first) * rec.mask.width));
        const Status st = write_rows(*mask, [&](std::uint64_t r) -> RowTarget {
            if (r < first || r >= end) return {};
            return {rows.data() + (r - first) * rec.mask.width, 1};
        });
        if (st) {
            apply_mask(*img, rec.left, rec.top, rec.mask, rows.empty() ? nullptr : rows.data(), first);
        } else {
            out.warnings.push_back(fmt::format("psd: layer '{}' mask: {}", rec.name, st.error().display()));
        }
    }
    out.layer = layer_of(rec, std::move(img).value());
}

// Group records come in pairs around their members: a bounding divider
// (type 3) below them and the folder record (type 1 or 2) above, which holds
// the group's visibility and opacity. The layer list stays flat, so each
// member takes on what its enclosing folders would do to it.
void fold_groups(std::vector<Record>& records) {
    struct Folder {
        bool visible;
        float opacity;
    };
    std::vector<Folder> open;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        Record& rec = *it;
        const Folder outer = open.empty() ? Folder{true, 1.0f} : open.back();
        if (rec.divider == 1 || rec.divider == 2) {
            open.push_back({outer.visible && rec.visible, outer.opacity * (static_cast<float>(rec.opacity) / 255.0f)});
        } else if (rec.divider == 3) {
            if (!open.empty()) open.pop_back();
        } else {
            rec.folder_visible = outer.visible;
            rec.folder_opacity = outer.opacity;
        }
    }
}

// Pixels a record will hold once decoded, checked against the decoding
// limit before anything is allocated: the image, the black plane of CMYK
// and the mask rows beside the layer.
Result<std::uint64_t> decoded_bytes(const Record& rec, const Header& h) {
    const std::uint64_t limit = layer_decode_limit_bytes();
    if (Status st = check_decode_limit(rec.width, rec.height, 4, limit); !st) return st.take_error();
    std::uint64_t bytes = std::uint64_t{rec.width} * rec.height * (h.mode == 4 ? 5 : 4);
    for (const ChannelRef& ch : rec.channels) {
        if (!mask_decoded(rec, ch)) continue;
        // Plain names: lambdas below capture them.
        const auto mask_rows = mask_rows_over(rec.mask, rec.top, rec.height);
        const auto first = mask_rows.first;
        const auto end = mask_rows.second;
        if (Status st = check_decode_limit(rec.mask.width, end - first, 1, limit); !st) return st.take_error();
        bytes += std::uint64_t{rec.mask.width} * (end - first);
        break;
    }
    return bytes;
}

Result<std::vector<Layer>> read_psd_layers(Cursor& c, const Header& h) {
    std::int16_t raw_count = 0;
    if (!c.i16(raw_count)) return end_of_data();
    const std::uint32_t count = static_cast<std::uint32_t>(raw_count < 0 ? -std::int32_t{raw_count} : raw_count);
    if (count == 0) return std::vector<Layer>{};

    std::vector<Record> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto rec = read_record(c, h);
        if (!rec) return rec.take_error();
        records.push_back(std::move(rec).value());
    }
    fold_groups(records);

    // Place every channel and add up what decoding will allocate before
    // decoding anything, so the decoding can run on all layers at once and a
    // truncated or oversized file allocates nothing.
    std::vector<std::size_t> todo;
    std::uint64_t budget_used = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Record& rec = records[i];
        if (rec.width == 0 || rec.height == 0) {
            for (const ChannelRef& ch : rec.channels)
                c.pos = add_clamped(c.pos, ch.length, std::numeric_limits<std::uint64_t>::max());
            continue;
        }
        for (ChannelRef& ch : rec.channels) {
            if (!c.has(ch.length)) return ChainedError("layer channel data truncated");
            ch.offset = c.pos;
            c.pos += ch.length;
        }
        if (!rec.group_marker()) {
            auto bytes = decoded_bytes(rec, h);
            if (!bytes) return bytes.take_error();
            budget_used += *bytes;
            if (budget_used > file_decode_budget_bytes()) return decode_budget_exceeded();
            todo.push_back(i);
        }
    }

    std::vector<Decoded> decoded(records.size());
    parallel_rows(0, todo.size(), [&](std::size_t k) {
        try {
            decode_record(c, records[todo[k]], h, decoded[todo[k]]);
        } catch (const std::bad_alloc&) {
            decoded[todo[k]].error = ChainedError("out of memory");
        }
    });

    auto log = psd_log();
    std::vector<Layer> layers;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records without pixels (fill and adjustment layers, group
        // markers) were never decoded and give no layer.
        Decoded& d = decoded[i];
        for (const std::string& w : d.warnings) log->warn("{}", w);
        if (d.error) return std::move(*d.error);
        if (d.layer) layers.push_back(std::move(*d.layer));
    }
    return layers;
}

Document layered_document(const Header& h, std::vector<Layer> layers) {
    Document doc;
    doc.width = h.width;
    doc.height = h.height;
    for (std::size_t i = 0; i < layers.size(); ++i) layers[i].id = i + 1;
    doc.next_id = layers.size() + 1;
    doc.active = layers.size() - 1;
    doc.layers = std::move(layers);
    return doc;
}

// A merged image's translucent colour is stored matted on white, as
// Photoshop writes it: the white is taken out again. Transparent pixels
// have no colour.
void unmatte_from_white(RgbaImage& img) {
    parallel_rows(0, img.height, [&](std::size_t y) {
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < img.width; ++x, p += 4) {
            if (p[3] == 255) continue;
            if (p[3] == 0) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const float white = 255.0f - static_cast<float>(p[3]);
            const float scale = 255.0f / static_cast<float>(p[3]);
            for (int k = 0; k < 3; ++k) p[k] = to_u8((static_cast<float>(p[k]) - white) * scale);
        }
    });
}

Result<Document> read_merged_image(Cursor& c, const Header& h) {
    std::uint16_t compression = 0;
    if (!c.u16(compression)) return end_of_data();
    // A document without layers is written as its merged image alone.
    if (Status st = check_decode_limit(h.width, h.height, 4, layer_decode_limit_bytes()); !st) return st.take_error();
    const std::uint16_t colour = h.mode == 1 ? 1 : h.mode == 4 ? 4 : 3;
    const std::uint16_t take = std::min<std::uint16_t>(colour + 1, h.channels);
    const std::uint32_t sb = h.sample_bytes();
    const std::uint64_t row_bytes = std::uint64_t{h.width} * sb;
    auto data = decode_psd_channel_data(c, compression, row_bytes, std::uint64_t{h.channels} * h.height, sb, h.psb,
                                        std::uint64_t{take} * h.height);
    if (!data) return data.take_error();
    std::vector<int> ids;
    for (std::uint16_t i = 0; i < take; ++i) ids.push_back(i < colour ? i : -1);
    RgbaAssembly assembly(h.width, h.height, h.mode);
    if (Status st = assembly.write(ids, *data); !st) return st.take_error();
    auto img = assembly.finish();
    if (!img) return img.take_error();
    unmatte_from_white(*img);
    Document doc;
    doc.width = h.width;
    doc.height = h.height;
    doc.next_id = 1;
    insert_layer(doc, std::move(img).value(), "Background", 0, 0, LayerKind::raster());
    return doc;
}

Result<Header> read_header(Cursor& c) {
    const std::uint8_t* d = c.data;
    if (c.len < 4) return end_of_data();
    if (std::memcmp(d, "8BPS", 4) != 0) return ChainedError("not a PSD file");
    if (c.len < 6) return end_of_data();
    const std::uint16_t version = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
    if (version != 1 && version != 2) return ChainedError("unsupported PSD version " + std::to_string(version));
    if (c.len < 26) return end_of_data();
    Header h;
    h.psb = version == 2;
    c.pos = 12;
    c.u16(h.channels);
    c.u32(h.height);
    c.u32(h.width);
    c.u16(h.depth);
    c.u16(h.mode);
    const std::uint32_t limit = h.psb ? 300000 : 30000;
    if (h.height < 1 || h.height > limit || h.width < 1 || h.width > limit)
        return ChainedError("invalid PSD dimensions " + std::to_string(h.width) + "×" + std::to_string(h.height));
    if (h.channels < 1 || h.channels > kMaxChannels)
        return ChainedError("invalid PSD channel count " + std::to_string(h.channels));
    if (h.depth != 8 && h.depth != 16)
        return ChainedError(std::to_string(h.depth) + "-bit PSD files are not supported (only 8/16-bit)");
    switch (h.mode) {
        case 1:
        case 3:
        case 4:
            break;
        case 0:
            return ChainedError("bitmap PSD files are not supported");
        case 2:
            return ChainedError("indexed-color PSD files are not supported");
        case 9:
            return ChainedError("Lab PSD files are not supported");
        default:
            return ChainedError("only RGB, CMYK and grayscale PSD files are supported (color mode " +
                                std::to_string(h.mode) + ")");
    }
    return h;
}

}  // namespace

Result<Document> read_psd_document(std::span<const std::uint8_t> data) {
    Cursor c{data.data(), data.size(), 0};
    auto header = read_header(c);
    if (!header) return header.take_error();
    const Header& h = *header;

    std::uint32_t n = 0;
    if (!c.u32(n) || !c.skip(n)) return end_of_data();  // colour mode data
    if (!c.u32(n) || !c.skip(n)) return end_of_data();  // image resources
    std::uint64_t lm_len = 0;
    if (!c.length(h.psb, lm_len)) return end_of_data();
    const std::uint64_t lm_end = add_clamped(c.pos, lm_len, c.len);

    if (lm_len != 0) {
        std::uint64_t li_len = 0;
        if (!c.length(h.psb, li_len)) return end_of_data();
        const std::uint64_t li_start = c.pos;
        if (li_len != 0) {
            Cursor lc = c;
            auto layers = read_psd_layers(lc, h);
            if (!layers) return layers.take_error();
            if (!layers->empty()) return layered_document(h, std::move(layers).value());
        }
        // Layers may instead sit in the additional information (16-bit
        // files keep them in an Lr16 block).
        c.pos = add_clamped(li_start, li_len, c.len);
        std::uint32_t global_mask_len = 0;
        if (c.pos <= lm_end && lm_end - c.pos >= 4 && c.u32(global_mask_len)) {
            c.pos = add_clamped(c.pos, global_mask_len, c.len);
            while (auto block = read_tagged_block(c, lm_end, h.psb)) {
                if (block->key != "Layr" && block->key != "Lr16") continue;
                Cursor bc{c.data, block->start + block->length, block->start};
                auto layers = read_psd_layers(bc, h);
                if (!layers) return layers.take_error();
                if (!layers->empty()) return layered_document(h, std::move(layers).value());
                break;
            }
        }
    }

    c.pos = lm_end;
    return read_merged_image(c, h);
}

Status check_psd_head(std::span<const std::uint8_t> head) {
    if (head.size() >= 4 && std::memcmp(head.data(), "8BPS", 4) != 0) return ChainedError("not a PSD file");
    return {};
}

}  // namespace kestro::core
