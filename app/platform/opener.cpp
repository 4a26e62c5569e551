#include "app/platform/opener.hpp"

#include "app/platform/system.hpp"
#include "app/workers.hpp"

namespace kestro {

core::Status shell_open(std::string_view target) {
    auto arg = opener_argument(target);
    if (!arg) return arg.take_error();
    auto pid = spawn_process("xdg-open", {"xdg-open", arg.value()}, nullptr);
    if (!pid) return pid.take_error();
    const pid_t child = pid.value();
    if (!start_worker([child] { child_reaper_worker(child); })) {
        // Without a waiter the child is reaped here, so it never lingers.
        (void)wait_process(child);
    }
    return {};
}

}  // namespace kestro
