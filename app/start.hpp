#pragma once
// Program start: the command line and the GPU back-end preference.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/platform/window.hpp"

namespace kestro {

// Reads the arguments after the program name into files and script.
StartArgs parse_command_line(const std::vector<std::string>& args);
// KESTRO_PREFER_BACKEND's comma-separated names; unknown names are skipped.
BackendSet parse_backend_list(std::string_view value);
// What KESTRO_PREFER_BACKEND allows: OpenGL alone when it is unset or not
// valid UTF-8.
BackendSet preferred_backends(const char* value);
// The GPU set-up from the environment.
GpuSetup gpu_setup_from_environment();

// The environment variable that plays the GPU layer's back-end variable.
inline constexpr const char* kBackendVariable = "LIBGL_ALWAYS_SOFTWARE";
inline constexpr const char* kRelaunchBackend = "1";

// Runs the program, returns the exit status.
int run_program(int argc, char** argv, Clock::time_point started);

}  // namespace kestro
