#pragma once
// Named loggers on the standard error stream. Targets look like
// "kestro_core::fonts"; the filter (set once at start-up from SPDLOG_LEVEL)
// decides each target's level by its longest matching prefix, so
// "kestro=info" also covers "kestro::app".

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kestro::core {

// Gets or creates the logger of a target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Sets the filter: comma-separated "level" or "target=level" items
// (trace, debug, info, warn, error, off). The default is "warn". Loggers made
// before and after the call follow it.
void set_log_filter(std::string_view filter);

// Flushes every logger; called before the process ends.
void flush_logs();

}  // namespace kestro::core
