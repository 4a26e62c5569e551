#include "app/ui/svg_path.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestro {
namespace {

using core::PathPoint;
using core::PathVerb;

// A path written as text, one letter per verb followed by its points, so
// that a table row reads like the data it came from.
std::string describe(const std::optional<core::Path>& path) {
    if (!path) return "none";
    std::string out;
    std::size_t i = 0;
    auto pt = [&](const PathPoint& p) {
        char buf[64];
        auto r = [](float v) { return std::fabs(v) < 1e6f ? std::round(v * 1000.0f) / 1000.0f : v; };
        std::snprintf(buf, sizeof buf, " %g,%g", r(p.x), r(p.y));
        out += buf;
    };
    for (PathVerb v : path->verbs()) {
        if (!out.empty()) out += ' ';
        switch (v) {
            case PathVerb::Move: out += 'M'; pt(path->points()[i++]); break;
            case PathVerb::Line: out += 'L'; pt(path->points()[i++]); break;
            case PathVerb::Cubic:
                out += 'C';
                for (int k = 0; k < 3; ++k) pt(path->points()[i++]);
                break;
            case PathVerb::Close: out += 'Z'; break;
        }
    }
    return out;
}

struct Case {
    const char* data;
    const char* expected;
    bool complete;
};

TEST(SvgPath, CommandsBecomeAbsoluteMovesLinesCubicsAndCloses) {
    const Case cases[] = {
        {"M1 2L3 4", "M 1,2 L 3,4", true},
        {"m1 1h2v3H0V0", "M 1,1 L 3,1 L 3,4 L 0,4 L 0,0", true},
        // Pairs after a move are lines, relative after a relative move.
        {"M0 0 1 1 2 2", "M 0,0 L 1,1 L 2,2", true},
        {"m1 1 2 2 1 0", "M 1,1 L 3,3 L 4,3", true},
        {"M1 1L2 2 3 3", "M 1,1 L 2,2 L 3,3", true},
        // Number forms: a second point ends a number, signs separate, exponents.
        {"M1.5.5L1e1-2e-1", "M 1.5,0.5 L 10,-0.2", true},
        {"M-.5+.5l.5.5", "M -0.5,0.5 L 0,1", true},
        {" \n M 1 , 2 \t L3,4 ", "M 1,2 L 3,4", true},
        // Quadratics raised to cubics; smooth forms reflect the last control.
        {"M0 0Q3 3 6 0", "M 0,0 C 2,2 4,2 6,0", true},
        {"M0 0Q3 3 6 0T12 0", "M 0,0 C 2,2 4,2 6,0 C 8,-2 10,-2 12,0", true},
        {"M0 0C1 1 2 1 3 0S5-1 6 0", "M 0,0 C 1,1 2,1 3,0 C 4,-1 5,-1 6,0", true},
        {"M0 0c1 1 2 1 3 0s2-1 3 0", "M 0,0 C 1,1 2,1 3,0 C 4,-1 5,-1 6,0", true},
        // With no curve of their kind before, the control is the current point.
        {"M0 0S2 2 3 0", "M 0,0 C 0,0 2,2 3,0", true},
        {"M0 0L3 0T6 0", "M 0,0 L 3,0 C 3,0 4,0 6,0", true},
        {"M0 0Q3 3 6 0S9 0 9 0", "M 0,0 C 2,2 4,2 6,0 C 6,0 9,0 9,0", true},
        // Repeated moves and closes.
        {"M1 1M2 2L3 3", "M 2,2 L 3,3", true},
        {"M1 1m1 1l1 0", "M 2,2 L 3,2", true},
        {"M0 0L1 0L1 1ZZz", "M 0,0 L 1,0 L 1,1 Z", true},
        // After a close, drawing and relative points start at the subpath's start.
        {"M1 1L5 1Zl0 2", "M 1,1 L 5,1 Z M 1,1 L 1,3", true},
        {"M1 1L5 1zM7 7L8 8", "M 1,1 L 5,1 Z M 7,7 L 8,8", true},
        // Nothing drawable.
        {"", "none", true},
        {"M5 5", "none", true},
        {"M5 5 M6 6", "none", true},
    };
    for (const Case& c : cases) {
        const SvgPathParse r = parse_svg_path(c.data);
        EXPECT_EQ(describe(r.path), c.expected) << c.data;
        EXPECT_EQ(r.complete, c.complete) << c.data;
    }
}

TEST(SvgPath, MalformedTailsKeepWhatCameBefore) {
    const Case cases[] = {
        {"M0 0L1 1L2", "M 0,0 L 1,1", false},      // missing coordinate
        {"M0 0L1 1X3 3", "M 0,0 L 1,1", false},    // unknown command
        {"M0 0L1 1Z 4 4", "M 0,0 L 1,1 Z", false},  // numbers after a close
        {"M0 0L1 1,,2 2", "M 0,0 L 1,1", false},   // two commas
        {"M0 0L1 1e", "M 0,0 L 1,1", false},       // a bare exponent letter
        {"M0 0L1 1L.", "M 0,0 L 1,1", false},      // a point with no digits
        {"M0 0L1 1C1 2 3", "M 0,0 L 1,1", false},  // a curve cut short is dropped whole
        {"M0 0L1 1A1 1 0 2 0 3 3", "M 0,0 L 1,1", false},  // a flag must be 0 or 1
        {"M0 0L1 1L1e39 0", "M 0,0 L 1,1", false},  // beyond float
        {"M0 0L1 1Lnan 0", "M 0,0 L 1,1", false},
        {"M0 0L1 1Linf 0", "M 0,0 L 1,1", false},
        {"M0 0L1 1L3e38 0l3e38 0", "M 0,0 L 1,1 L 3e+38,0", false},  // the sum overflows
        {"L1 1L2 2", "none", false},                // no move first
        {"1 1", "none", false},
        {"M0 0L1 1 L", "M 0,0 L 1,1", false},       // a command with no arguments
    };
    for (const Case& c : cases) {
        const SvgPathParse r = parse_svg_path(c.data);
        EXPECT_EQ(describe(r.path), c.expected) << c.data;
        EXPECT_EQ(r.complete, c.complete) << c.data;
    }
}

// The on-curve point of a cubic at t.
PathPoint at(const PathPoint& p0, const PathPoint* c, float t) {
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3.0f * u * u * t, d = 3.0f * u * t * t, e = t * t * t;
    return {a * p0.x + b * c[0].x + d * c[1].x + e * c[2].x, a * p0.y + b * c[0].y + d * c[1].y + e * c[2].y};
}

// Largest distance from (cx, cy) minus r over points sampled along every cubic.
float max_radius_error(const core::Path& path, float cx, float cy, float r) {
    float worst = 0.0f;
    const auto& pts = path.points();
    std::size_t i = 0;
    PathPoint last;
    for (PathVerb v : path.verbs()) {
        if (v == PathVerb::Cubic) {
            for (float t = 0.0f; t <= 1.0f; t += 0.125f) {
                const PathPoint p = at(last, &pts[i], t);
                worst = std::max(worst, std::fabs(std::hypot(p.x - cx, p.y - cy) - r));
            }
            last = pts[i + 2];
            i += 3;
        } else if (v != PathVerb::Close) {
            last = pts[i++];
        }
    }
    return worst;
}

std::size_t count(const core::Path& path, PathVerb verb) {
    return static_cast<std::size_t>(std::count(path.verbs().begin(), path.verbs().end(), verb));
}

TEST(SvgPath, ArcsBecomeCubicsOnTheCircle) {
    // A half turn with the sweep flag set bulges to negative y.
    const auto half = svg_path("M0 0A5 5 0 0 1 10 0");
    ASSERT_TRUE(half);
    EXPECT_EQ(count(*half, PathVerb::Cubic), 2u);
    EXPECT_LT(max_radius_error(*half, 5.0f, 0.0f, 5.0f), 0.01f);
    EXPECT_EQ(half->points().back(), (PathPoint{10.0f, 0.0f}));
    EXPECT_NEAR(half->points()[3].y, -5.0f, 1e-4f);
    const auto other_side = svg_path("M0 0A5 5 0 0 0 10 0");
    ASSERT_TRUE(other_side);
    EXPECT_NEAR(other_side->points()[3].y, 5.0f, 1e-4f);

    // Radii too small to reach are grown until they do.
    EXPECT_EQ(describe(svg_path("M0 0A1 1 0 0 1 10 0")), describe(half));

    // Flags may be written without separators.
    EXPECT_EQ(describe(svg_path("M0 0a5 5 0 1010 0")), describe(svg_path("M0 0a5 5 0 1 0 10 0")));
    EXPECT_EQ(describe(svg_path("M0 0a5,5,0,1,0,10,0")), describe(svg_path("M0 0a5 5 0 1 0 10 0")));

    // A large arc: three quarters of a circle of radius 5 about (5, 5).
    const auto large = svg_path("M0 5A5 5 0 1 1 5 10");
    ASSERT_TRUE(large);
    EXPECT_EQ(count(*large, PathVerb::Cubic), 3u);
    EXPECT_LT(max_radius_error(*large, 5.0f, 5.0f, 5.0f), 0.01f);

    // Two relative half circles close a full circle (the icons' circles).
    const auto circle = svg_path("M16.5 10a6.5 6.5 0 1 1-13 0 6.5 6.5 0 1 1 13 0z");
    ASSERT_TRUE(circle);
    EXPECT_EQ(count(*circle, PathVerb::Cubic), 4u);
    EXPECT_LT(max_radius_error(*circle, 10.0f, 10.0f, 6.5f), 0.01f);

    // A rotated ellipse keeps its end point.
    const auto rotated = svg_path("M0 0A8 3 30 0 1 10 4");
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->points().back(), (PathPoint{10.0f, 4.0f}));
}

TEST(SvgPath, DegenerateArcs) {
    const Case cases[] = {
        {"M0 0A0 5 0 0 1 4 0", "M 0,0 L 4,0", true},   // a zero radius is a line
        {"M0 0a5 0 0 0 1 4 3", "M 0,0 L 4,3", true},
        {"M1 1A5 5 0 0 1 1 1L2 2", "M 1,1 L 2,2", true},  // no arc to the same point
        {"M1 1a5 5 0 1 1 0 0", "none", true},
    };
    for (const Case& c : cases) {
        const SvgPathParse r = parse_svg_path(c.data);
        EXPECT_EQ(describe(r.path), c.expected) << c.data;
        EXPECT_EQ(r.complete, c.complete) << c.data;
    }
    // Negative radii count as their size.
    EXPECT_EQ(describe(svg_path("M0 0A-5 -5 0 0 1 10 0")), describe(svg_path("M0 0A5 5 0 0 1 10 0")));
}

TEST(SvgPath, ReplaysIntoCairo) {
    const auto path = svg_path("M1 2L3 4Q5 6 7 8ZM9 9h1");
    ASSERT_TRUE(path);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    cairo_t* cr = cairo_create(surface);
    append_to_cairo(cr, *path);
    cairo_path_t* out = cairo_copy_path(cr);
    std::vector<int> types;
    std::vector<double> coords;
    for (int i = 0; i < out->num_data; i += out->data[i].header.length) {
        types.push_back(out->data[i].header.type);
        for (int k = 1; k < out->data[i].header.length; ++k) {
            coords.push_back(out->data[i + k].point.x);
            coords.push_back(out->data[i + k].point.y);
        }
    }
    cairo_path_destroy(out);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    EXPECT_EQ(types, (std::vector<int>{CAIRO_PATH_MOVE_TO, CAIRO_PATH_LINE_TO, CAIRO_PATH_CURVE_TO,
                                       CAIRO_PATH_CLOSE_PATH, CAIRO_PATH_MOVE_TO, CAIRO_PATH_LINE_TO}));
    ASSERT_GE(coords.size(), 10u);
    EXPECT_DOUBLE_EQ(coords[0], 1.0);
    EXPECT_DOUBLE_EQ(coords[3], 4.0);
    EXPECT_DOUBLE_EQ(coords[8], 7.0);
    EXPECT_DOUBLE_EQ(coords[9], 8.0);
    EXPECT_DOUBLE_EQ(coords.back(), 9.0);
}

}  // namespace
}  // namespace kestro
