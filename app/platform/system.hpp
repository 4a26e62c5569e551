#pragma once
// Process, path and locale services of the operating system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/error.hpp"

namespace kestro {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; none
// when neither can be had.
std::optional<std::filesystem::path> config_home();
// The first non-empty of LC_ALL, LC_MESSAGES and LANG; empty when none.
std::string user_locale();
unsigned processor_count();
std::optional<std::filesystem::path> executable_path();

// Starts `program` (searched on PATH) with the argument vector (argv[0]
// included) and, when given, that environment; never through a shell.
core::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>* environment);
// Waits for the child; its exit code (128 + signal when a signal ended it).
core::Result<int> wait_process(pid_t pid);

// The xdg-open argument for a target: an https:// address as it is, or an
// existing directory as a file:// URI. Anything else is refused.
core::Result<std::string> opener_argument(std::string_view target);
// A file:// URI with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace kestro
