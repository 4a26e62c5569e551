#pragma once
// Timing and report helpers shared by the benchmark programs. Every
// comparison prints one line: "bench: NAME: ours X ms, PEER Y ms, ratio R".
// Every figure is the median of kRuns timed runs after one untimed warm-up,
// on both sides of a comparison.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace kestro::bench {

inline constexpr int kRuns = 5;

// Wall time of one call, in milliseconds.
template <class Fn>
double time_ms(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Medians of kRuns samples of each job after one warm-up sample of each
// (discarded), the jobs taking turns so that all meet the same load on a
// shared machine. A sample is a call returning its own time in ms, which
// lets a job leave set-up untimed or a peer time itself; a negative sample
// means the job failed, and its median is then -1.
template <class... Samples>
std::array<double, sizeof...(Samples)> medians_alternating(Samples&&... samples) {
    constexpr std::size_t n = sizeof...(Samples);
    std::array<std::array<double, kRuns>, n> times{};
    (void)std::initializer_list<int>{(samples(), 0)...};
    for (int run = 0; run < kRuns; ++run) {
        std::size_t job = 0;
        (void)std::initializer_list<int>{(times[job++][static_cast<std::size_t>(run)] = samples(), 0)...};
    }
    std::array<double, n> medians{};
    for (std::size_t job = 0; job < n; ++job) {
        auto& t = times[job];
        std::sort(t.begin(), t.end());
        medians[job] = t.front() < 0 ? -1.0 : t[kRuns / 2];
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
    } else {
        std::printf("bench: %s: ours %.3f ms, %s %.3f ms, ratio %.3f, load %.2f\n", name, ours_ms, peer, peer_ms,
                    peer_ms > 0 ? ours_ms / peer_ms : 0.0, load_average());
    }
    std::fflush(stdout);
}

}  // namespace kestro::bench
