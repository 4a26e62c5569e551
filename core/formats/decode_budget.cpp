/*
 * Works out how many pixel bytes a layered file may decode to from the machine's memory and the
 * process's address-space limit. The total is found once and kept, and the per-layer limit, the
 * reader's error and the writer's check all derive from it, so they agree.
 */
#include "core/formats/decode_budget.hpp"

#include <algorithm>
#include <limits>

#include <sys/resource.h>

#include "core/image.hpp"
#include "core/memory_limit.hpp"

namespace kestro::core {

std::uint64_t file_decode_budget_for(std::uint64_t memory_bytes, std::uint64_t address_limit) {
    // Dividing first keeps the product from overflowing: 8 GiB gives 6 GiB.
    const std::uint64_t share = memory_bytes / 4 * 3;
    // The minimum is applied last, so it wins even over a smaller address limit: 1 GiB of memory
    // gives 768 MiB, raised to 1.5 GiB.
    return std::max(kMinFileDecodeBudgetBytes, std::min(share, address_limit));
}

std::uint64_t file_decode_budget_bytes() {
    // A limit changed after the first call goes unnoticed.
    static const std::uint64_t budget = [] {
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        rlimit as{};
        if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) limit = as.rlim_cur;
        return file_decode_budget_for(usable_memory_bytes(), limit);
    }();
    return budget;
}

std::uint64_t layer_decode_limit_bytes() { return std::min(file_decode_budget_bytes(), kMaxImageBytes); }

ChainedError decode_budget_exceeded() {
    return ChainedError("the layers of this file need more than " + format_byte_size(file_decode_budget_bytes()) +
                        " of pixels when decoded");
}

Status check_reopenable(std::uint64_t layer_bytes, std::uint64_t largest_layer_bytes, std::string_view format) {
    const std::uint64_t budget = file_decode_budget_bytes();
    // Exactly the budget still passes.
    if (layer_bytes > budget) {
        return ChainedError("the layers hold more than " + format_byte_size(budget) + " of pixels, the most a " +
                            std::string(format) + " file opens with on this machine");
    }
    const std::uint64_t per_layer = layer_decode_limit_bytes();
    if (largest_layer_bytes > per_layer) {
        return ChainedError("a layer holds more than " + format_byte_size(per_layer) + " of pixels, the most one " +
                            std::string(format) + " layer opens with on this machine");
    }
    return {};
}

}  // namespace kestro::core
