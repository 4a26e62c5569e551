#include "core/ops/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/ops/resample.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace kestro::core {

namespace {

constexpr float kDegToRad = 0.0174532924f;

std::int32_t offset_i32(std::int32_t v, std::int64_t by) { return clamp_to_i32(std::int64_t{v} + by); }

// Four pixels.
typedef std::uint32_t Quad __attribute__((vector_size(16)));

// Writes the w pixels at s to d in reverse order, four at a time.
void reverse_pixels(const std::uint8_t* s, std::uint8_t* d, std::size_t w) {
    std::size_t c = 0;
    for (; c + 4 <= w; c += 4) {
        Quad q;
        std::memcpy(&q, s + c * 4, sizeof q);
        q = __builtin_shufflevector(q, q, 3, 2, 1, 0);
        std::memcpy(d + (w - c - 4) * 4, &q, sizeof q);
    }
    for (; c < w; ++c) std::memcpy(d + (w - 1 - c) * 4, s + c * 4, 4);
}

// Each row reversed pixel by pixel: a left-right mirror, or with
// `half_turn` also put upside down (row r becomes row h - 1 - r).
RgbaImage reverse_columns(const RgbaImage& src, bool half_turn) {
    RgbaImage dst = RgbaImage::create_uninit(src.width, src.height);
    const std::uint32_t h = src.height;
    parallel_rows(0, h, [&](std::size_t y) {
        const auto r = static_cast<std::uint32_t>(y);
        reverse_pixels(src.row(r), dst.row(half_turn ? h - 1 - r : r), src.width);
    });
    return dst;
}

RgbaImage reverse_rows(const RgbaImage& src) {
    RgbaImage dst = RgbaImage::create_uninit(src.width, src.height);
    const std::uint32_t h = src.height;
    parallel_rows(0, h, [&](std::size_t y) {
        const auto r = static_cast<std::uint32_t>(y);
        std::memcpy(dst.row(h - 1 - r), src.row(r), src.stride());
    });
    return dst;
}

// Quarter turn. Destination row i is source column i (clockwise) or
// w - 1 - i, and destination column j source row h - 1 - j or j. The
// destination is walked in square tiles, so that the rows written and the
// source columns read stay in cache, and each tile in blocks of 4 × 4 pixels
// turned in registers; the rows and columns past the last whole block go one
// pixel at a time.
RgbaImage turn_quarter(const RgbaImage& src, bool clockwise) {
    const std::size_t w = src.width;
    const std::size_t h = src.height;
    RgbaImage dst = RgbaImage::create_uninit(h, w);  // h wide, w high
    if (dst.empty()) return dst;
    constexpr std::size_t kTile = 64;
    const std::size_t sstride = w * 4;
    const std::size_t dstride = h * 4;
    const std::uint8_t* sbase = src.data.data();
    std::uint8_t* dbase = dst.data.data();
    // The source pixel of destination (i, j).
    const auto source = [&](std::size_t i, std::size_t j) {
        return sbase + (clockwise ? (h - 1 - j) * sstride + i * 4 : j * sstride + (w - 1 - i) * 4);
    };
    // Source rows that start on 16 bytes are read four pixels at a time,
    // other rows a pixel at a time: there one four-pixel load in four
    // straddles two cache lines, and such loads measured twice as slow as
    // four times the loads.
    const bool whole_quads = sstride % 16 == 0 && reinterpret_cast<std::uintptr_t>(sbase) % 16 == 0;
    const auto quad = [](const std::uint8_t* p) {
        Quad q;
        std::memcpy(&q, p, sizeof q);
        return q;
    };
    const auto pixel = [](const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    // Destination rows i..i+3, columns j..j+3. Clockwise, source rows
    // h-1-j .. h-4-j hold the block's columns left to right, each with the
    // block's rows in order; counter-clockwise, source rows j..j+3 do, with
    // the rows from the bottom up.
    const auto block = [&](std::size_t i, std::size_t j) {
        const std::uint8_t* s0 = clockwise ? source(i, j) : source(i + 3, j);
        const auto rows = static_cast<std::ptrdiff_t>(sstride);
        const std::ptrdiff_t step = clockwise ? -rows : rows;
        Quad out[4];
        if (whole_quads) {
            const Quad r0 = quad(s0), r1 = quad(s0 + step), r2 = quad(s0 + 2 * step), r3 = quad(s0 + 3 * step);
            const Quad t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
            const Quad t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
            const Quad t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
            const Quad t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
            const Quad turned[4] = {
                __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
            for (std::size_t k = 0; k < 4; ++k) out[k] = turned[clockwise ? k : 3 - k];
        } else {
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint8_t* c = s0 + 4 * (clockwise ? k : 3 - k);
                out[k] = Quad{pixel(c), pixel(c + step), pixel(c + 2 * step), pixel(c + 3 * step)};
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t* d = dbase + (i + k) * dstride + j * 4;
#if defined(__SSE2__)
            // Stored past the cache, which a large result far outgrows;
            // such stores need not read the old bytes in first. Rows that
            // do not start on 16 bytes take four pixel-sized stores.
            if (reinterpret_cast<std::uintptr_t>(d) % 16 == 0) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), __builtin_bit_cast(__m128i, out[k]));
            } else {
                for (int e = 0; e < 4; ++e) _mm_stream_si32(reinterpret_cast<int*>(d) + e, static_cast<int>(out[k][e]));
            }
#else
            std::memcpy(d, &out[k], sizeof out[k]);
#endif
        }
    };
    const std::size_t strips = (w + kTile - 1) / kTile;
    parallel_rows(0, strips, [&](std::size_t strip) {
        const std::size_t i0 = strip * kTile;
        const std::size_t i1 = std::min(i0 + kTile, w);
        const std::size_t i4 = i0 + (i1 - i0) / 4 * 4;
        for (std::size_t j0 = 0; j0 < h; j0 += kTile) {
            const std::size_t j1 = std::min(j0 + kTile, h);
            const std::size_t j4 = j0 + (j1 - j0) / 4 * 4;
            for (std::size_t i = i0; i < i4; i += 4) {
                for (std::size_t j = j0; j < j4; j += 4) block(i, j);
            }
            for (std::size_t i = i0; i < i1; ++i) {
                for (std::size_t j = i < i4 ? j4 : j0; j < j1; ++j) {
                    std::memcpy(dbase + i * dstride + j * 4, source(i, j), 4);
                }
            }
        }
#if defined(__SSE2__)
        // Stores past the cache are ordered with nothing else: they must be
        // done before another thread reads the result.
        _mm_sfence();
#endif
    });
    return dst;
}

const RgbaImage& pixels_of(const Layer& layer) {
    static const RgbaImage kNoPixels;
    return layer.image ? *layer.image : kNoPixels;
}

// Builds every layer's new image before touching the document, so an
// allocation failure (thrown) leaves it as it was.
template <class MakeImage>
std::vector<RgbaImage> new_layer_images(const Document& doc, MakeImage&& make) {
    std::vector<RgbaImage> out;
    out.reserve(doc.layers.size());
    for (const Layer& layer : doc.layers) out.push_back(make(pixels_of(layer)));
    return out;
}

// A layer's image after a whole-image change. A text layer stays text and
// is rendered again from its properties at every restyle, so its
// properties take the change and its image is drawn from them; only when
// that render fails does it keep its pixels, changed like any other layer's.
struct ChangedLayer {
    RgbaImage image;
    std::optional<TextProps> text;  // a text layer's changed properties
    bool rendered = false;          // the image was drawn from them
};

template <class ChangeText, class MakeImage>
std::vector<ChangedLayer> changed_layers(const Document& doc, ChangeText&& change_text, MakeImage&& make) {
    std::vector<ChangedLayer> out;
    out.reserve(doc.layers.size());
    for (const Layer& layer : doc.layers) {
        ChangedLayer next;
        if (const TextProps* props = layer.kind.text_props()) {
            next.text = *props;
            change_text(*next.text);
            if (auto image = render_text_layer(*next.text)) {
                next.image = std::move(*image);
                next.rendered = true;
            }
        }
        if (!next.rendered) next.image = make(layer);
        out.push_back(std::move(next));
    }
    return out;
}

// Puts the changed image in: one drawn from text properties is centred on
// where the old image's centre went, (cx, cy); pixels changed in place go at
// (x, y).
void set_changed_layer(Layer& layer, ChangedLayer next, double cx, double cy, std::int32_t x, std::int32_t y) {
    if (next.rendered) {
        x = round_to<std::int32_t>(cx - next.image.width * 0.5);
        y = round_to<std::int32_t>(cy - next.image.height * 0.5);
    }
    layer.x = x;
    layer.y = y;
    if (next.text) layer.kind = LayerKind::text(std::move(*next.text));
    set_layer_image(layer, std::move(next.image));
}

// The part of a layer's row (or column) of n pixels at `pos` that lies on a
// canvas side of `side` pixels, before and after a scaling that puts it at
// `new_pos` with `new_n` pixels on a side of `new_side`.
ResizeSplit canvas_split(std::int32_t pos, std::uint32_t n, std::uint32_t side, std::int32_t new_pos,
                         std::uint32_t new_n, std::uint32_t new_side) {
    auto within = [](std::int64_t from, std::int64_t to, std::uint32_t len) {
        return std::pair{static_cast<std::uint32_t>(std::clamp<std::int64_t>(from, 0, len)),
                         static_cast<std::uint32_t>(std::clamp<std::int64_t>(to, 0, len))};
    };
    const auto [src_lo, src_hi] = within(-std::int64_t{pos}, std::int64_t{side} - pos, n);
    const auto [dst_lo, dst_hi] = within(-std::int64_t{new_pos}, std::int64_t{new_side} - new_pos, new_n);
    return {src_lo, src_hi, dst_lo, dst_hi};
}

double centre_x(const Layer& layer) { return layer.x + layer.width() * 0.5; }
double centre_y(const Layer& layer) { return layer.y + layer.height() * 0.5; }

}  // namespace

Status merge_down(Document& doc, std::size_t index) {
    if (index == 0 || index >= doc.layers.size()) return {};
    const Layer& upper = doc.layers[index];
    const Layer& lower = doc.layers[index - 1];
    const Span64 a = lower.span();
    const Span64 b = upper.span();
    const Span64 u{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom)};
    // Left and top are minima of 32-bit positions; the sides may pass 32
    // bits, which the checked allocation rejects.
    auto merged = RgbaImage::try_create(static_cast<std::uint64_t>(u.right - u.left),
                                        static_cast<std::uint64_t>(u.bottom - u.top));
    if (!merged) return ChainedError("merge down", merged.take_error());
    RgbaImage& img = *merged;
    const PixelRect rect{static_cast<std::int32_t>(u.left), static_cast<std::int32_t>(u.top), img.width, img.height};

    Layer base = lower;
    base.blend = BlendMode::Normal;
    composite_layer(img, rect, base, lower.opacity);
    composite_layer(img, rect, upper, upper.opacity);

    Layer& target = doc.layers[index - 1];
    target.x = rect.x;
    target.y = rect.y;
    target.opacity = 1.0f;
    target.kind = LayerKind::raster();
    set_layer_image(target, std::move(img));
    doc.layers.erase(doc.layers.begin() + static_cast<std::ptrdiff_t>(index));
    doc.active = index - 1;
    doc.selected_group.reset();
    normalize_layers(doc);
    return {};
}

void resize_canvas(Document& doc, std::uint32_t width, std::uint32_t height, float ax, float ay,
                   std::optional<Rgba8> fill) {
    if (width == 0 || height == 0) return;
    const auto dx = round_to<std::int32_t>((static_cast<float>(width) - static_cast<float>(doc.width)) * ax);
    const auto dy = round_to<std::int32_t>((static_cast<float>(height) - static_cast<float>(doc.height)) * ay);
    // Allocated first: if it throws, nothing has moved yet.
    std::optional<RgbaImage> background;
    if (fill) background = RgbaImage::filled(width, height, *fill);

    doc.width = width;
    doc.height = height;
    for (Layer& layer : doc.layers) {
        layer.x = offset_i32(layer.x, dx);
        layer.y = offset_i32(layer.y, dy);
    }
    if (!background) return;
    Layer bg;
    bg.id = doc.take_id();
    bg.name = "Background";
    bg.image = share(std::move(*background));
    doc.layers.insert(doc.layers.begin(), std::move(bg));
    doc.active = doc.active ? *doc.active + 1 : 0;
}

std::pair<std::uint32_t, std::uint32_t> rotated_canvas_size(std::uint32_t width, std::uint32_t height, float degrees,
                                                            bool straighten) {
    if (straighten) return straighten_crop_size(width, height, degrees);
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float acs = std::fabs(std::cos(degrees * kDegToRad));
    const float asn = std::fabs(std::sin(degrees * kDegToRad));
    return {std::max(1u, saturate_cast<std::uint32_t>(std::ceil(acs * W + asn * H - 0.001f))),
            std::max(1u, saturate_cast<std::uint32_t>(std::ceil(asn * W + acs * H - 0.001f)))};
}

void rotate_document(Document& doc, float degrees, bool straighten) {
    // A non-finite angle would turn every layer into a 1 × 1 image.
    if (!std::isfinite(degrees)) return;
    float m = std::fmod(degrees, 360.0f);
    if (m < 0.0f) m += 360.0f;
    if (std::fabs(m) < 0.001f || doc.layers.empty()) return;

    const float W = static_cast<float>(doc.width);
    const float H = static_cast<float>(doc.height);
    const float cx = W * 0.5f;
    const float cy = H * 0.5f;
    const float sn = std::sin(degrees * kDegToRad);
    const float cs = std::cos(degrees * kDegToRad);

    std::vector<RgbaImage> images = new_layer_images(doc, [&](const RgbaImage& img) { return rotate_image(img, degrees); });
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        Layer& layer = doc.layers[i];
        const float dx = static_cast<float>(layer.width()) * 0.5f + static_cast<float>(layer.x) - cx;
        const float dy = static_cast<float>(layer.height()) * 0.5f + static_cast<float>(layer.y) - cy;
        const float ncx = cs * dx - sn * dy + cx;
        const float ncy = sn * dx + cs * dy + cy;
        layer.x = round_to<std::int32_t>(ncx - static_cast<float>(images[i].width) * 0.5f);
        layer.y = round_to<std::int32_t>(ncy - static_cast<float>(images[i].height) * 0.5f);
        layer.kind = LayerKind::raster();
        set_layer_image(layer, std::move(images[i]));
    }

    const auto [nw, nh] = rotated_canvas_size(doc.width, doc.height, degrees, straighten);
    const auto ox = round_to<std::int32_t>((static_cast<float>(nw) - W) * 0.5f);
    const auto oy = round_to<std::int32_t>((static_cast<float>(nh) - H) * 0.5f);
    for (Layer& layer : doc.layers) {
        layer.x = offset_i32(layer.x, ox);
        layer.y = offset_i32(layer.y, oy);
    }
    doc.width = nw;
    doc.height = nh;
}

std::pair<std::uint32_t, std::uint32_t> straighten_crop_size(std::uint32_t width, std::uint32_t height,
                                                             float degrees) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float sn = std::fabs(std::sin(degrees * kDegToRad));
    const float cs = std::fabs(std::cos(degrees * kDegToRad));
    const float s1 = w / (cs * w + sn * h);
    const float s2 = h / (sn * w + cs * h);
    const float s = std::min({s1, s2, 1.0f});
    // Also catches 0 / 0 from an empty side or a non-finite angle.
    if (!(s < 0.9999f)) return {width, height};
    return {std::max(1u, saturate_cast<std::uint32_t>(std::floor(w * s - 2.0f))),
            std::max(1u, saturate_cast<std::uint32_t>(std::floor(h * s - 2.0f)))};
}

void flip_document(Document& doc, bool horizontal) {
    if (doc.layers.empty()) return;
    // Text has no mirrored form: a flipped text is laid out again, readable,
    // in the mirrored place, its turn mirrored.
    std::vector<ChangedLayer> changed = changed_layers(
        doc, [](TextProps& t) { t.rotation = normalised_rotation(360.0f - t.rotation); },
        [&](const Layer& l) { return horizontal ? reverse_columns(pixels_of(l), false) : reverse_rows(pixels_of(l)); });
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        Layer& layer = doc.layers[i];
        double cx = centre_x(layer), cy = centre_y(layer);
        std::int32_t x = layer.x, y = layer.y;
        if (horizontal) {
            cx = doc.width - cx;
            x = clamp_to_i32(std::int64_t{doc.width} - layer.x - layer.width());
        } else {
            cy = doc.height - cy;
            y = clamp_to_i32(std::int64_t{doc.height} - layer.y - layer.height());
        }
        set_changed_layer(layer, std::move(changed[i]), cx, cy, x, y);
    }
}

void rotate_document_180(Document& doc) {
    std::vector<ChangedLayer> changed = changed_layers(
        doc, [](TextProps& t) { t.rotation = normalised_rotation(t.rotation + 180.0f); },
        [](const Layer& l) { return reverse_columns(pixels_of(l), true); });
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        Layer& layer = doc.layers[i];
        const double cx = doc.width - centre_x(layer);
        const double cy = doc.height - centre_y(layer);
        const std::int32_t x = clamp_to_i32(std::int64_t{doc.width} - layer.x - layer.width());
        const std::int32_t y = clamp_to_i32(std::int64_t{doc.height} - layer.y - layer.height());
        if (layer.image || changed[i].rendered) {
            set_changed_layer(layer, std::move(changed[i]), cx, cy, x, y);
        } else {
            layer.x = x;
            layer.y = y;
        }
    }
}

void rotate_document_90(Document& doc, bool clockwise) {
    std::vector<ChangedLayer> changed = changed_layers(
        doc, [&](TextProps& t) { t.rotation = normalised_rotation(t.rotation + (clockwise ? 90.0f : 270.0f)); },
        [&](const Layer& l) { return turn_quarter(pixels_of(l), clockwise); });
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        Layer& layer = doc.layers[i];
        const std::int64_t x = layer.x;
        const std::int64_t y = layer.y;
        if (clockwise) {
            set_changed_layer(layer, std::move(changed[i]), doc.height - centre_y(layer), centre_x(layer),
                              clamp_to_i32(std::int64_t{doc.height} - y - layer.height()), clamp_to_i32(x));
        } else {
            set_changed_layer(layer, std::move(changed[i]), centre_y(layer), doc.width - centre_x(layer),
                              clamp_to_i32(y), clamp_to_i32(std::int64_t{doc.width} - x - layer.width()));
        }
    }
    std::swap(doc.width, doc.height);
}

void resize_document(Document& doc, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || (width == doc.width && height == doc.height)) return;
    // From an empty canvas there is no scale factor; only the size is set.
    if (doc.width == 0 || doc.height == 0) {
        doc.width = width;
        doc.height = height;
        return;
    }
    const double sx = static_cast<double>(width) / doc.width;
    const double sy = static_cast<double>(height) / doc.height;
    std::vector<ChangedLayer> changed = changed_layers(
        doc, [&](TextProps& t) { t = scaled_text_props(t, static_cast<float>(std::max(sx, sy))); },
        [&](const Layer& l) {
            const RgbaImage& img = pixels_of(l);
            const auto w = std::max(1u, round_to<std::uint32_t>(img.width * sx));
            const auto h = std::max(1u, round_to<std::uint32_t>(img.height * sy));
            // The canvas edge is an edge of what is shown: pixels beyond it
            // (a straighten's transparent corners) must not seep into it.
            return resize_rgba_split(img, w, h,
                                     canvas_split(l.x, img.width, doc.width, round_to<std::int32_t>(l.x * sx), w, width),
                                     canvas_split(l.y, img.height, doc.height, round_to<std::int32_t>(l.y * sy), h, height));
        });
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        Layer& layer = doc.layers[i];
        set_changed_layer(layer, std::move(changed[i]), centre_x(layer) * sx, centre_y(layer) * sy,
                          round_to<std::int32_t>(layer.x * sx), round_to<std::int32_t>(layer.y * sy));
    }
    doc.width = width;
    doc.height = height;
}

}  // namespace kestro::core
