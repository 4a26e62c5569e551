// The PSD/PSB reader on arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "core/formats/psd_read.hpp"
#include "fuzz/fuzz_init.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestro::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto doc = kestro::core::read_psd_document({data, size});
    // A refused input is a normal outcome. Only an accepted document is checked, and a layer whose
    // buffer disagrees with its size aborts the run.
    if (doc) kestro::fuzz::require_whole_layers(doc.value());
    return 0;
}
