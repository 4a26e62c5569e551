// The kestro executable.

#include <malloc.h>

#include "app/app.hpp"
#include "app/start.hpp"

int main(int argc, char** argv) {
    const auto started = kestro::Clock::now();
    // By default glibc hands freed memory back to the system past 128 KiB,
    // so the software renderer's threads fault in fresh zeroed pages for
    // every frame's work. Start from the thresholds glibc moves to by itself
    // once a large block is freed: blocks from 32 MiB are mapped on their
    // own and go back whole, and an arena keeps up to 64 MiB free at its top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    kestro::exit_process(kestro::run_program(argc, argv, started));
}
