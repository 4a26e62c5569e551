// Start-up to the first frame's screenshot (`kestro --screenshot`) against
// a minimal SDL2 + ImGui + OpenGL program doing the same (the floor), the
// peak memory of both, and the CPU time an idle window uses in 5 seconds.
// Needs an X display; without one it runs itself again under xvfb-run.
// Usage: bench_startup [KESTRO [FLOOR]] (defaults: app/kestro and
// app/kestro_startup_floor next to this program).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv, const std::string& config_home) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        setenv("KESTRO_LANG", "en", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// One program's runs, each in its own child, so ru_maxrss of that child
// alone is read. A failed run ends the series with its exit status; the
// time then means nothing.
struct Series {
    std::vector<std::string> argv;
    int status = 0;
    long max_rss_kb = 0;
    void run(const std::string& config_home) {
        if (status != 0) return;
        int st = 0;
        rusage usage{};
        wait4(spawn(argv, config_home), &st, 0, &usage);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
    }
};

double cpu_ms_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // Fields from "state" on: utime and stime are the 12th and 13th.
    if (fields.size() < 13) return -1.0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"};
        for (int i = 0; i < argc; ++i) args.emplace_back(i == 0 ? fs::canonical("/proc/self/exe").string() : argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp("xvfb-run", raw.data());
        std::fprintf(stderr, "bench_startup: no DISPLAY and xvfb-run could not start\n");
        return 1;
    }
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const std::string kestro = argc > 1 ? argv[1] : (here / "app" / "kestro").string();
    const std::string floor = argc > 2 ? argv[2] : (here / "app" / "kestro_startup_floor").string();
    const fs::path tmp = fs::temp_directory_path() / ("bench_startup_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    const std::string config = (tmp / "config").string();

    // The two take turns, so that both meet the same load on a shared machine.
    Series ours{{kestro, "--screenshot", (tmp / "ours.png").string()}};
    Series peer{{floor, "--screenshot", (tmp / "floor.png").string()}};
    const auto [ours_ms, peer_ms] = kestro::bench::medians_alternating(
        kestro::bench::timed([&] { ours.run(config); }), kestro::bench::timed([&] { peer.run(config); }));
    if (ours.status != 0 || peer.status != 0) {
        std::fprintf(stderr, "bench_startup: a run failed (ours %d, floor %d)\n", ours.status, peer.status);
        fs::remove_all(tmp);
        return 1;
    }
    kestro::bench::report("startup to first screenshot", ours_ms, "floor", peer_ms);
    const double ours_mb = static_cast<double>(ours.max_rss_kb) / 1024.0;
    const double peer_mb = static_cast<double>(peer.max_rss_kb) / 1024.0;
    std::printf("bench: peak memory: ours %.1f MB, floor %.1f MB, ratio %.2f\n", ours_mb, peer_mb, ours_mb / peer_mb);

    // An idle window must not repaint: start without a script, let it
    // settle, then measure the CPU it uses in 5 seconds.
    const pid_t pid = spawn({kestro}, config);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = cpu_ms_of(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double after = cpu_ms_of(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("bench: idle 5s cpu: ours %.1f ms\n", after - before);
    std::fflush(stdout);
    fs::remove_all(tmp);
    return before < 0 || after < 0 ? 1 : 0;
}
