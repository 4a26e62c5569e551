#pragma once
// Shared by the fuzz targets: quiet logs (a reader's warnings for every
// broken input would drown the fuzzer's own output) unless SPDLOG_LEVEL
// asks for them, and a check that ends the run like a crash.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/document.hpp"
#include "core/log.hpp"

namespace kestro::fuzz {

inline void quiet_logs() {
    const char* level = std::getenv("SPDLOG_LEVEL");
    core::set_log_filter(level != nullptr ? level : "off");
}

// A property every accepted input must keep; breaking it is a finding.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

inline void require_whole_pixels(const core::RgbaImage& image) {
    require(image.data.size() == std::size_t{image.width} * image.height * 4, "pixels do not match the image size");
}

inline void require_whole_layers(const core::Document& doc) {
    for (const auto& layer : doc.layers)
        if (layer.image) require_whole_pixels(*layer.image);
}

}  // namespace kestro::fuzz
