/*
 * Parses SVG path data into a core::Path and replays such a path into cairo. Parser::run takes one
 * command at a time, reads its arguments through Reader, and feeds the result to a path builder;
 * arcs first go through arc_pieces, which turns them into cubics. A command reaches the builder
 * only after its arguments are read and its points checked, so a failure stops the parse with the
 * earlier segments intact and `complete` left unset. Coordinates are worked out in double and
 * narrowed to float only on their way to the builder.
 */
#include "app/ui/svg_path.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace kestro {
namespace {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Guards the narrowing to float, which is undefined for a double beyond float's range: 1e39 is a
// finite double but is refused here, as are infinities and NaN.
bool fits_float(double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); }
bool fits_float(Point p) { return fits_float(p.x) && fits_float(p.y); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_command(char c) {
    switch (c) {
        case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
        case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
        case 'A': case 'a': case 'Z': case 'z':
            return true;
        default:
            return false;
    }
}

// A cursor over the text. A number or flag that fails to read consumes nothing but the white space
// before it. The text is viewed, not copied, and must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    void skip_space() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }
    bool at_end() const { return i_ >= s_.size(); }
    // Needs at_end() to be false; there is no bounds check.
    char peek() const { return s_[i_]; }
    void advance() { ++i_; }
    // Looks at one character only, so a lone "-" passes here and is then refused by number().
    bool number_follows() const {
        if (at_end()) return false;
        const char c = s_[i_];
        return is_digit(c) || c == '.' || c == '-' || c == '+';
    }

    // One number of the path grammar (sign, digits, fraction, exponent);
    // "1.5.5" is two numbers. A comma may follow.
    bool number(double& out) {
        skip_space();
        std::size_t j = i_;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
        const std::size_t mantissa = j;
        while (j < s_.size() && is_digit(s_[j])) ++j;
        // Digits are needed on at least one side of the point: "5." and ".5" are numbers, "." is
        // not. In "1.5.5" the scan stops at the second point, and the next call reads ".5".
        bool digits = j > mantissa;
        if (j < s_.size() && s_[j] == '.') {
            const std::size_t frac = ++j;
            while (j < s_.size() && is_digit(s_[j])) ++j;
            digits = digits || j > frac;
        }
        if (!digits) return false;
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            std::size_t k = j + 1;
            // Scanned with k so that j stays behind the mantissa unless exponent digits really
            // follow: "2e-" gives 2 and leaves "e-" unread.
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            const std::size_t exp_digits = k;
            while (k < s_.size() && is_digit(s_[k])) ++k;
            if (k > exp_digits) j = k;  // a bare "e" is not part of the number
        }
        // from_chars takes no leading '+'.
        const std::size_t from = s_[i_] == '+' ? i_ + 1 : i_;
        double v = 0.0;
        const auto r = std::from_chars(s_.data() + from, s_.data() + j, v);
        // The conversion has to end exactly where the scan did. A value outside double's range,
        // such as 1e400, fails with an error code, and one outside float's range by fits_float;
        // `out` and the position are then left alone.
        if (r.ec != std::errc() || r.ptr != s_.data() + j || !fits_float(v)) return false;
        out = v;
        i_ = j;
        skip_comma();
        return true;
    }

    // Arc flags are single digits and need no separator ("011" is 0, 1, 1).
    bool flag(bool& out) {
        skip_space();
        // number() could not be used for flags, since it would read "011" as the single value 11.
        if (at_end() || (s_[i_] != '0' && s_[i_] != '1')) return false;
        out = s_[i_] == '1';
        ++i_;
        skip_comma();
        return true;
    }

private:
    // Takes at most one comma, so in "1,,2" the second comma makes the next read fail.
    void skip_comma() {
        skip_space();
        if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            skip_space();
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Signed angle from u to v, from their cross and dot products, between -pi and pi. The lengths do
// not matter: (1, 0) to (0, 1) gives pi / 2.
double vector_angle(double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An arc as drawn: nothing, a line, or up to four cubics.
struct ArcPieces {
    // With `line` false and `count` 0 the arc draws nothing; the two are never both set.
    bool line = false;
    int count = 0;
    // Only the first `count` entries are filled. Start points are not stored, since each piece
    // begins where the one before ended.
    std::array<std::array<Point, 3>, 4> cubics{};  // controls and end of each
};

// Endpoint arc to cubics, after the SVG implementation notes: radii grown
// when they cannot reach, a zero radius gives a line, equal end points
// give nothing; at most a quarter turn per cubic. None when the numbers
// overflow.
std::optional<ArcPieces> arc_pieces(Point from, double rx, double ry, double rotation_deg, bool large, bool sweep,
                                    Point to) {
    ArcPieces out;
    if (from.x == to.x && from.y == to.y) return out;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0.0 || ry == 0.0) {
        out.line = true;
        return out;
    }
    const double phi = rotation_deg * std::numbers::pi / 180.0;
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    // Half the chord, turned by -phi into the ellipse's own axes with the chord's middle as
    // origin. The arc then starts at (x1, y1) and ends at (-x1, -y1).
    const double hx = (from.x - to.x) / 2.0;
    const double hy = (from.y - to.y) / 2.0;
    const double x1 = cp * hx + sp * hy;
    const double y1 = -sp * hx + cp * hy;
    // Above 1 the ellipse is too small to touch both ends. From (0, 0) to (10, 0) with radii 4,
    // lambda is 25 / 16, so both radii grow by 1.25 to 5, just enough to reach.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1.0) {
        const double grow = std::sqrt(lambda);
        rx *= grow;
        ry *= grow;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have grown, num should be 0 but may round to slightly less; the max keeps
    // the square root from giving NaN.
    double coef = den > 0.0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses of these radii pass through both ends, and the sign picks the centre. From (0,
    // 0) to (10, 0) with radii 13, large off and sweep on, coef is 2.4 and the centre (5, 12);
    // with sweep off it is (5, -12).
    if (large == sweep) coef = -coef;
    const double ccx = coef * rx * y1 / ry;
    const double ccy = -coef * ry * x1 / rx;
    const double cx = cp * ccx - sp * ccy + (from.x + to.x) / 2.0;
    const double cy = sp * ccx + cp * ccy + (from.y + to.y) / 2.0;
    const double theta = vector_angle(1.0, 0.0, (x1 - ccx) / rx, (y1 - ccy) / ry);
    double delta = vector_angle((x1 - ccx) / rx, (y1 - ccy) / ry, (-x1 - ccx) / rx, (-y1 - ccy) / ry);
    // The angle comes back as the shorter way round; a full turn is added or taken off when its
    // sign disagrees with sweep. With sweep on, -pi / 2 becomes 3 pi / 2, drawn as three cubics.
    if (!sweep && delta > 0.0) delta -= 2.0 * std::numbers::pi;
    if (sweep && delta < 0.0) delta += 2.0 * std::numbers::pi;
    // Has to come before the piece count below, where converting a NaN to int would be undefined.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta) || !std::isfinite(delta)) return std::nullopt;

    const double quarter = std::numbers::pi / 2.0;
    // The 1e-9 keeps rounding noise from adding a piece, so a half turn that comes out a hair
    // above pi still takes two. The lower bound keeps the division below valid, the upper one
    // keeps the index inside `cubics`.
    const int pieces = std::clamp(static_cast<int>(std::ceil(std::fabs(delta) / quarter - 1e-9)), 1, 4);
    const double step = delta / pieces;
    // Length of the control arms on a unit circle, about 0.5523 for a quarter turn. It takes the
    // sign of step, so arcs drawn the other way need no case of their own.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    // From the unit circle to the ellipse: scaled by the radii, turned by phi, moved to the
    // centre.
    auto map = [&](double ux, double uy) {
        return Point{cx + rx * cp * ux - ry * sp * uy, cy + rx * sp * ux + ry * cp * uy};
    };
    for (int n = 0; n < pieces; ++n) {
        const double t1 = theta + step * n;
        const double t2 = t1 + step;
        const double c1 = std::cos(t1), s1 = std::sin(t1);
        const double c2 = std::cos(t2), s2 = std::sin(t2);
        auto& cubic = out.cubics[static_cast<std::size_t>(n)];
        cubic[0] = map(c1 - k * s1, s1 + k * c1);
        cubic[1] = map(c2 + k * s2, s2 - k * c2);
        // The last piece ends on the given point itself, not on a rounded copy, so the next
        // segment joins without a gap.
        cubic[2] = n + 1 == pieces ? to : map(c2, s2);
        for (const Point& p : cubic)
            if (!fits_float(p)) return std::nullopt;
    }
    out.count = pieces;
    return out;
}

// Good for one run(), which uses up the reader and finishes the builder.
class Parser {
public:
    explicit Parser(std::string_view data) : r_(data) {}

    // `cmd` persists between rounds, so arguments without a letter repeat the last command: "M0 0
    // 10 0 10 10" is a move and two lines. Z takes no arguments and cannot be repeated that way,
    // so a number after it ends the parse.
    SvgPathParse run() {
        SvgPathParse out;
        char cmd = 0;
        for (;;) {
            r_.skip_space();
            if (r_.at_end()) {
                out.complete = true;
                break;
            }
            const char c = r_.peek();
            if (is_command(c)) {
                r_.advance();
                cmd = c;
            } else if (cmd == 0 || cmd == 'Z' || cmd == 'z' || !r_.number_follows()) {
                break;  // numbers with no command to repeat, or stray text
            }
            // The data must begin with a move.
            if (!moved_ && cmd != 'M' && cmd != 'm') break;
            if (!segment(cmd)) break;
            // Further pairs after a move are lines.
            if (cmd == 'M') cmd = 'L';
            if (cmd == 'm') cmd = 'l';
        }
        out.path = pb_.finish();
        return out;
    }

private:
    // On failure some of v may be filled and the reader moved on; every caller then returns false,
    // which ends the parse.
    bool read(double* v, int count) {
        for (int n = 0; n < count; ++n)
            if (!r_.number(v[n])) return false;
        return true;
    }

    // One command's worth of arguments, applied only once all are read.
    bool segment(char cmd) {
        // Lower-case letters sort after upper-case ones in ASCII. For an absolute command base is
        // (0, 0), so abs() leaves the values as they are.
        const bool rel = cmd >= 'a';
        const Point base = rel ? cur_ : Point{};
        auto abs = [&](double x, double y) { return Point{base.x + x, base.y + y}; };
        double v[7];
        std::optional<Point> cubic_c2;
        std::optional<Point> quad_c;
        switch (cmd) {
            case 'M': case 'm': {
                if (!read(v, 2)) return false;
                const Point p = abs(v[0], v[1]);
                if (!fits_float(p)) return false;
                pb_.move_to(static_cast<float>(p.x), static_cast<float>(p.y));
                cur_ = start_ = p;
                moved_ = true;
                break;
            }
            case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': {
                Point p;
                if (cmd == 'L' || cmd == 'l') {
                    if (!read(v, 2)) return false;
                    p = abs(v[0], v[1]);
                } else if (cmd == 'H' || cmd == 'h') {
                    if (!read(v, 1)) return false;
                    // The other coordinate comes from cur_, not base, which is zero for an
                    // absolute command. At (3, 4), "H10" goes to (10, 4) and "h10" to (13, 4).
                    p = {base.x + v[0], cur_.y};
                } else {
                    if (!read(v, 1)) return false;
                    p = {cur_.x, base.y + v[0]};
                }
                if (!fits_float(p)) return false;
                pb_.line_to(static_cast<float>(p.x), static_cast<float>(p.y));
                cur_ = p;
                break;
            }
            case 'C': case 'c': case 'S': case 's': {
                Point c1, c2, p;
                if (cmd == 'C' || cmd == 'c') {
                    if (!read(v, 6)) return false;
                    c1 = abs(v[0], v[1]);
                    c2 = abs(v[2], v[3]);
                    p = abs(v[4], v[5]);
                } else {
                    if (!read(v, 4)) return false;
                    // Mirrors the previous cubic's second control in the current point, which
                    // keeps the join smooth: at (10, 0) with control (8, 4) the new one is (12,
                    // -4). After any other command the current point itself serves.
                    c1 = last_cubic_c2_ ? Point{2.0 * cur_.x - last_cubic_c2_->x, 2.0 * cur_.y - last_cubic_c2_->y}
                                        : cur_;
                    c2 = abs(v[0], v[1]);
                    p = abs(v[2], v[3]);
                }
                // c1 is checked too, because a mirrored point can leave float's range when all the
                // given ones are inside it.
                if (!fits_float(c1) || !fits_float(c2) || !fits_float(p)) return false;
                pb_.cubic_to(static_cast<float>(c1.x), static_cast<float>(c1.y), static_cast<float>(c2.x),
                             static_cast<float>(c2.y), static_cast<float>(p.x), static_cast<float>(p.y));
                cubic_c2 = c2;
                cur_ = p;
                break;
            }
            case 'Q': case 'q': case 'T': case 't': {
                Point c, p;
                if (cmd == 'Q' || cmd == 'q') {
                    if (!read(v, 4)) return false;
                    c = abs(v[0], v[1]);
                    p = abs(v[2], v[3]);
                } else {
                    if (!read(v, 2)) return false;
                    c = last_quad_c_ ? Point{2.0 * cur_.x - last_quad_c_->x, 2.0 * cur_.y - last_quad_c_->y} : cur_;
                    p = abs(v[0], v[1]);
                }
                if (!fits_float(c) || !fits_float(p)) return false;
                pb_.quad_to(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(p.x),
                            static_cast<float>(p.y));
                // Kept for T as well as Q, so in a chain of T commands each mirrors the control
                // worked out for the one before.
                quad_c = c;
                cur_ = p;
                break;
            }
            case 'A': case 'a': {
                bool large = false, sweep = false;
                if (!read(v, 3) || !r_.flag(large) || !r_.flag(sweep) || !read(v + 3, 2)) return false;
                const Point p = abs(v[3], v[4]);
                if (!fits_float(p)) return false;
                const auto arc = arc_pieces(cur_, v[0], v[1], v[2], large, sweep, p);
                if (!arc) return false;
                if (arc->line) pb_.line_to(static_cast<float>(p.x), static_cast<float>(p.y));
                for (int n = 0; n < arc->count; ++n) {
                    const auto& q = arc->cubics[static_cast<std::size_t>(n)];
                    pb_.cubic_to(static_cast<float>(q[0].x), static_cast<float>(q[0].y), static_cast<float>(q[1].x),
                                 static_cast<float>(q[1].y), static_cast<float>(q[2].x), static_cast<float>(q[2].y));
                }
                cur_ = p;
                break;
            }
            case 'Z': case 'z':
                pb_.close();
                // A relative command after Z counts from here: "M5 5 l10 0 z l0 10" ends at (5,
                // 15).
                cur_ = start_;
                break;
            default:
                return false;
        }
        // Both are replaced after every command, so a control survives only into the very next
        // one, and only for its own kind of curve.
        last_cubic_c2_ = cubic_c2;
        last_quad_c_ = quad_c;
        return true;
    }

    Reader r_;
    core::PathBuilder pb_;
    // Held in double, so a long run of relative steps does not build up float rounding.
    Point cur_;
    Point start_;
    bool moved_ = false;
    std::optional<Point> last_cubic_c2_;
    std::optional<Point> last_quad_c_;
};

}  // namespace

SvgPathParse parse_svg_path(std::string_view data) { return Parser(data).run(); }

// Drops `complete`, so a path cut short by a bad segment looks the same as a whole one;
// parse_svg_path tells them apart.
std::optional<core::Path> svg_path(std::string_view data) { return parse_svg_path(data).path; }

// Adds to cairo's current path without starting a new one or painting; the caller does both, and
// the matrix set on cr applies.
void append_to_cairo(cairo_t* cr, const core::Path& path) {
    const auto& pts = path.points();
    // Index of the next unread point. Move and Line use one, Cubic three and Close none, and each
    // case must advance by exactly that or all later segments shift.
    std::size_t i = 0;
    for (core::PathVerb verb : path.verbs()) {
        switch (verb) {
            case core::PathVerb::Move:
                cairo_move_to(cr, pts[i].x, pts[i].y);
                ++i;
                break;
            case core::PathVerb::Line:
                cairo_line_to(cr, pts[i].x, pts[i].y);
                ++i;
                break;
            case core::PathVerb::Cubic:
                cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
                i += 3;
                break;
            case core::PathVerb::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

}  // namespace kestro
