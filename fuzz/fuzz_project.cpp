// The project loader on arbitrary bytes. It reads from a path, so the bytes
// go into an in-memory file named through /proc: no disk traffic per input.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/formats/project.hpp"
#include "fuzz/fuzz_init.hpp"

namespace {

int g_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestro::fuzz::quiet_logs();
    g_fd = ::memfd_create("kestro-fuzz-project", MFD_CLOEXEC);
    kestro::fuzz::require(g_fd >= 0, "memfd_create failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::require(::ftruncate(g_fd, 0) == 0, "ftruncate failed");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
        kestro::fuzz::require(n > 0, "pwrite failed");
        done += static_cast<std::size_t>(n);
    }
    const auto doc = kestro::core::load_project("/proc/self/fd/" + std::to_string(g_fd));
    if (doc) kestro::fuzz::require_whole_layers(doc.value());
    return 0;
}
