#pragma once
// Timing and report helpers shared by the benchmark programs. Every
// comparison prints one line: "bench: NAME: ours X ms, PEER Y ms, ratio R".

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestro::bench {

// Best wall time of `runs` calls, in milliseconds.
template <class Fn>
double best_ms(int runs, Fn&& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

inline void report(const char* name, double ours_ms, const char* peer, double peer_ms) {
    std::printf("bench: %s: ours %.2f ms, %s %.2f ms, ratio %.3f\n", name, ours_ms, peer, peer_ms,
                peer_ms > 0 ? ours_ms / peer_ms : 0.0);
    std::fflush(stdout);
}

}  // namespace kestro::bench
