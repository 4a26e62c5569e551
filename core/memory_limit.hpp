#pragma once
// How much memory this process may use: the machine's physical memory, or
// less when the process runs under a memory limit (a container, a systemd
// slice, a cgroup made for it). Every memory budget of the core starts
// from this one figure.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestro::core {

// The smallest memory limit on the way from the process's own cgroup up to
// the root of each hierarchy mounted: cgroup v2 `memory.max`, v1
// `memory.limit_in_bytes`. `self_cgroup` is a /proc/PID/cgroup listing and
// `mountinfo` a /proc/PID/mountinfo one. None when no level sets a limit
// ("max", or v1's "no limit" of nearly 2^63) or nothing can be read.
std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& self_cgroup,
                                                 const std::filesystem::path& mountinfo);

// The smaller of `physical_bytes` and `limit` (the limit alone when the
// machine's size is unknown, 0).
std::uint64_t usable_memory_for(std::uint64_t physical_bytes, std::optional<std::uint64_t> limit);

// usable_memory_for this machine and this process; read once.
std::uint64_t usable_memory_bytes();

}  // namespace kestro::core
