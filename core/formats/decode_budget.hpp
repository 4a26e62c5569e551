#pragma once
// The cap on what one layered file (a project or a PSD) may decode to in
// all. Each image is held to a limit; without a total, a small file naming
// many large images still costs gigabytes. The cap follows the machine, and
// the writers refuse a document beyond it, so that every file we write opens
// again where it was written.

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"

namespace kestro::core {

// Never below this, so small machines still open layered photos.
inline constexpr std::uint64_t kMinFileDecodeBudgetBytes = std::uint64_t{3} << 29;

// Three quarters of `memory_bytes`, within `address_limit` (the process's
// address-space limit, or UINT64_MAX), and never below the minimum.
std::uint64_t file_decode_budget_for(std::uint64_t memory_bytes, std::uint64_t address_limit);

// file_decode_budget_for the memory this process may use (the machine's,
// within its memory limit); computed once. A batch run shares this one
// budget among all the files it has in work.
std::uint64_t file_decode_budget_bytes();

// The largest image one layer of a layered file may decode to: the budget,
// within the cap on any one image.
std::uint64_t layer_decode_limit_bytes();

// The reader's refusal, naming the budget.
ChainedError decode_budget_exceeded();

// Whether a document whose layer images hold `layer_bytes` in all (each no
// larger than `largest_layer_bytes`) opens again; else the writer's refusal,
// naming the limit. `format` names the file ("project", "PSD").
Status check_reopenable(std::uint64_t layer_bytes, std::uint64_t largest_layer_bytes, std::string_view format);

}  // namespace kestro::core
