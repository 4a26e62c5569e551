#pragma once
// Opening web pages and folders with the desktop's opener.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestro {

// How an opener ended, handed over by the thread that waits for it.
struct OpenerOutcome {
    std::mutex mutex;
    bool ended = false;
    std::string failure;  // empty when it ended with exit status 0
};

// Starts xdg-open for an https:// address or an existing folder (never
// through a shell). Fails at once when it cannot be started; otherwise a
// waiter thread fills the outcome when xdg-open ends (xdg-open itself
// fails with a non-zero status when the desktop has no handler).
core::Result<std::shared_ptr<OpenerOutcome>> shell_open(std::string_view target);

// The reason an opener that ended with `status` failed; empty for 0.
std::string opener_failure(int status);

}  // namespace kestro
