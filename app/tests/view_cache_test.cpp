/*
 * Checks how a canvas frame is to be drawn: by shifting the kept picture, by rendering a new one
 * to keep, or directly. The choice compares the frame's key and placement with two records in
 * ViewCache, the kept picture and the last frame. Choosing does not update these records, so the
 * tests fill them by hand as a drawn frame would.
 */
#include <gtest/gtest.h>

#include "app/canvas/view_cache.hpp"

namespace kestro {
namespace {

// Two pictures with different serials differ in nothing else, which makes picture(2) stand for an
// edit of picture(1).
CanvasPictureKey picture(std::uint64_t serial) {
    CanvasPictureKey key;
    key.zoom = 0.3f;
    key.pixels_per_point = 1.0f;
    key.target_width = 1600;
    key.target_height = 1000;
    key.draws.push_back({7, serial, 0, 0, 4000, 3000, 0, 1, 255, false, true, false, false});
    return key;
}

CanvasPlacement placed(std::int64_t x, std::int64_t y, DeviceRect region) { return {x, y, region}; }

// A cache that kept `key` drawn with the image's origin at (100, 80) and
// the image within (100, 80)–(1300, 980).
ViewCache kept_at_rest(const CanvasPictureKey& key) {
    ViewCache cache;
    cache.valid = true;
    cache.kept = key;
    cache.kept_at = placed(100, 80, {100, 80, 1300, 980});
    // The last frame equals the kept one, so an unchanged frame qualifies both for Shift and for
    // Render. The "at rest" case thereby shows that Shift wins.
    cache.last = key;
    cache.last_at = cache.kept_at;
    return cache;
}

// A shift needs an equal key and a kept region that, once moved, covers the wanted one. Moving the
// origin from (100, 80) to (130, 60) takes the kept region to (130, 60)–(1330, 960). A region
// starting at x = 120 then has ten columns that were never drawn, so it is drawn directly.
TEST(ViewCache, TheKeptPictureIsShownOnlyWhereItHoldsTheSamePictureOfTheWholeRegion) {
    const CanvasPictureKey key = picture(1);
    const ViewCache cache = kept_at_rest(key);
    CanvasPictureKey zoomed = key;
    zoomed.zoom = 0.31f;
    CanvasPictureKey edited = picture(2);
    CanvasPictureKey checker = key;
    checker.checker = true;
    CanvasPictureKey resized = key;
    resized.target_width = 1601;
    CanvasPictureKey more = key;
    // Repeating the first draw leaves it equal and changes only the length of the list.
    more.draws.push_back(more.draws.front());
    struct Case {
        const char* what;
        const CanvasPictureKey* key;
        CanvasPlacement at;
        ViewCacheUse want;
    };
    const Case cases[] = {
        {"at rest", &key, cache.kept_at, ViewCacheUse::Shift},
        {"moved, all of it in view", &key, placed(130, 60, {130, 60, 1330, 960}), ViewCacheUse::Shift},
        {"moved partly out of view", &key, placed(-200, 80, {0, 80, 1000, 980}), ViewCacheUse::Shift},
        {"moved so a part it never drew shows", &key, placed(130, 60, {120, 60, 1330, 960}), ViewCacheUse::Direct},
        {"zoomed", &zoomed, placed(100, 80, {100, 80, 1300, 980}), ViewCacheUse::Direct},
        {"a layer edited", &edited, cache.kept_at, ViewCacheUse::Direct},
        {"the checkerboard now shows", &checker, cache.kept_at, ViewCacheUse::Direct},
        {"the window resized", &resized, cache.kept_at, ViewCacheUse::Direct},
        {"another tile drawn", &more, cache.kept_at, ViewCacheUse::Direct},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_view_cache_use(cache, *c.key, c.at), c.want) << c.what;
}

TEST(ViewCache, APictureIsKeptOnceAFrameIsTheSameAsTheOneBefore) {
    ViewCache cache;
    const CanvasPictureKey key = picture(1);
    const CanvasPlacement at = placed(100, 80, {100, 80, 1300, 980});
    // Nothing kept yet and the first frame of this picture.
    EXPECT_EQ(choose_view_cache_use(cache, key, at), ViewCacheUse::Direct);
    // Stands in for the end of the first frame. The same key at the same place now counts as
    // resting, so the picture is worth keeping.
    cache.last = key;
    cache.last_at = at;
    EXPECT_EQ(choose_view_cache_use(cache, key, at), ViewCacheUse::Render);
    // Still moving: each frame differs from the one before.
    EXPECT_EQ(choose_view_cache_use(cache, key, placed(101, 80, {101, 80, 1301, 980})), ViewCacheUse::Direct);
    // A picture kept before shows again once it is the frame's.
    cache.valid = true;
    cache.kept = picture(2);
    cache.kept_at = at;
    // A valid kept picture with another key does not help this frame, but the frame still matches
    // the last one and so replaces it.
    EXPECT_EQ(choose_view_cache_use(cache, key, at), ViewCacheUse::Render);
    // A shift does not need the last frame to match: that one showed picture(1) at another place,
    // while the kept region moved ten pixels left covers this one exactly.
    EXPECT_EQ(choose_view_cache_use(cache, picture(2), placed(90, 80, {90, 80, 1290, 980})), ViewCacheUse::Shift);
}

}  // namespace
}  // namespace kestro
