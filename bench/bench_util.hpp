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

// As above, with an untimed `prepare()` before each call (say, emptying
// the output folder the job writes into).
template <class Prepare, class Fn>
double best_ms(int runs, Prepare&& prepare, Fn&& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        prepare();
        best = std::min(best, best_ms(1, fn));
    }
    return best;
}

struct PairMs {
    double ours;
    double peer;
};

// Best of `runs` each for our job and the peer's, the two alternating so
// that both meet the same load on a shared machine; one untimed call of
// each first warms caches and thread pools.
template <class Ours, class Peer>
PairMs best_ms_alternating(int runs, Ours&& ours, Peer&& peer) {
    ours();
    peer();
    PairMs best{1e300, 1e300};
    for (int i = 0; i < runs; ++i) {
        best.ours = std::min(best.ours, best_ms(1, ours));
        best.peer = std::min(best.peer, best_ms(1, peer));
    }
    return best;
}

inline void report(const char* name, double ours_ms, const char* peer, double peer_ms) {
    std::printf("bench: %s: ours %.3f ms, %s %.3f ms, ratio %.3f\n", name, ours_ms, peer, peer_ms,
                peer_ms > 0 ? ours_ms / peer_ms : 0.0);
    std::fflush(stdout);
}

}  // namespace kestro::bench
