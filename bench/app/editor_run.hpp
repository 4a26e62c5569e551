#pragma once
// Runs the editor of the same build folder as a child process on a QA
// script, with KESTRO_FRAME_STATS on, and hands back its peak resident
// memory and its per-frame figures. The caller runs under a display
// (under_display in gl_window.hpp).

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestro::bench {

// One line of the editor's frame statistics (app/platform/frame_stats.hpp).
struct FrameFigures {
    std::uint64_t step = 0;  // the runner's next command
    double update_ms = 0.0;
    double frame_ms = 0.0;
    std::uint64_t upload_bytes = 0;
};

struct EditorRun {
    bool ok = false;  // ran the script and ended with status 0
    double peak_mb = 0.0;
    std::vector<FrameFigures> frames;
};

// A new folder under /tmp named from `prefix`; empty when none could be made.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The median of a few figures; -1 for none.
inline double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

// build/app/kestro beside this program's build/bench_* file.
inline std::filesystem::path editor_beside_me() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "app" / "kestro";
}

inline std::vector<FrameFigures> read_frame_figures(const std::filesystem::path& path) {
    std::vector<FrameFigures> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        FrameFigures f;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq);
            const double value = std::strtod(word.c_str() + eq + 1, nullptr);
            if (key == "step") f.step = static_cast<std::uint64_t>(value);
            if (key == "update_us") f.update_ms = value / 1000.0;
            if (key == "frame_us") f.frame_ms = value / 1000.0;
            if (key == "upload_bytes") f.upload_bytes = static_cast<std::uint64_t>(value);
        }
        out.push_back(f);
    }
    return out;
}

// The script's commands, one a line, in `dir` (which also holds the
// settings folder, the log and the figures); `env` is added to the
// editor's environment as NAME=VALUE pairs.
inline EditorRun run_editor(const std::filesystem::path& dir, const std::vector<std::string>& commands,
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::filesystem::path script = dir / "run.qa", stats = dir / "frames.stats", log = dir / "run.log";
    {
        std::ofstream out(script);
        for (const std::string& c : commands) out << c << '\n';
    }
    std::filesystem::remove(stats);
    const std::filesystem::path editor = editor_beside_me();
    const std::string qa = "@" + script.string();
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("KESTRO_LANG", "en", 1);
        setenv("KESTRO_FRAME_STATS", stats.c_str(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(editor.c_str(), editor.c_str(), "--qa", qa.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    EditorRun run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // from KiB
    run.frames = read_frame_figures(stats);
    return run;
}

}  // namespace kestro::bench
