// The raster decoder on arbitrary bytes: PNG, JPEG, GIF, WebP, TIFF, BMP and
// ICO, chosen by the data's leading bytes.

#include <cstddef>
#include <cstdint>

#include "core/formats/open.hpp"
#include "fuzz/fuzz_init.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestro::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto image = kestro::core::decode_image_bytes({data, size});
    if (image) kestro::fuzz::require_whole_pixels(image.value());
    return 0;
}
