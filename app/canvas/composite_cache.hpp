#pragma once
// The document composites the canvas paints in place of the layers: made
// on the window thread when small, by a worker when large (the canvas
// keeps the last one meanwhile), and kept until what they are made of
// changes (their fingerprint).

#include <cstddef>
#include <cstdint>

#include "core/document.hpp"

namespace kestro {

struct App;
struct CompositeCache;

// The composite of the document's layers [first, last) kept in `cache`
// (the layers below a Move drag use the document's, those above it their
// own), made when their fingerprint changed. While a worker makes it, the
// one the cache holds for a canvas of the same size; null when there is
// none yet, or when it cannot be allocated (reported once per fingerprint
// when layers blend): the canvas then draws layer by layer.
const core::RgbaImage* cached_composite(App& app, CompositeCache& cache, const core::Document& doc,
                                        std::size_t first, std::size_t last);
// The whole document's, in the document's cache.
const core::RgbaImage* cached_composite(App& app, const core::Document& doc);
// True while a worker makes the cache's composite.
bool composite_pending(const CompositeCache& cache);

// The document of only layers [first, last), with what compositing reads
// of them (no names, no text): in a blended document a Move drag
// composites those below and above the moving ones once each and draws
// the moving layers one by one between them; a worker composites it.
core::Document layer_slice(const core::Document& doc, std::size_t first, std::size_t last);

}  // namespace kestro
