#include "app/canvas/gl_tiles.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/platform/frame_stats.hpp"
#include "core/log.hpp"
#include "core/vector.hpp"

namespace kestro {

namespace {

// Rows converted and uploaded per call, so the scratch stays small.
constexpr std::uint32_t kBandRows = 256;

// Above OpenGL 1.1 the entry points come from the context.
struct GlExtras {
    PFNGLTEXSTORAGE2DPROC tex_storage_2d = nullptr;
    GlExtras() {
        tex_storage_2d = reinterpret_cast<PFNGLTEXSTORAGE2DPROC>(SDL_GL_GetProcAddress("glTexStorage2D"));
    }
};
const GlExtras& gl() {
    static const GlExtras extras;
    return extras;
}

// Rows compared together when only the changed pixels go up.
constexpr std::uint32_t kStripRows = 32;
// Pixels compared at once while looking for the first or last difference.
constexpr std::uint32_t kCompareRun = 64;

// A rectangle in a tile's own pixels.
struct Region {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Window thread only: two bands, one premultiplied while the other goes up;
// kept to avoid an allocation per upload.
std::uint8_t* scratch(int which, std::size_t bytes) {
    static std::vector<std::uint8_t, core::DefaultInitAllocator<std::uint8_t>> buffers[2];
    auto& buffer = buffers[which];
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

// `rows` rows of the region from its row `row0`, premultiplied and packed.
void premultiply_rows(const core::RgbaImage& image, const TileRect& tile, const Region& region, std::uint32_t row0,
                      std::uint32_t rows, std::uint8_t* out) {
    const std::size_t out_stride = std::size_t{region.width} * 4;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 8), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint8_t* src =
                image.row(tile.y + region.y + row0 + y) + (std::size_t{tile.x} + region.x) * 4;
            std::uint8_t* dst = out + std::size_t{y} * out_stride;
            for (std::uint32_t x = 0; x < region.width; ++x, src += 4, dst += 4) {
                const std::uint8_t a = src[3];
                dst[0] = core::premultiply_channel(src[0], a);
                dst[1] = core::premultiply_channel(src[1], a);
                dst[2] = core::premultiply_channel(src[2], a);
                dst[3] = a;
            }
        }
    });
}

void sub_image(int level, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               const std::uint8_t* pixels) {
    glTexSubImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                    static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    count_texture_upload(std::uint64_t{w} * h * 4);
}

// Level 0 of the bound texture over the region. Opaque pixels are their
// own premultiplied form and go up straight from the image; others are
// premultiplied band by band, the next band converted by the workers while
// this thread hands the current one to the renderer.
void send_region(const core::RgbaImage& image, const TileRect& tile, const Region& region, bool opaque) {
    if (region.width == 0 || region.height == 0) return;
    if (opaque) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.width));
        sub_image(0, region.x, region.y, region.width, region.height,
                  image.pixel(tile.x + region.x, tile.y + region.y));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    const std::uint32_t band = std::min(kBandRows, region.height);
    const std::size_t bytes = std::size_t{region.width} * band * 4;
    std::uint8_t* buffers[2] = {scratch(0, bytes), scratch(1, bytes)};
    premultiply_rows(image, tile, region, 0, band, buffers[0]);
    int current = 0;
    for (std::uint32_t y = 0; y < region.height; y += band) {
        const std::uint32_t rows = std::min(band, region.height - y);
        const std::uint32_t next = y + rows;
        tbb::task_group converting;
        if (next < region.height) {
            converting.run([&, next, current] {
                premultiply_rows(image, tile, region, next, std::min(band, region.height - next), buffers[1 - current]);
            });
        }
        sub_image(0, region.x, region.y + y, region.width, rows, buffers[current]);
        converting.wait();
        current = 1 - current;
    }
}

// The first pixel in [0, n) where the rows differ, n when none does.
std::uint32_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    std::uint32_t x = 0;
    while (x + kCompareRun <= n && std::memcmp(a + std::size_t{x} * 4, b + std::size_t{x} * 4, kCompareRun * 4) == 0) {
        x += kCompareRun;
    }
    while (x < n && std::memcmp(a + std::size_t{x} * 4, b + std::size_t{x} * 4, 4) == 0) ++x;
    return x;
}

// One past the last pixel in [from, n) where the rows differ, `from` when none does.
std::uint32_t last_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from, std::uint32_t n) {
    std::uint32_t x = n;
    while (x >= from + kCompareRun &&
           std::memcmp(a + std::size_t{x - kCompareRun} * 4, b + std::size_t{x - kCompareRun} * 4, kCompareRun * 4) ==
               0) {
        x -= kCompareRun;
    }
    while (x > from && std::memcmp(a + std::size_t{x - 1} * 4, b + std::size_t{x - 1} * 4, 4) == 0) --x;
    return x;
}

// The columns [first, last) of the tile where rows [y0, y0 + rows) of the
// two images differ; first == last when they are equal.
std::pair<std::uint32_t, std::uint32_t> changed_columns(const core::RgbaImage& before, const core::RgbaImage& after,
                                                        const TileRect& tile, std::uint32_t y0, std::uint32_t rows) {
    std::uint32_t first = tile.width, last = 0;
    const std::size_t bytes = std::size_t{tile.width} * 4;
    for (std::uint32_t y = y0; y < y0 + rows; ++y) {
        const std::uint8_t* a = before.row(tile.y + y) + std::size_t{tile.x} * 4;
        const std::uint8_t* b = after.row(tile.y + y) + std::size_t{tile.x} * 4;
        if (std::memcmp(a, b, bytes) == 0) continue;
        const std::uint32_t left = first_difference(a, b, first);
        first = std::min(first, left);
        last = std::max(last, last_difference(a, b, std::max(last, left), tile.width));
    }
    if (first >= last) return {0, 0};
    return {first, last};
}

int mip_levels(std::uint32_t w, std::uint32_t h) {
    int levels = 1;
    for (std::uint32_t side = std::max(w, h); side > 1; side >>= 1) ++levels;
    return levels;
}

// One level down: each pixel the rounded mean of up to 2 × 2 source pixels
// (the last row or column repeated where a side is odd). Source rows are
// `src_stride` bytes apart, so an opaque tile's level 1 comes straight
// from the image: its pixels are their own premultiplied form.
void halve(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
           std::uint32_t dw, std::uint32_t dh) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dh, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint32_t y0 = std::min(2 * y, sh - 1);
            const std::uint32_t y1 = std::min(2 * y + 1, sh - 1);
            const std::uint8_t* a = src + std::size_t{y0} * src_stride;
            const std::uint8_t* b = src + std::size_t{y1} * src_stride;
            std::uint8_t* out = dst + std::size_t{y} * dw * 4;
            std::uint32_t x = 0;
#if defined(__SSE2__)
            // Two pixels out of four columns of both rows, in 16-bit lanes.
            const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
            for (; x + 2 <= dw && 2 * x + 3 < sw; x += 2) {
                const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + std::size_t{x} * 8));
                const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + std::size_t{x} * 8));
                const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
                const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
                const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)),
                                                        _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
                const __m128i mean = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4), _mm_packus_epi16(mean, zero));
            }
#endif
            for (; x < dw; ++x) {
                const std::size_t x0 = std::size_t{std::min(2 * x, sw - 1)} * 4;
                const std::size_t x1 = std::size_t{std::min(2 * x + 1, sw - 1)} * 4;
                for (int c = 0; c < 4; ++c) {
                    const unsigned sum = unsigned{a[x0 + c]} + a[x1 + c] + b[x0 + c] + b[x1 + c];
                    out[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
        }
    });
}

// Level 1 of a tile with transparency: 2 × 2 boxes of the image's pixels,
// premultiplied.
void fill_level_one(const core::RgbaImage& image, const TileRect& tile, std::uint8_t* dst, std::uint32_t w,
                    std::uint32_t h) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint32_t y0 = tile.y + std::min(2 * y, tile.height - 1);
            const std::uint32_t y1 = tile.y + std::min(2 * y + 1, tile.height - 1);
            std::uint8_t* out = dst + std::size_t{y} * w * 4;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t x0 = tile.x + std::min(2 * x, tile.width - 1);
                const std::uint32_t x1 = tile.x + std::min(2 * x + 1, tile.width - 1);
                const std::uint8_t* p[4] = {image.pixel(x0, y0), image.pixel(x1, y0), image.pixel(x0, y1),
                                            image.pixel(x1, y1)};
                unsigned sum[4] = {0, 0, 0, 0};
                for (const std::uint8_t* q : p) {
                    for (int c = 0; c < 3; ++c) sum[c] += core::premultiply_channel(q[c], q[3]);
                    sum[3] += q[3];
                }
                for (int c = 0; c < 4; ++c) out[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>((sum[c] + 2) / 4);
            }
        }
    });
}

// The tile's levels from 1 on, each a 2 × 2 box of the one above over
// premultiplied pixels; those from `base` on go into the bound texture, one
// level up for each level it starts below the tile's own. False when there
// is no memory for them (reported) or no storage for levels.
bool send_levels(const core::RgbaImage& image, const TileRect& tile, bool opaque, std::uint32_t base) {
    const int levels = mip_levels(tile.width, tile.height);
    // Without immutable storage the texture holds one level only.
    if (gl().tex_storage_2d == nullptr) return false;
    std::uint32_t w = std::max(1u, tile.width / 2), h = std::max(1u, tile.height / 2);
    // Left uninitialised: the workers fill (and first touch) every byte.
    std::vector<std::uint8_t, core::DefaultInitAllocator<std::uint8_t>> a, b;
    try {
        a.resize(std::size_t{w} * h * 4);
        b.resize(std::size_t{std::max(1u, w / 2)} * std::max(1u, h / 2) * 4);
    } catch (const std::bad_alloc&) {
        core::logger("kestro::app")->warn("no memory for the mipmaps of a {}x{} tile", tile.width, tile.height);
        return false;
    }
    if (opaque) {
        halve(image.pixel(tile.x, tile.y), image.stride(), tile.width, tile.height, a.data(), w, h);
    } else {
        fill_level_one(image, tile, a.data(), w, h);
    }
    if (base <= 1) sub_image(static_cast<int>(1 - base), 0, 0, w, h, a.data());
    auto* src = &a;
    auto* dst = &b;
    for (int level = 2; level < levels; ++level) {
        const std::uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
        halve(src->data(), std::size_t{w} * 4, w, h, dst->data(), nw, nh);
        if (static_cast<std::uint32_t>(level) >= base) {
            sub_image(level - static_cast<int>(base), 0, 0, nw, nh, dst->data());
        }
        std::swap(src, dst);
        w = nw;
        h = nh;
    }
    return true;
}

}  // namespace

std::uint32_t gl_max_texture_size() {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return limit > 0 ? static_cast<std::uint32_t>(limit) : 0;
}

std::uint64_t make_tile_storage(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || SDL_GL_GetCurrentContext() == nullptr) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLsizei w = static_cast<GLsizei>(width);
    const GLsizei h = static_cast<GLsizei>(height);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (gl().tex_storage_2d != nullptr) {
        gl().tex_storage_2d(GL_TEXTURE_2D, mip_levels(width, height), GL_RGBA8, w, h);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        core::logger("kestro::app")->warn("texture {}x{} refused by the renderer", width, height);
        return 0;
    }
    return tex;
}

namespace {

// The sampling of a new tile texture, bound for its first pixels.
void start_new_tile(std::uint64_t texture, bool nearest) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace

void fill_tile_rows(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool nearest,
                    bool opaque, std::uint32_t y0, std::uint32_t rows) {
    start_new_tile(texture, nearest);
    if (y0 == 0) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    send_region(image, tile, Region{0, y0, tile.width, std::min(rows, tile.height - std::min(y0, tile.height))},
                opaque);
}

bool fill_new_tile(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool nearest,
                   bool opaque, std::uint32_t base) {
    if (base == 0) {
        fill_tile_rows(texture, image, tile, nearest, opaque, 0, tile.height);
        return true;
    }
    start_new_tile(texture, nearest);
    if (!send_levels(image, tile, opaque, base)) return false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mip_levels(tile.width >> base, tile.height >> base) - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    return true;
}

std::uint64_t upload_tile(const core::RgbaImage& image, const TileRect& tile, bool nearest, bool opaque,
                          std::uint32_t base) {
    const std::uint64_t tex = make_tile_storage(tile.width >> base, tile.height >> base);
    if (tex != 0 && !fill_new_tile(tex, image, tile, nearest, opaque, base)) {
        const GLuint name = static_cast<GLuint>(tex);
        glDeleteTextures(1, &name);
        return 0;
    }
    return tex;
}

void refill_tile(std::uint64_t texture, const core::RgbaImage* before, const core::RgbaImage& after,
                 const TileRect& tile, bool opaque) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The smaller levels hold the old pixels: sample level 0 only.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (before == nullptr) {
        send_region(after, tile, Region{0, 0, tile.width, tile.height}, opaque);
        return;
    }
    const std::uint32_t strips = (tile.height + kStripRows - 1) / kStripRows;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> columns(strips);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, strips), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t s = r.begin(); s < r.end(); ++s) {
            const std::uint32_t y0 = s * kStripRows;
            columns[s] = changed_columns(*before, after, tile, y0, std::min(kStripRows, tile.height - y0));
        }
    });
    // Neighbouring changed strips go up as one rectangle of their joint columns.
    for (std::uint32_t s = 0; s < strips;) {
        if (columns[s].first == columns[s].second) {
            ++s;
            continue;
        }
        Region region{columns[s].first, s * kStripRows, 0, 0};
        std::uint32_t last = columns[s].second;
        std::uint32_t end = s + 1;
        for (; end < strips && columns[end].first != columns[end].second; ++end) {
            region.x = std::min(region.x, columns[end].first);
            last = std::max(last, columns[end].second);
        }
        region.width = last - region.x;
        region.height = std::min(end * kStripRows, tile.height) - region.y;
        send_region(after, tile, region, opaque);
        s = end;
    }
}

void set_tile_filter(std::uint64_t texture, bool nearest) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
}

void fill_tile_mipmaps(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool opaque) {
    if (mip_levels(tile.width, tile.height) <= 1) return;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (!send_levels(image, tile, opaque, 0)) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mip_levels(tile.width, tile.height) - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

bool tile_levels_available() {
    // The entry points are looked up once, so never before a context exists.
    return SDL_GL_GetCurrentContext() != nullptr && gl().tex_storage_2d != nullptr;
}

namespace {

// A side × side texture of premultiplied pixels, sampled nearest.
std::uint64_t upload_nearest(const std::uint8_t* pixels, GLsizei side, GLint wrap) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    count_texture_upload(std::uint64_t(side) * side * 4);
    return tex;
}

}  // namespace

std::uint64_t upload_checker(core::Rgba8 a, core::Rgba8 b) {
    std::uint8_t pixels[16 * 16 * 4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const core::Rgba8& c = ((x < 8) == (y < 8)) ? a : b;
            std::copy(c.begin(), c.end(), pixels + (y * 16 + x) * 4);
        }
    }
    return upload_nearest(pixels, 16, GL_REPEAT);
}

std::uint64_t upload_texel(core::Rgba8 c) { return upload_nearest(c.data(), 1, GL_CLAMP_TO_EDGE); }

std::uint64_t texture_bytes_uploaded() { return texture_bytes_uploaded_total(); }

}  // namespace kestro
