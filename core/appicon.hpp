#pragma once
// Path builders of the application-icon painter. They are only ever called
// with finite constants, so a path that cannot be built is a programming
// error and aborts.

#include "core/vector.hpp"

namespace kestro::core {

// The rounded-rectangle outline with the radius used as given.
Path icon_rounded_rect(float x, float y, float width, float height, float radius);
// An open path from a through b to c.
Path icon_polyline(PathPoint a, PathPoint b, PathPoint c);

}  // namespace kestro::core
