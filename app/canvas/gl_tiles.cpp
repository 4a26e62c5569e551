#include "app/canvas/gl_tiles.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// Window thread only; kept to avoid an allocation per upload.
std::vector<std::uint8_t>& scratch(std::size_t bytes) {
    static std::vector<std::uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer;
}

void premultiply_rows(const core::RgbaImage& image, const TileRect& tile, std::uint32_t row0, std::uint32_t rows,
                      std::uint8_t* out) {
    const std::size_t out_stride = std::size_t{tile.width} * 4;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint8_t* src = image.row(tile.y + row0 + y) + std::size_t{tile.x} * 4;
            std::uint8_t* dst = out + std::size_t{y} * out_stride;
            for (std::uint32_t x = 0; x < tile.width; ++x, src += 4, dst += 4) {
                const std::uint8_t a = src[3];
                dst[0] = core::premultiply_channel(src[0], a);
                dst[1] = core::premultiply_channel(src[1], a);
                dst[2] = core::premultiply_channel(src[2], a);
                dst[3] = a;
            }
        }
    });
}

int mip_levels(std::uint32_t w, std::uint32_t h) {
    int levels = 1;
    for (std::uint32_t side = std::max(w, h); side > 1; side >>= 1) ++levels;
    return levels;
}

void sub_image(int level, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* pixels) {
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    count_texture_upload(std::uint64_t{w} * h * 4);
}

// One level down: each pixel the rounded mean of up to 2 × 2 source pixels.
void halve(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
           std::uint32_t dh) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dh, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint32_t y0 = std::min(2 * y, sh - 1);
            const std::uint32_t y1 = std::min(2 * y + 1, sh - 1);
            const std::uint8_t* a = src + std::size_t{y0} * sw * 4;
            const std::uint8_t* b = src + std::size_t{y1} * sw * 4;
            std::uint8_t* out = dst + std::size_t{y} * dw * 4;
            for (std::uint32_t x = 0; x < dw; ++x) {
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

}  // namespace

std::uint32_t gl_max_texture_size() {
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return limit > 0 ? static_cast<std::uint32_t>(limit) : 0;
}

std::uint64_t upload_tile(const core::RgbaImage& image, const TileRect& tile, bool nearest) {
    if (tile.width == 0 || tile.height == 0) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLsizei w = static_cast<GLsizei>(tile.width);
    const GLsizei h = static_cast<GLsizei>(tile.height);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (gl().tex_storage_2d != nullptr) {
        gl().tex_storage_2d(GL_TEXTURE_2D, mip_levels(tile.width, tile.height), GL_RGBA8, w, h);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        core::logger("kestro::app")->warn("texture {}x{} refused by the renderer", tile.width, tile.height);
        return 0;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const std::uint32_t band = std::min(kBandRows, tile.height);
    std::uint8_t* buffer = scratch(std::size_t{tile.width} * band * 4).data();
    for (std::uint32_t y = 0; y < tile.height; y += band) {
        const std::uint32_t rows = std::min(band, tile.height - y);
        premultiply_rows(image, tile, y, rows, buffer);
        sub_image(0, y, tile.width, rows, buffer);
    }
    return tex;
}

void set_tile_filter(std::uint64_t texture, bool nearest) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
}

void fill_tile_mipmaps(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile) {
    const int levels = mip_levels(tile.width, tile.height);
    // Without immutable storage the texture holds level 0 only.
    if (levels <= 1 || gl().tex_storage_2d == nullptr) return;
    std::uint32_t w = std::max(1u, tile.width / 2), h = std::max(1u, tile.height / 2);
    std::vector<std::uint8_t> a, b;
    try {
        a.resize(std::size_t{w} * h * 4);
        b.resize(std::size_t{std::max(1u, w / 2)} * std::max(1u, h / 2) * 4);
    } catch (const std::bad_alloc&) {
        core::logger("kestro::app")->warn("no memory for the mipmaps of a {}x{} tile", tile.width, tile.height);
        return;
    }
    // Level 1 straight from the image, premultiplying its 2 × 2 boxes.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            const std::uint32_t y0 = tile.y + std::min(2 * y, tile.height - 1);
            const std::uint32_t y1 = tile.y + std::min(2 * y + 1, tile.height - 1);
            std::uint8_t* out = a.data() + std::size_t{y} * w * 4;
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
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    sub_image(1, 0, w, h, a.data());
    std::vector<std::uint8_t>* src = &a;
    std::vector<std::uint8_t>* dst = &b;
    for (int level = 2; level < levels; ++level) {
        const std::uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
        halve(src->data(), w, h, dst->data(), nw, nh);
        sub_image(level, 0, nw, nh, dst->data());
        std::swap(src, dst);
        w = nw;
        h = nh;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

std::uint64_t upload_checker(core::Rgba8 a, core::Rgba8 b) {
    std::uint8_t pixels[16 * 16 * 4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const core::Rgba8& c = ((x < 8) == (y < 8)) ? a : b;
            std::copy(c.begin(), c.end(), pixels + (y * 16 + x) * 4);
        }
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    count_texture_upload(sizeof pixels);
    return tex;
}

std::uint64_t texture_bytes_uploaded() { return texture_bytes_uploaded_total(); }

}  // namespace kestro
