// The compositor's row functions eight pixels at a time. This file alone is
// compiled for AVX2 (see CMakeLists.txt); composite.cpp calls it only on a
// processor that has it.

#include "core/ops/blend_lanes.hpp"

namespace kestro::core {

BlendRowFn wide_blend_row(BlendMode mode) {
#if defined(__AVX2__)
    return blend_row_fn<Lanes<8>>(mode);
#else
    (void)mode;
    return nullptr;
#endif
}

}  // namespace kestro::core
