/*
 * Builds the outlines through PathBuilder and hands back the finished path by value, ending the
 * program if there is none.
 */
#include "core/appicon.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestro::core {

namespace {

// Unlike assert, this also stops builds that define NDEBUG, so callers may dereference the path
// after the check.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "assertion failed: %s\n", what);
    std::abort();
}

}  // namespace

Path icon_rounded_rect(float x, float y, float width, float height, float radius) {
    PathBuilder pb;
    push_rounded_rect(pb, x, y, width, height, radius);
    auto p = pb.finish();
    if (!p) fail("rounded rect");
    return std::move(*p);
}

Path icon_polyline(PathPoint a, PathPoint b, PathPoint c) {
    PathBuilder pb;
    pb.move_to(a.x, a.y);
    pb.line_to(b.x, b.y);
    pb.line_to(c.x, c.y);
    auto p = pb.finish();
    if (!p) fail("polyline");
    return std::move(*p);
}

}  // namespace kestro::core
