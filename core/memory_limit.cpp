#include "core/memory_limit.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kestro::core {

namespace fs = std::filesystem;

namespace {

// v1 reports "no limit" as the largest page-aligned signed 64-bit value;
// anything from 2^62 up is no limit a machine could have.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

std::optional<std::uint64_t> read_limit_file(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value >= kNoLimitFrom) return std::nullopt;
    return value;
}

// A mount of a cgroup hierarchy: where it is, and the cgroup its root is.
struct CgroupMount {
    fs::path point;
    std::string root;
    bool v2 = false;
};

// mountinfo: "id parent major:minor root point options [optional…] - type source super-options".
// Octal escapes (\040 for a blank) are undone in the paths.
std::string unescaped(std::string_view s) {
    auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<CgroupMount> memory_mounts(const fs::path& mountinfo) {
    std::vector<CgroupMount> mounts;
    std::ifstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string& type = dash[1];
        CgroupMount m{unescaped(f[4]), unescaped(f[3]), type == "cgroup2"};
        if (type == "cgroup") {
            std::istringstream opts(dash[3]);
            bool memory = false;
            for (std::string o; std::getline(opts, o, ',');) memory = memory || o == "memory";
            if (!memory) continue;
        } else if (!m.v2) {
            continue;
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// The process's cgroup in the v2 hierarchy ("0::path") or the v1 one that
// holds the memory controller ("N:…,memory,…:path").
std::optional<std::string> own_cgroup(const fs::path& self_cgroup, bool v2) {
    std::ifstream in(self_cgroup);
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        bool match = v2 ? line.compare(0, a, "0") == 0 && controllers.empty() : false;
        if (!v2) {
            std::istringstream list(controllers);
            for (std::string c; std::getline(list, c, ',');) match = match || c == "memory";
        }
        if (match) return line.substr(b + 1);
    }
    return std::nullopt;
}

// The limits from the cgroup up to the mount's root; a mount that shows a
// part of the hierarchy (a container's) starts at its own root.
std::optional<std::uint64_t> limit_along(const CgroupMount& mount, std::string cgroup) {
    if (mount.root != "/" && cgroup.rfind(mount.root, 0) == 0) cgroup.erase(0, mount.root.size());
    const char* file = mount.v2 ? "memory.max" : "memory.limit_in_bytes";
    std::optional<std::uint64_t> least;
    fs::path rel = fs::path(cgroup).relative_path();
    for (;;) {
        if (auto v = read_limit_file(mount.point / rel / file)) least = least ? std::min(*least, *v) : *v;
        if (rel.empty()) break;
        rel = rel.parent_path();
    }
    return least;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const fs::path& self_cgroup, const fs::path& mountinfo) {
    std::optional<std::uint64_t> least;
    for (const CgroupMount& mount : memory_mounts(mountinfo)) {
        const auto cgroup = own_cgroup(self_cgroup, mount.v2);
        if (!cgroup) continue;
        if (auto v = limit_along(mount, *cgroup)) least = least ? std::min(*least, *v) : *v;
    }
    return least;
}

std::uint64_t usable_memory_for(std::uint64_t physical_bytes, std::optional<std::uint64_t> limit) {
    if (physical_bytes == 0) return limit.value_or(0);  // the machine's size unknown
    return limit ? std::min(physical_bytes, *limit) : physical_bytes;
}

std::uint64_t usable_memory_bytes() {
    static const std::uint64_t usable = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGE_SIZE);
        const std::uint64_t physical = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
        return usable_memory_for(physical, cgroup_memory_limit("/proc/self/cgroup", "/proc/self/mountinfo"));
    }();
    return usable;
}

}  // namespace kestro::core
