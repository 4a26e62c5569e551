/*
 * Hands a checked target to xdg-open as a child process and lets a worker thread reap it, which
 * reports the end through an outcome shared with the caller.
 */
#include "app/platform/opener.hpp"

#include "app/platform/system.hpp"
#include "app/workers.hpp"

namespace kestro {
namespace {

// The blocking wait comes before the lock, so a reader of the outcome is held up for the two
// assignments at most. Both are made under one lock: whoever sees ended also sees the reason.
void wait_for_opener(pid_t child, OpenerOutcome& outcome) {
    auto status = wait_process(child);
    std::string failure = status ? opener_failure(status.value()) : status.error().display();
    std::lock_guard lock(outcome.mutex);
    outcome.failure = std::move(failure);
    outcome.ended = true;
}

}  // namespace

std::string opener_failure(int status) {
    if (status == 0) return {};
    return "xdg-open ended with exit status " + std::to_string(status);
}

core::Result<std::shared_ptr<OpenerOutcome>> shell_open(std::string_view target) {
    auto arg = opener_argument(target);
    if (!arg) return arg.take_error();
    auto pid = spawn_process("xdg-open", {"xdg-open", arg.value()}, nullptr);
    if (!pid) return pid.take_error();
    const pid_t child = pid.value();
    auto outcome = std::make_shared<OpenerOutcome>();
    // The lambda holds its own reference, so the outcome outlives a caller that drops it.
    if (!start_worker([child, outcome] { wait_for_opener(child, *outcome); })) {
        // Without a waiter the child is waited for here, so it never lingers.
        wait_for_opener(child, *outcome);
    }
    return outcome;
}

}  // namespace kestro
