#pragma once
// PSD (version 1) and PSB (version 2) reader: pixel layers with their
// transparency and user masks become raster layers of a flat list, each
// carrying its groups' visibility and opacity; a file without readable
// layers opens as its merged image. What one file may decode to is held to
// the decoding limit per layer and to the budget of a file.

#include <cstdint>
#include <span>

#include "core/document.hpp"
#include "core/error.hpp"

namespace kestro::core {

// The widest or highest layer the reader accepts.
inline constexpr std::uint32_t kMaxPsdLayerSide = 300000;

// The whole reader, on the file's bytes. Strict about the framing, lenient
// about pixel data: undecodable channels are logged under
// "kestro_core::psd_import" and left out.
Result<Document> read_psd_document(std::span<const std::uint8_t> data);

// What read_psd_document says of the leading bytes alone: "not a PSD file"
// for another signature; a head too short to judge passes.
Status check_psd_head(std::span<const std::uint8_t> head);

}  // namespace kestro::core
