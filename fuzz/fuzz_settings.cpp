// The settings reader on arbitrary text. Whatever it accepts, the writer
// must write in a form it accepts again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings_json.hpp"
#include "fuzz/fuzz_init.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestro::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = kestro::settings_from_json({reinterpret_cast<const char*>(data), size});
    if (settings) {
        const std::string text = kestro::settings_to_json(settings.value());
        kestro::fuzz::require(kestro::settings_from_json(text).ok(), "written settings do not read back");
    }
    return 0;
}
