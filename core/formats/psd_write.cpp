#include "core/formats/psd_write.hpp"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/formats/atomic_write.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/packbits.hpp"
#include "core/unicode.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

constexpr std::array<std::string_view, kBlendModeCount> kBlendKeys = {
    "norm", "mul ", "scrn", "over", "dark", "lite", "div ", "idiv", "hLit", "sLit", "diff", "smud", "lddg"};

constexpr std::uint32_t kMaxSide = 30000;
constexpr std::size_t kMaxLayers = 32767;
constexpr std::uint64_t kMaxSection = 0xFFFFFFFFull;
// Rows are encoded in chunks of about this many input bytes, each chunk a
// task with its own output buffer.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

ChainedError section_too_large() { return ChainedError("PSD section larger than 4 GB"); }

void put_u8(std::vector<std::uint8_t>& o, std::uint8_t v) { o.push_back(v); }
void put_u16(std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put_u16(o, static_cast<std::uint16_t>(v >> 16));
    put_u16(o, static_cast<std::uint16_t>(v));
}
void put_i32(std::vector<std::uint8_t>& o, std::int32_t v) { put_u32(o, static_cast<std::uint32_t>(v)); }
void put_str(std::vector<std::uint8_t>& o, std::string_view s) { o.insert(o.end(), s.begin(), s.end()); }

// One plane's rows, PackBits-encoded: each row's encoded length and the
// encoded bytes in chunks of consecutive rows.
struct EncodedRows {
    std::vector<std::size_t> lengths;
    std::vector<PixelBuffer> chunks;
    std::size_t bytes = 0;
    bool fits_u16() const {
        return std::all_of(lengths.begin(), lengths.end(), [](std::size_t n) { return n <= 0xFFFF; });
    }
};

// Encodes the four planes (R, G, B, A) of every row of `img`, the colour
// matted on white when `on_white`. Each task splits a band of rows into
// its planes once, so the pixels are read once for all four channels.
std::array<EncodedRows, 4> encode_planes(const RgbaImage& img, bool on_white) {
    std::array<EncodedRows, 4> r;
    const std::size_t w = img.width;
    const std::size_t rows = w == 0 ? 0 : img.height;
    if (rows == 0) return r;
    const std::size_t per_chunk = std::max<std::size_t>(1, kChunkBytes / (w * 4));
    const std::size_t chunk_count = (rows + per_chunk - 1) / per_chunk;
    for (auto& p : r) {
        p.lengths.resize(rows);
        p.chunks.resize(chunk_count);
    }
    parallel_rows(0, chunk_count, [&](std::size_t k) {
        const std::size_t first = k * per_chunk;
        const std::size_t last = std::min(rows, first + per_chunk);
        for (auto& p : r) p.chunks[k].resize((last - first) * packbits_max_size(w));
        PixelBuffer planes(w * 4);
        std::array<std::size_t, 4> pos{};
        for (std::size_t y = first; y < last; ++y) {
            const std::uint8_t* src = img.row(static_cast<std::uint32_t>(y));
            if (on_white) {
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint8_t* p = src + x * 4;
                    const float a = static_cast<float>(p[3]) / 255.0f;
                    planes[x] = over_background(p[0], a, 255.0f);
                    planes[w + x] = over_background(p[1], a, 255.0f);
                    planes[2 * w + x] = over_background(p[2], a, 255.0f);
                    planes[3 * w + x] = p[3];
                }
            } else {
                for (std::size_t x = 0; x < w; ++x) {
                    planes[x] = src[x * 4];
                    planes[w + x] = src[x * 4 + 1];
                    planes[2 * w + x] = src[x * 4 + 2];
                    planes[3 * w + x] = src[x * 4 + 3];
                }
            }
            for (int c = 0; c < 4; ++c) {
                const std::size_t n = packbits_encode_to(planes.data() + c * w, w, r[c].chunks[k].data() + pos[c]);
                r[c].lengths[y] = n;
                pos[c] += n;
            }
        }
        // The unused tails are never touched, so they cost address space only.
        for (int c = 0; c < 4; ++c) r[c].chunks[k].resize(pos[c]);
    });
    for (auto& p : r)
        for (const auto& ch : p.chunks) p.bytes += ch.size();
    return r;
}

// One layer channel's data: the compression code and row table in `head`,
// then the `parts` in order.
struct ChannelData {
    std::vector<std::uint8_t> head;
    std::vector<PixelBuffer> parts;
    std::uint64_t size() const {
        std::uint64_t n = head.size();
        for (const auto& p : parts) n += p.size();
        return n;
    }
};

// Channel data of component `c` from its encoded rows.
ChannelData channel_data(const RgbaImage& img, int c, EncodedRows rows) {
    ChannelData d;
    if (!rows.fits_u16()) {
        // A row table entry holds 16 bits; such a plane goes raw.
        put_u16(d.head, 0);
        PixelBuffer plane(std::size_t{img.width} * img.height);
        parallel_rows(0, img.height, [&](std::size_t y) {
            const std::uint8_t* src = img.row(static_cast<std::uint32_t>(y)) + c;
            std::uint8_t* dst = plane.data() + y * img.width;
            for (std::size_t x = 0; x < img.width; ++x) dst[x] = src[x * 4];
        });
        d.parts.push_back(std::move(plane));
        return d;
    }
    d.head.reserve(2 + rows.lengths.size() * 2);
    put_u16(d.head, 1);
    for (std::size_t n : rows.lengths) put_u16(d.head, static_cast<std::uint16_t>(n));
    d.parts = std::move(rows.chunks);
    return d;
}

// The four channels of a layer in the order of its channel info: -1, 0, 1, 2.
std::array<ChannelData, 4> encode_layer(const RgbaImage* img) {
    std::array<ChannelData, 4> out;
    if (img == nullptr || img->empty()) {
        for (auto& c : out) put_u16(c.head, 1);
        return out;
    }
    std::array<EncodedRows, 4> planes = encode_planes(*img, false);
    constexpr std::array<int, 4> kComponent = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) out[i] = channel_data(*img, kComponent[i], std::move(planes[kComponent[i]]));
    return out;
}

// The merged image's colour is matted on white, as Photoshop stores it and
// every reader un-mattes it; layers keep straight colour.
ChannelData encode_merged(const RgbaImage& img) {
    ChannelData d;
    std::array<EncodedRows, 4> planes = encode_planes(img, true);
    put_u16(d.head, 1);
    // A canvas row is at most 30000 bytes, so every length fits 16 bits.
    for (const auto& p : planes)
        for (std::size_t n : p.lengths) put_u16(d.head, static_cast<std::uint16_t>(n));
    for (auto& p : planes)
        for (auto& ch : p.chunks) d.parts.push_back(std::move(ch));
    return d;
}

// The Pascal name: at most 255 characters, one byte each, anything but
// printable ASCII as "?"; the full name goes into `luni`.
std::vector<std::uint8_t> record_name(const std::u32string& chars) {
    const std::size_t n = std::min<std::size_t>(chars.size(), 255);
    std::vector<std::uint8_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = chars[i];
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'});
    }
    return out;
}

struct LayerOut {
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::array<ChannelData, 4> channels;  // ids -1, 0, 1, 2
    std::vector<std::uint8_t> extra;      // everything after the extra data length
};

// Builds everything of a record but its channel lengths.
Status build_record(const Layer& layer, LayerOut& out) {
    const std::int64_t w = layer.width();
    const std::int64_t h = layer.height();
    out.top = layer.y;
    out.left = layer.x;
    if (w > 0 && h > 0) {
        const std::int64_t bottom = std::int64_t{layer.y} + h;
        const std::int64_t right = std::int64_t{layer.x} + w;
        if (bottom > std::numeric_limits<std::int32_t>::max() || right > std::numeric_limits<std::int32_t>::max())
            return ChainedError("layer bounds overflow");
        out.bottom = static_cast<std::int32_t>(bottom);
        out.right = static_cast<std::int32_t>(right);
    } else {
        // An empty image gets an empty rectangle, so readers that size the
        // row tables by the bounds agree with the data written.
        out.bottom = layer.y;
        out.right = layer.x;
    }

    const std::u32string chars = decode_utf8_lossy(layer.name);
    const std::vector<std::uint16_t> units = encode_utf16(chars);
    const std::uint64_t luni_len = 4 + std::uint64_t{2} * units.size();
    if (luni_len > kMaxSection) return section_too_large();
    const std::vector<std::uint8_t> name = record_name(chars);
    const std::size_t name_padded = (1 + name.size() + 3) / 4 * 4;
    const std::uint64_t extra_len = 8 + name_padded + 12 + luni_len;
    if (extra_len > kMaxSection) return section_too_large();

    auto& e = out.extra;
    e.reserve(static_cast<std::size_t>(extra_len));
    put_u32(e, 0);  // mask data
    put_u32(e, 0);  // blending ranges
    put_u8(e, static_cast<std::uint8_t>(name.size()));
    e.insert(e.end(), name.begin(), name.end());
    e.resize(e.size() + (name_padded - 1 - name.size()), 0);
    put_str(e, "8BIM");
    put_str(e, "luni");
    put_u32(e, static_cast<std::uint32_t>(luni_len));
    put_u32(e, static_cast<std::uint32_t>(units.size()));
    for (std::uint16_t u : units) put_u16(e, u);
    return {};
}

}  // namespace

std::string_view psd_blend_key(BlendMode mode) {
    const auto i = static_cast<std::size_t>(mode);
    return i < kBlendKeys.size() ? kBlendKeys[i] : kBlendKeys[0];
}

std::optional<BlendMode> blend_mode_from_psd_key(std::string_view key) {
    for (std::size_t i = 0; i < kBlendKeys.size(); ++i)
        if (kBlendKeys[i] == key) return static_cast<BlendMode>(i);
    return std::nullopt;
}

Status check_psd_size(std::uint32_t width, std::uint32_t height) {
    if (width <= kMaxSide && height <= kMaxSide) return {};
    return ChainedError("PSD files are limited to " + std::to_string(kMaxSide) + "×" + std::to_string(kMaxSide) +
                        " px (document is " + std::to_string(width) + "×" + std::to_string(height) + ")");
}

namespace {

// What the reader would refuse, the writer refuses before any work. A
// document without layers opens as its merged image.
Status check_psd_reopenable(const Document& folded) {
    std::uint64_t total = 0, largest = 0;
    for (const Layer& l : folded.layers) {
        if (!l.image) continue;
        if (l.image->width > kMaxPsdLayerSide || l.image->height > kMaxPsdLayerSide) {
            return ChainedError("PSD layers are limited to " + std::to_string(kMaxPsdLayerSide) + " px a side (layer is " +
                                std::to_string(l.image->width) + "×" + std::to_string(l.image->height) + ")");
        }
        total += l.image->data.size();
        largest = std::max<std::uint64_t>(largest, l.image->data.size());
    }
    if (folded.layers.empty()) total = largest = std::uint64_t{folded.width} * folded.height * 4;
    return check_reopenable(total, largest, "PSD");
}

}  // namespace

Result<PixelBuffer> build_psd(const Document& doc) {
    if (doc.width == 0 || doc.height == 0) return ChainedError("cannot save an empty canvas as PSD");
    if (auto st = check_psd_size(doc.width, doc.height); !st) return st.take_error();

    Document folded;
    folded.width = doc.width;
    folded.height = doc.height;
    folded.layers = doc.layers;  // images shared
    for (Layer& l : folded.layers) {
        if (l.group) {
            if (const Group* g = doc.find_group(*l.group)) {
                l.visible = l.visible && g->visible;
                l.opacity = l.opacity * std::clamp(g->opacity, 0.0f, 1.0f);
            }
        }
        l.group.reset();
    }
    const std::size_t count = folded.layers.size();
    if (count > kMaxLayers) return ChainedError("too many layers for PSD (" + std::to_string(count) + ")");
    if (Status st = check_psd_reopenable(folded); !st) return st.take_error();

    std::vector<LayerOut> outs(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (Status s = build_record(folded.layers[i], outs[i]); !s) return s.take_error();
    }

    // The layers' channels and the merged image are independent work.
    Result<RgbaImage> composite = ChainedError("composite not computed");
    ChannelData merged;
    try {
        tbb::parallel_invoke(
            [&] {
                parallel_rows(0, count,
                              [&](std::size_t i) { outs[i].channels = encode_layer(folded.layers[i].image.get()); });
            },
            [&] {
                composite = try_composite_document(folded, PixelRect{0, 0, doc.width, doc.height});
                if (composite) merged = encode_merged(*composite);
            });
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory");
    }
    if (!composite) return composite.take_error();

    // Layer info length: count, records, channel data, padding.
    std::uint64_t info = 0;
    if (count > 0) {
        info = 2;
        for (const LayerOut& o : outs) {
            info += 16 + 2 + 4 * 6 + 4 + 4 + 4 + 4 + o.extra.size();
            for (const ChannelData& c : o.channels) {
                if (c.size() > kMaxSection) return section_too_large();
                info += c.size();
            }
        }
        info = (info + 3) / 4 * 4;
    }
    if (info + 8 > kMaxSection) return section_too_large();

    // Everything before the channel data is small and written in order; the
    // channel data and the merged image are copied in parallel into place.
    std::vector<std::uint8_t> head;
    head.reserve(26 + 16 + count * 128);
    put_str(head, "8BPS");
    put_u16(head, 1);
    head.resize(head.size() + 6, 0);
    put_u16(head, 4);
    put_u32(head, doc.height);
    put_u32(head, doc.width);
    put_u16(head, 8);
    put_u16(head, 3);
    put_u32(head, 0);  // colour mode data
    put_u32(head, 0);  // image resources
    put_u32(head, static_cast<std::uint32_t>(info + 8));
    put_u32(head, static_cast<std::uint32_t>(info));
    const std::size_t info_start = head.size();
    if (count > 0) {
        put_u16(head, static_cast<std::uint16_t>(-static_cast<std::int32_t>(count)));
        for (std::size_t i = 0; i < count; ++i) {
            const Layer& l = folded.layers[i];
            const LayerOut& o = outs[i];
            put_i32(head, o.top);
            put_i32(head, o.left);
            put_i32(head, o.bottom);
            put_i32(head, o.right);
            put_u16(head, 4);
            constexpr std::array<std::int16_t, 4> kIds = {-1, 0, 1, 2};
            for (int c = 0; c < 4; ++c) {
                put_u16(head, static_cast<std::uint16_t>(kIds[c]));
                put_u32(head, static_cast<std::uint32_t>(o.channels[c].size()));
            }
            put_str(head, "8BIM");
            put_str(head, psd_blend_key(l.blend));
            put_u8(head, round_to<std::uint8_t>(std::clamp(l.opacity, 0.0f, 1.0f) * 255.0f));
            put_u8(head, 0);
            put_u8(head, l.visible ? 0 : 2);
            put_u8(head, 0);
            put_u32(head, static_cast<std::uint32_t>(o.extra.size()));
            head.insert(head.end(), o.extra.begin(), o.extra.end());
        }
    }

    struct Piece {
        const std::uint8_t* data;
        std::size_t size;
        std::size_t at;
    };
    std::vector<Piece> pieces;
    std::size_t pos = head.size();
    auto place = [&](const std::uint8_t* data, std::size_t size) {
        pieces.push_back({data, size, pos});
        pos += size;
    };
    auto place_channel = [&](const ChannelData& c) {
        place(c.head.data(), c.head.size());
        for (const auto& p : c.parts) place(p.data(), p.size());
    };
    for (const LayerOut& o : outs)
        for (const ChannelData& c : o.channels) place_channel(c);
    const std::size_t info_end = info_start + static_cast<std::size_t>(info);
    const std::size_t padding = info_end - pos;  // the layer info's zero padding
    const std::uint8_t zeros[8] = {};
    place(zeros, padding + 4);  // and the empty global mask info
    place_channel(merged);

    PixelBuffer out;
    try {
        out.resize(pos);
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory");
    } catch (const std::length_error&) {
        return ChainedError("out of memory");
    }
    std::memcpy(out.data(), head.data(), head.size());
    parallel_rows(0, pieces.size(), [&](std::size_t i) {
        if (pieces[i].size != 0) std::memcpy(out.data() + pieces[i].at, pieces[i].data, pieces[i].size);
    });
    return out;
}

Status save_psd(const Document& doc, const std::filesystem::path& path) {
    auto bytes = build_psd(doc);
    if (!bytes) return bytes.take_error();
    return write_file_atomic(path, *bytes);
}

}  // namespace kestro::core
