#pragma once
// Timing and report helpers shared by the benchmark programs. Every
// comparison prints one line: "bench: NAME: ours X ms, PEER Y ms, ratio R".
// Every figure is the median of kRuns timed runs after one untimed warm-up,
// on both sides of a comparison.
//
// Quick mode, KESTRO_BENCH_QUICK set (and not "0"): the tests run every
// benchmark program once this way, to see that it still runs and that no
// file it makes or reads is broken. One timed run after the warm-up, and
// the sizes and counts a program takes through scaled() are a quarter;
// the figures then mean nothing (the lines keep their full-size names).
//
// Broken files: a peer or checker that says a file is broken (a libvips
// warning, words on a checked command's standard error, a failed status)
// is reported with "bench: BROKEN" and the program then exits with status
// 1 whatever main returns, so that no benchmark reports figures over a
// broken file and succeeds.

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kestro::bench {

inline constexpr int kRuns = 5;

inline bool quick_mode() {
    static const bool quick = [] {
        const char* v = std::getenv("KESTRO_BENCH_QUICK");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return quick;
}

// Timed runs of each job.
inline int runs() { return quick_mode() ? 1 : kRuns; }

// A size or count of the full benchmark, a quarter of it in quick mode.
inline std::uint32_t scaled(std::uint32_t full) { return quick_mode() ? std::max<std::uint32_t>(1, full / 4) : full; }

inline std::atomic<bool>& broken_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

inline void report_broken(const std::string& who, const std::string& what) {
    std::fprintf(stderr, "bench: BROKEN: %s: %s\n", who.c_str(), what.c_str());
    std::fflush(stderr);
    broken_flag() = true;
}

namespace detail {

inline void on_peer_warning(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    report_broken(domain != nullptr ? domain : "glib", message != nullptr ? message : "");
}

// Set up before main in every program that includes this header: libvips
// warnings (a corrupt JPEG, a truncated PNG) count as broken files, and a
// run that saw one ends with status 1.
inline const bool kWatching = [] {
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), on_peer_warning,
                      nullptr);
    std::atexit([] {
        if (broken_flag()) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
    });
    return true;
}();

}  // namespace detail

// Runs a peer's or checker's shell command (built only from our own paths
// and literals); a failed status or anything on its standard error says
// the file is broken. True when all was well.
inline bool run_checked(const std::string& who, const std::string& command) {
    FILE* p = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
    if (p == nullptr) {
        report_broken(who, "cannot run " + command);
        return false;
    }
    std::string said;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
    const int status = ::pclose(p);
    if (status == 0 && said.empty()) return true;
    report_broken(who, said.empty() ? "status " + std::to_string(status) + " from " + command : said);
    return false;
}

// An independent reader of the file's format decodes it without a word:
// djpeg for .jpg, pngcheck for .png, dwebp for .webp, unzip -t for .kzp.
inline bool check_file(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    const std::string q = "'" + file.string() + "'";
    if (ext == ".jpg" || ext == ".jpeg") return run_checked("djpeg", "djpeg -outfile /dev/null " + q);
    if (ext == ".png") return run_checked("pngcheck", "pngcheck -q " + q);
    if (ext == ".webp") return run_checked("dwebp", "dwebp -quiet " + q + " -o /dev/null");
    if (ext == ".kzp") return run_checked("unzip -t", "unzip -tqq " + q);
    report_broken("check_file", "no checker for " + file.string());
    return false;
}

// Bytes made in memory, written to a scratch file and checked as above.
template <class Bytes>
bool check_bytes(const Bytes& bytes, const char* extension) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("kestro-bench-check-" + std::to_string(::getpid()) + extension);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) == 0 && written) {
            const bool ok = check_file(file);
            std::filesystem::remove(file);
            return ok;
        }
    }
    report_broken("check_bytes", "cannot write " + file.string());
    return false;
}

// Wall time of one call, in milliseconds.
template <class Fn>
double time_ms(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Medians of runs() samples of each job after one warm-up sample of each
// (discarded), the jobs taking turns so that all meet the same load on a
// shared machine. A sample is a call returning its own time in ms, which
// lets a job leave set-up untimed or a peer time itself; a negative sample
// means the job failed, and its median is then -1.
template <class... Samples>
std::array<double, sizeof...(Samples)> medians_alternating(Samples&&... samples) {
    constexpr std::size_t n = sizeof...(Samples);
    const int count = runs();
    std::array<std::vector<double>, n> times;
    for (auto& t : times) t.resize(static_cast<std::size_t>(count));
    (void)std::initializer_list<int>{(samples(), 0)...};
    for (int run = 0; run < count; ++run) {
        std::size_t job = 0;
        (void)std::initializer_list<int>{(times[job++][static_cast<std::size_t>(run)] = samples(), 0)...};
    }
    std::array<double, n> medians{};
    for (std::size_t job = 0; job < n; ++job) {
        auto& t = times[job];
        std::sort(t.begin(), t.end());
        medians[job] = t.front() < 0 ? -1.0 : t[t.size() / 2];
    }
    return medians;
}

// A sample that times `fn` alone, after an untimed `prepare()` (say,
// emptying the output folder the job writes into).
template <class Prepare, class Fn>
auto timed(Prepare&& prepare, Fn&& fn) {
    return [prepare = std::forward<Prepare>(prepare), fn = std::forward<Fn>(fn)]() mutable {
        prepare();
        return time_ms(fn);
    };
}

template <class Fn>
auto timed(Fn&& fn) {
    return [fn = std::forward<Fn>(fn)]() mutable { return time_ms(fn); };
}

// The median of one job on its own.
template <class Fn>
double median_ms(Fn&& fn) {
    return medians_alternating(timed(fn))[0];
}

inline double load_average() {
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

inline void report(const char* name, double ours_ms, const char* peer, double peer_ms) {
    if (peer_ms < 0) {
        std::printf("bench: %s: ours %.3f ms, %s failed, load %.2f\n", name, ours_ms, peer, load_average());
        report_broken(peer, std::string("failed in ") + name);
    } else {
        std::printf("bench: %s: ours %.3f ms, %s %.3f ms, ratio %.3f, load %.2f\n", name, ours_ms, peer, peer_ms,
                    peer_ms > 0 ? ours_ms / peer_ms : 0.0, load_average());
    }
    std::fflush(stdout);
}

}  // namespace kestro::bench
