#pragma once
// Whole-document geometry: merge down, canvas size, free and 90-degree
// rotation, flips and scaling.

#include <cstdint>
#include <optional>
#include <utility>

#include "core/document.hpp"

namespace kestro::core {

// Merges layer i into layer i - 1. Fails (document unchanged) only when the
// merged image cannot be allocated.
Status merge_down(Document& doc, std::size_t index);
void resize_canvas(Document& doc, std::uint32_t width, std::uint32_t height, float ax, float ay,
                   std::optional<Rgba8> fill);
void rotate_document(Document& doc, float degrees, bool straighten);
// The canvas size rotate_document gives: the straighten crop, or the
// bounding box of the turned canvas (at least 1 × 1).
std::pair<std::uint32_t, std::uint32_t> rotated_canvas_size(std::uint32_t width, std::uint32_t height, float degrees,
                                                            bool straighten);
std::pair<std::uint32_t, std::uint32_t> straighten_crop_size(std::uint32_t width, std::uint32_t height,
                                                             float degrees);
void flip_document(Document& doc, bool horizontal);
void rotate_document_90(Document& doc, bool clockwise);
// Every layer turned by 180 degrees about the canvas centre; the canvas size
// stays. Layers without an image only move.
void rotate_document_180(Document& doc);
void resize_document(Document& doc, std::uint32_t width, std::uint32_t height);

}  // namespace kestro::core
