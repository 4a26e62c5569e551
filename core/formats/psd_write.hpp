#pragma once
// Layered PSD export: version 1, RGB, 8 bits, PackBits channels, Unicode
// layer names, groups folded into their layers, the composite as merged
// image.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

// The four-character PSD blend key of a mode ("norm", "mul ", ...).
std::string_view psd_blend_key(BlendMode mode);
// The mode of a blend key; none for keys we do not blend with.
std::optional<BlendMode> blend_mode_from_psd_key(std::string_view key);

// Fails with the writer's own message when a width × height canvas is
// beyond a PSD's 30000 px side; callers check before they scale or build
// anything.
Status check_psd_size(std::uint32_t width, std::uint32_t height);

// The whole file in memory. The document is not changed.
Result<PixelBuffer> build_psd(const Document& doc);

// build_psd, then the bytes replace `path` only once they are all written.
Status save_psd(const Document& doc, const std::filesystem::path& path);

}  // namespace kestro::core
