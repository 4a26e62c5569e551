// Needs an X display (run under Xvfb by CTest) for an OpenGL context.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/tile_painter.hpp"
#include "app/commands/file.hpp"
#include "core/formats/export.hpp"

namespace kestro {
namespace {

class DesktopTextureTiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("tiles", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gl_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(gl_, nullptr) << SDL_GetError();
        // Small tiles, so an image spans several and a last narrow column.
        setenv("KESTRO_MAX_TEX", "256", 1);
    }
    void TearDown() override {
        unsetenv("KESTRO_MAX_TEX");
        if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
};

// The whole of a 300 × 200 image in view.
constexpr CanvasRect kWhole{0, 0, 300, 200};

// Every pixel different, alpha included, so a wrong offset shows.
core::RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = core::RgbaImage::filled(w, h, {0, 0, 0, 0});
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 5 + x / 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = static_cast<std::uint8_t>(255 - (x + 2 * y) % 256);
        }
    }
    return img;
}

std::vector<std::uint8_t> texels(std::uint64_t texture, std::uint32_t w, std::uint32_t h, int level = 0) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// The layer's textures against the image, premultiplied, tile by tile.
void expect_tiles_show(const LayerTextures& entry, const core::RgbaImage& image) {
    std::uint64_t covered = 0;
    for (const TextureTile& t : entry.tiles) {
        const std::vector<std::uint8_t> got = texels(t.texture, t.width, t.height);
        int wrong = 0;
        for (std::uint32_t y = 0; y < t.height; ++y) {
            for (std::uint32_t x = 0; x < t.width; ++x) {
                const std::uint8_t* s = image.pixel(static_cast<std::uint32_t>(t.x) + x, static_cast<std::uint32_t>(t.y) + y);
                const std::uint8_t* g = got.data() + (std::size_t{y} * t.width + x) * 4;
                for (int c = 0; c < 3; ++c) wrong += g[c] != core::premultiply_channel(s[c], s[3]);
                wrong += g[3] != s[3];
            }
        }
        EXPECT_EQ(wrong, 0) << "tile at " << t.x << "," << t.y;
        covered += std::uint64_t{t.width} * t.height;
    }
    EXPECT_EQ(covered, std::uint64_t{image.width} * image.height);
}

TEST_F(DesktopTextureTiles, CarriedTilesMatchAFullUploadAndSendOnlyTheChange) {
    App app;
    const core::RgbaImage before = pattern(300, 200);
    LayerTextures& first = layer_tiles(app.caches, 7, before, false);
    ASSERT_EQ(first.tiles.size(), 2u);
    const std::vector<std::uint64_t> textures{first.tiles[0].texture, first.tiles[1].texture};

    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;  // pixels given new values
        bool same_storage;  // the tiles keep their textures
    };
    const std::vector<Case> cases{
        {"one pixel in each tile, one on a strip border", 300, 200, {{3, 4}, {299, 199}, {100, 31}, {101, 32}}, true},
        {"nothing changed", 300, 200, {}, true},
        {"a block across the tile border", 300, 200, {{250, 60}, {262, 90}, {255, 75}}, true},
    };
    const core::RgbaImage* last = &before;
    std::vector<core::RgbaImage> kept;
    kept.reserve(cases.size() + 1);
    for (const Case& c : cases) {
        core::RgbaImage after = *last;
        for (auto [x, y] : c.changed) {
            std::uint8_t* p = after.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(p[0] + 91);
            p[3] = static_cast<std::uint8_t>(p[3] ^ 0x55);
        }
        kept.push_back(std::move(after));
        const core::RgbaImage& now = kept.back();
        const std::uint64_t sent = texture_bytes_uploaded();
        carry_layer_tiles(app.caches, 7, *last, now);
        const std::uint64_t bytes = texture_bytes_uploaded() - sent;
        const LayerTextures& entry = app.caches.textures.layers.at(7);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry.serial, now.serial());
        ASSERT_EQ(entry.tiles.size(), 2u);
        EXPECT_EQ(entry.tiles[0].texture, textures[0]);
        EXPECT_EQ(entry.tiles[1].texture, textures[1]);
        EXPECT_TRUE(app.caches.released_textures.empty());
        expect_tiles_show(entry, now);
        // A few strips at most, never the whole image again.
        EXPECT_LT(bytes, std::uint64_t{300} * 200 * 4 / 4);
        if (c.changed.empty()) {
            EXPECT_EQ(bytes, 0u);
        }
        // A fresh upload of the same image gives the same texels.
        const LayerTextures& fresh = layer_tiles(app.caches, 8, now, false);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(texels(fresh.tiles[i].texture, fresh.tiles[i].width, fresh.tiles[i].height),
                      texels(entry.tiles[i].texture, entry.tiles[i].width, entry.tiles[i].height));
        }
        last = &now;
    }

    // Wider: the full first tile keeps its texture and its equal rows; the
    // narrow last column gets a new texture when next drawn and the old one
    // is released.
    core::RgbaImage wider = pattern(310, 200);
    for (std::uint32_t y = 0; y < 200; ++y) {
        std::copy(last->row(y), last->row(y) + 256 * 4, wider.row(y));
    }
    carry_layer_tiles(app.caches, 7, *last, wider);
    const LayerTextures& entry = app.caches.textures.layers.at(7);
    ASSERT_EQ(entry.tiles.size(), 2u);
    EXPECT_EQ(entry.tiles[0].texture, textures[0]);
    EXPECT_EQ(entry.tiles[1].texture, 0u);
    EXPECT_EQ(app.caches.released_textures, (std::vector<std::uint64_t>{textures[1]}));
    expect_tiles_show(layer_tiles(app.caches, 7, wider, false), wider);
    EXPECT_EQ(entry.tiles[0].texture, textures[0]);
    EXPECT_NE(entry.tiles[1].texture, 0u);

    // An entry made from another image is left alone.
    const core::RgbaImage other = pattern(300, 200);
    carry_layer_tiles(app.caches, 7, other, before);
    EXPECT_EQ(app.caches.textures.layers.at(7).serial, wider.serial());
}

// Tiles go up only when drawn; an opaque tile goes up from the image's own
// rows and shows the same texels as a converted one.
TEST_F(DesktopTextureTiles, TilesUploadWhenFirstDrawnAndOpaqueOnesGoUpAsTheyAre) {
    App app;
    core::RgbaImage image = pattern(300, 200);
    for (std::uint32_t y = 0; y < 200; ++y) {
        for (std::uint32_t x = 0; x < 300; ++x) image.pixel(x, y)[3] = x < 256 ? 255 : 0;
    }
    const std::uint64_t sent = texture_bytes_uploaded();
    LayerTextures& entry = layer_tile_grid(app.caches, 4, image, false);
    ASSERT_EQ(entry.tiles.size(), 2u);
    EXPECT_EQ(entry.tiles[0].texture, 0u);
    EXPECT_EQ(texture_bytes_uploaded(), sent);
    EXPECT_EQ(tile_alpha(entry.tiles[0], image), TileAlpha::Opaque);
    EXPECT_EQ(tile_alpha(entry.tiles[1], image), TileAlpha::Clear);
    EXPECT_NE(tile_texture(app.caches, entry, entry.tiles[0], image), 0u);
    EXPECT_EQ(texture_bytes_uploaded() - sent, std::uint64_t{256} * 200 * 4);
    EXPECT_EQ(entry.tiles[1].texture, 0u);
    expect_tiles_show(layer_tiles(app.caches, 4, image, false), image);
}

// Each smaller level, written plainly: the rounded mean of 2 × 2 pixels of
// the level above, the last row or column repeated on an odd side; level 0
// is the tile premultiplied.
std::vector<std::vector<std::uint8_t>> reference_levels(const core::RgbaImage& image, const TextureTile& t) {
    std::vector<std::vector<std::uint8_t>> levels(1);
    for (std::uint32_t y = 0; y < t.height; ++y)
        for (std::uint32_t x = 0; x < t.width; ++x) {
            const std::uint8_t* s = image.pixel(static_cast<std::uint32_t>(t.x) + x, static_cast<std::uint32_t>(t.y) + y);
            for (int c = 0; c < 3; ++c) levels[0].push_back(core::premultiply_channel(s[c], s[3]));
            levels[0].push_back(s[3]);
        }
    for (std::uint32_t w = t.width, h = t.height; w > 1 || h > 1;) {
        const std::uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
        const std::vector<std::uint8_t>& up = levels.back();
        std::vector<std::uint8_t> next;
        for (std::uint32_t y = 0; y < nh; ++y)
            for (std::uint32_t x = 0; x < nw; ++x)
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (std::uint32_t dy : {0u, 1u})
                        for (std::uint32_t dx : {0u, 1u})
                            sum += up[(std::size_t{std::min(2 * y + dy, h - 1)} * w + std::min(2 * x + dx, w - 1)) * 4 +
                                      static_cast<std::size_t>(c)];
                    next.push_back(static_cast<std::uint8_t>((sum + 2) / 4));
                }
        levels.push_back(std::move(next));
        w = nw;
        h = nh;
    }
    return levels;
}

// Opaque tiles are reduced from the image as it stands, the others from
// premultiplied pixels; both must give every level of the plain reduction,
// on tiles with odd sides and of one column.
TEST_F(DesktopTextureTiles, MipmapsAreThePlainReductionOfEveryTile) {
    App app;
    for (const bool opaque : {true, false}) {
        core::RgbaImage image = pattern(267, 131);
        if (opaque)
            for (std::size_t i = 3; i < image.data.size(); i += 4) image.data[i] = 255;
        LayerTextures& entry = layer_tiles(app.caches, opaque ? 11 : 12, image, false);
        ASSERT_EQ(entry.tiles.size(), 2u);
        for (TextureTile& tile : entry.tiles) {
            EXPECT_EQ(tile_alpha(tile, image), opaque ? TileAlpha::Opaque : TileAlpha::Mixed);
            ensure_mipmaps(tile, image);
            const auto want = reference_levels(image, tile);
            std::uint32_t w = tile.width, h = tile.height;
            for (std::size_t level = 0; level < want.size(); ++level) {
                EXPECT_EQ(texels(tile.texture, w, h, static_cast<int>(level)), want[level])
                    << (opaque ? "opaque" : "mixed") << " tile at " << tile.x << ", level " << level;
                w = std::max(1u, w / 2);
                h = std::max(1u, h / 2);
            }
        }
    }
}

// Storage made while an image was decoded goes to that image's tiles of
// its size, filled as a first upload fills them; a clear tile's storage,
// and storage no tile of the next image takes, is released.
TEST_F(DesktopTextureTiles, StorageMadeAheadIsTakenByTheNextImage) {
    App app;
    prepare_tile_storage(app.caches, 300, 200, 1.0f, kWhole);
    ASSERT_EQ(app.caches.textures.spare.size(), 2u);
    const std::vector<std::uint64_t> made{app.caches.textures.spare[0].texture, app.caches.textures.spare[1].texture};
    const core::RgbaImage image = pattern(300, 200);
    const LayerTextures& entry = layer_tiles(app.caches, 5, image, false);
    ASSERT_EQ(entry.tiles.size(), 2u);
    EXPECT_EQ(std::vector<std::uint64_t>({entry.tiles[0].texture, entry.tiles[1].texture}), made);
    EXPECT_TRUE(app.caches.textures.spare.empty());
    expect_tiles_show(entry, image);

    core::RgbaImage half_clear = pattern(300, 200);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 256; x < 300; ++x) half_clear.pixel(x, y)[3] = 0;
    prepare_tile_storage(app.caches, 300, 200, 1.0f, kWhole);
    const std::uint64_t clear_storage = app.caches.textures.spare[1].texture;
    app.caches.released_textures.clear();
    const LayerTextures& second = layer_tile_grid(app.caches, 6, half_clear, false);
    EXPECT_EQ(second.tiles[1].texture, 0u);
    EXPECT_EQ(app.caches.released_textures, std::vector<std::uint64_t>{clear_storage});

    prepare_tile_storage(app.caches, 300, 200, 1.0f, kWhole);
    const std::vector<std::uint64_t> unused{app.caches.textures.spare[0].texture, app.caches.textures.spare[1].texture};
    app.caches.released_textures.clear();
    const LayerTextures& other = layer_tiles(app.caches, 7, pattern(90, 40), false);
    EXPECT_TRUE(app.caches.textures.spare.empty());
    EXPECT_EQ(app.caches.released_textures, unused);
    expect_tiles_show(other, pattern(90, 40));
}

// Storage is made ahead only for the tiles the coming view shows, so a
// long thin image's thousands of tiles cost nothing before they show; the
// tiles that meet it, at an edge too, take it, the others start with none.
TEST_F(DesktopTextureTiles, StorageMadeAheadOnlyForTheTilesInView) {
    App app;
    const core::RgbaImage image = pattern(2000, 1);  // 8 tiles of 256 × 1
    prepare_tile_storage(app.caches, 2000, 1, 1.0f, CanvasRect{300, -40, 513, 90});
    ASSERT_EQ(app.caches.textures.spare.size(), 2u);
    const std::vector<std::uint64_t> made{app.caches.textures.spare[0].texture, app.caches.textures.spare[1].texture};
    const LayerTextures& entry = layer_tile_grid(app.caches, 4, image, false);
    ASSERT_EQ(entry.tiles.size(), 8u);
    for (std::size_t i = 0; i < entry.tiles.size(); ++i) {
        EXPECT_EQ(entry.tiles[i].texture, i == 1 ? made[0] : i == 2 ? made[1] : 0u) << "tile " << i;
    }
    prepare_tile_storage(app.caches, 2000, 1, 1.0f, CanvasRect{2000, 0, 2400, 1});
    EXPECT_TRUE(app.caches.textures.spare.empty());
}

// The texture's levels from its first on, against the tile's plain chain
// from level `base` on, and sampled as mipmaps down to the last.
void expect_levels_from(std::uint64_t texture, const TextureTile& tile, std::uint32_t base,
                        const std::vector<std::vector<std::uint8_t>>& want) {
    std::uint32_t w = tile.width >> base, h = tile.height >> base;
    for (std::size_t level = base; level < want.size(); ++level) {
        EXPECT_EQ(texels(texture, w, h, static_cast<int>(level - base)), want[level])
            << "tile at " << tile.x << ", level " << level << " from " << base;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    GLint max_level = -1, min = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(max_level, static_cast<GLint>(want.size() - 1 - base));
    EXPECT_EQ(min, GL_LINEAR_MIPMAP_LINEAR);
}

// A zoomed-out view gets textures that start at the level it needs: only
// those levels are made and sent, each the plain reduction. A finer view
// makes the tile again from level 0; a view far coarser than the texture
// makes it again from its own level.
TEST_F(DesktopTextureTiles, TilesHoldOnlyTheLevelsTheViewNeeds) {
    App app;
    const core::RgbaImage image = pattern(300, 200);
    LayerTextures& entry = layer_tile_grid(app.caches, 9, image, false);
    TextureTile& tile = entry.tiles[0];  // 256 × 200: levels 0 to 8
    const auto want = reference_levels(image, tile);
    ASSERT_EQ(want.size(), 9u);
    std::uint64_t from_two = 0;
    for (std::size_t level = 2; level < want.size(); ++level) from_two += want[level].size();

    const std::uint64_t sent = texture_bytes_uploaded();
    const std::uint64_t coarse = tile_texture(app.caches, entry, tile, image, 2);
    ASSERT_NE(coarse, 0u);
    EXPECT_EQ(texture_bytes_uploaded() - sent, from_two);
    EXPECT_EQ(tile.base, 2u);
    EXPECT_TRUE(tile.mipmapped);
    expect_levels_from(coarse, tile, 2, want);
    EXPECT_EQ(tile_texture(app.caches, entry, tile, image, 3), coarse);
    EXPECT_TRUE(app.caches.released_textures.empty());

    const std::uint64_t fine = tile_texture(app.caches, entry, tile, image, 0);
    EXPECT_NE(fine, coarse);
    EXPECT_EQ(app.caches.released_textures, std::vector<std::uint64_t>{coarse});
    EXPECT_EQ(tile.base, 0u);
    EXPECT_FALSE(tile.mipmapped);
    EXPECT_EQ(texels(fine, tile.width, tile.height), want[0]);
    ensure_mipmaps(tile, image);
    EXPECT_EQ(tile_texture(app.caches, entry, tile, image, 1), fine);

    app.caches.released_textures.clear();
    const std::uint64_t again = tile_texture(app.caches, entry, tile, image, 2);
    EXPECT_EQ(app.caches.released_textures, std::vector<std::uint64_t>{fine});
    expect_levels_from(again, tile, 2, want);

    // Storage made ahead for a zoomed-out view starts at its level too.
    prepare_tile_storage(app.caches, 300, 200, 0.1f, kWhole);
    const LayerTextures& ahead = layer_tile_grid(app.caches, 10, image, false);
    EXPECT_TRUE(app.caches.textures.spare.empty());
    for (const TextureTile& t : ahead.tiles) {
        EXPECT_EQ(t.base, 2u);
        expect_levels_from(t.texture, t, 2, reference_levels(image, t));
    }
}

TEST_F(DesktopTextureTiles, ANewImageOfTheSameSizeRefillsTheTilesInPlace) {
    App app;
    const core::RgbaImage a = pattern(300, 200);
    const LayerTextures& first = layer_tiles(app.caches, 3, a, false);
    ASSERT_EQ(first.tiles.size(), 2u);
    const std::uint64_t t0 = first.tiles[0].texture;
    ensure_mipmaps(app.caches.textures.layers.at(3).tiles[0], a);
    core::RgbaImage b = a;
    b.pixel(10, 10)[1] ^= 0xFF;
    const LayerTextures& second = layer_tiles(app.caches, 3, b, true);
    EXPECT_EQ(second.tiles[0].texture, t0);
    // The old smaller levels would show the old pixels: refilled on demand.
    EXPECT_FALSE(second.tiles[0].mipmapped);
    GLint max_level = -1, mag = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t0));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(max_level, 0);
    EXPECT_EQ(mag, GL_NEAREST);
    expect_tiles_show(second, b);
}

// Opening a long image into the window's fitted view makes storage for
// the tiles that view shows and no others; added to the open document as
// a layer, for the tiles of the layer's place that show. The 100000 × 1
// image fits at the smallest zoom, 0.02, so 2000 points wide, centred in
// the 1000-point area: image columns 25000 to 75000 show, tiles 97 to 292
// of 256 columns. Placed centred on a 50000-pixel canvas whose columns
// 24000 to 26000 are in view, the layer shows its columns 49000 to 51000.
TEST_F(DesktopTextureTiles, OpeningALongImageMakesStorageForTheTilesItsViewShows) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestro_long_open_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    const auto path = dir / "long.png";
    ASSERT_TRUE(core::save_encoded(path, core::RgbaImage::filled(100000, 1, {10, 20, 30, 255}),
                                   core::ExportFormat::png()).ok());
    App app;
    app.view.area_size = {1000.0f, 720.0f};
    open_path(app, path);
    ASSERT_EQ(app.session.document.layers.size(), 1u);
    EXPECT_EQ(app.caches.textures.spare.size(), 196u);

    App other;
    other.view.area_size = {1000.0f, 720.0f};
    core::Document canvas;
    canvas.width = 50000;
    canvas.height = 4;
    core::insert_layer(canvas, core::RgbaImage::filled(50000, 4, {0, 0, 0, 255}), "ground", 0, 0,
                       core::LayerKind::raster());
    replace_document(other, std::move(canvas));
    other.view.fit_requested = false;
    other.view.zoom = 0.5f;
    other.view.pan = {-12000.0f, 0.0f};  // canvas columns 24000 to 26000 in view
    open_path(other, path);
    ASSERT_EQ(other.session.document.layers.size(), 2u);
    EXPECT_EQ(other.session.document.layers[1].x, -25000);
    // Layer columns 49000 to 51000, and a pixel either side: tiles 191 to 199.
    EXPECT_EQ(other.caches.textures.spare.size(), 9u);
    std::filesystem::remove_all(dir);
}

// A tile whose texture starts at a coarser level than a closer view needs
// keeps drawing from it while level 0 goes up a band per step into a new
// texture, then its smaller levels; the finished texture is the one a
// first upload makes, and the coarse one is released once it is done.
TEST_F(DesktopTextureTiles, ACloserViewsLevelsAreMadeInStepsBesideTheCoarseOnes) {
    setenv("KESTRO_MAX_TEX", "2048", 1);  // one tile of 1.3 million pixels: two bands
    App app;
    const core::RgbaImage image = pattern(1280, 1024);
    LayerTextures& entry = layer_tile_grid(app.caches, 8, image, false);
    ASSERT_EQ(entry.tiles.size(), 1u);
    TextureTile& tile = entry.tiles[0];
    const auto want = reference_levels(image, tile);
    const std::uint64_t coarse = tile_texture(app.caches, entry, tile, image, 2);
    const TileNeed close{0, true};
    EXPECT_FALSE(tile_serves(tile, close));
    EXPECT_TRUE(tile_serves(tile, TileNeed{3, true}));

    EXPECT_FALSE(step_tile_texture(app.caches, entry, tile, image, close));  // the first band
    EXPECT_EQ(tile.texture, coarse);
    EXPECT_TRUE(app.caches.released_textures.empty());
    EXPECT_FALSE(step_tile_texture(app.caches, entry, tile, image, close));  // the second: level 0 is whole
    EXPECT_NE(tile.texture, coarse);
    EXPECT_FALSE(tile.mipmapped);
    EXPECT_TRUE(step_tile_texture(app.caches, entry, tile, image, close));  // its smaller levels
    EXPECT_TRUE(tile_serves(tile, close));
    EXPECT_FALSE(tile.build.has_value());
    EXPECT_EQ(app.caches.released_textures, std::vector<std::uint64_t>{coarse});
    std::uint32_t w = tile.width, h = tile.height;
    for (std::size_t level = 0; level < want.size(); ++level) {
        EXPECT_EQ(texels(tile.texture, w, h, static_cast<int>(level)), want[level]) << "level " << level;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    EXPECT_TRUE(step_tile_texture(app.caches, entry, tile, image, close));
    EXPECT_EQ(app.caches.released_textures.size(), 1u);

    // Far out again: the coarse texture is made whole in one step.
    app.caches.released_textures.clear();
    const std::uint64_t fine = tile.texture;
    EXPECT_TRUE(step_tile_texture(app.caches, entry, tile, image, TileNeed{2, true}));
    EXPECT_EQ(app.caches.released_textures, std::vector<std::uint64_t>{fine});
    expect_levels_from(tile.texture, tile, 2, want);
}

// The canvas's frames after a closer zoom: every tile is drawn in every
// frame, from the texture it has until its new one is whole; the frames
// ask for more frames until then, and at the end every tile holds what a
// first upload for that view makes.
TEST_F(DesktopTextureTiles, FramesAfterAZoomDrawEveryTileUntilItsLevelsAreMade) {
    ImGui::CreateContext();
    App app;
    const core::RgbaImage image = pattern(600, 512);  // 3 × 2 tiles
    const AreaRect area{{0.0f, 0.0f}, {2000.0f, 2000.0f}};
    const auto frame = [&](float zoom) {
        app.view.zoom = zoom;
        app.caches.textures.building = false;
        TilePainter painter(app.caches, app.view, area, CanvasRect{0, 0, 600, 512}, area);
        painter.offer(PaintedImage{1, &image, 0, 0, 200, true});
        ImDrawList dl(ImGui::GetDrawListSharedData());
        dl._ResetForNewFrame();
        dl.PushClipRect(ImVec2(0, 0), ImVec2(2000, 2000));
        painter.prepare();
        painter.draw(&dl);
        std::vector<std::uint64_t> drawn;
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.ElemCount > 0) drawn.push_back(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
        }
        return drawn;
    };
    const std::vector<std::uint64_t> coarse = frame(0.1f);
    ASSERT_EQ(coarse.size(), 6u);
    EXPECT_FALSE(app.caches.textures.building);
    for (const TextureTile& t : app.caches.textures.layers.at(1).tiles) EXPECT_EQ(t.base, 2u);
    int frames = 0;
    do {
        const std::vector<std::uint64_t> drawn = frame(0.6f);
        ASSERT_EQ(drawn.size(), 6u);
        for (std::uint64_t t : drawn) EXPECT_NE(t, 0u);
    } while (app.caches.textures.building && ++frames < 1000);
    EXPECT_FALSE(app.caches.textures.building);
    for (const TextureTile& t : app.caches.textures.layers.at(1).tiles) {
        EXPECT_FALSE(t.build.has_value());
        EXPECT_EQ(t.base, 0u);
        const auto want = reference_levels(image, t);
        std::uint32_t w = t.width, h = t.height;
        for (std::size_t level = 0; level < want.size(); ++level) {
            EXPECT_EQ(texels(t.texture, w, h, static_cast<int>(level)), want[level]) << "tile at " << t.x << "," << t.y;
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
    }
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace kestro
