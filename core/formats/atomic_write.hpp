#pragma once
// Replacing a file only by a complete one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

// How errors name the step that failed: `create` for making the file and
// putting it in place, `write` for writing and flushing its bytes.
struct WriteContexts {
    std::string_view create;
    std::string_view write;
    constexpr WriteContexts(const char* both = "write") : create(both), write(both) {}
    constexpr WriteContexts(std::string_view create_step, std::string_view write_step)
        : create(create_step), write(write_step) {}
};

// Writes `bytes` to a new file in the target's folder, flushes it to disk
// and renames it over `path`; a failure at any step leaves an existing file
// untouched and no temporary file behind. The new file has no name while it
// is written (O_TMPFILE), so even a process killed mid-write leaves nothing;
// where the file system refuses that, a named temporary file is used. A
// symbolic link at `path` is followed, so the file it names is the one
// replaced. A target that exists must be a regular file the user may write
// ("not a regular file", "Permission denied"); a replaced file keeps its
// permission bits and, where the process may set it, its owner. Errors are
// "{context} {path}" around the cause, the context that of the failed step.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         WriteContexts contexts = {});
// The same for a file made of consecutive pieces.
Status write_file_atomic(const std::filesystem::path& path, std::span<const PixelBuffer> pieces,
                         WriteContexts contexts = {});

}  // namespace kestro::core
