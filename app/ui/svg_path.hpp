#pragma once
// SVG path data read into the drawing layer's path form, simplified on the
// way: every command becomes an absolute move, line, cubic or close (lines
// along an axis become lines, smooth curves full curves, arcs cubics and
// quadratics raised cubics). Reading stops at the first malformed command;
// what was read before it is kept.

#include <optional>
#include <string_view>

#include "core/vector.hpp"

typedef struct _cairo cairo_t;

namespace kestro {

struct SvgPathParse {
    // None when nothing drawable was read.
    std::optional<core::Path> path;
    // False when a malformed command cut the reading short.
    bool complete = false;
};

SvgPathParse parse_svg_path(std::string_view data);

// The path of `data`, none when it holds nothing drawable.
std::optional<core::Path> svg_path(std::string_view data);

// Appends the path's pieces to the current Cairo path (user space).
void append_to_cairo(cairo_t* cr, const core::Path& path);

}  // namespace kestro
