#pragma once
// PSD (version 1) and PSB (version 2) reader: pixel layers with their
// transparency and user masks become raster layers; a file without readable
// layers opens as its merged image.

#include <cstdint>
#include <span>

#include "core/document.hpp"
#include "core/error.hpp"

namespace kestro::core {

// The whole reader, on the file's bytes. Strict about the framing, lenient
// about pixel data: undecodable channels are logged under
// "kestro_core::psd_import" and left out.
Result<Document> read_psd_document(std::span<const std::uint8_t> data);

}  // namespace kestro::core
