#pragma once
// Opening web pages and folders with the desktop's opener.

#include <string_view>

#include "core/error.hpp"

namespace kestro {

// Starts xdg-open for an https:// address or an existing folder (never
// through a shell); the launched process is reaped by a waiter thread.
core::Status shell_open(std::string_view target);

}  // namespace kestro
