/*
 * Measures a frame between a begin and an end hook and writes the figures as one text line to a
 * file chosen through an environment variable. Begin stores the starting clocks and the upload
 * total, the middle hook and the two note functions fill in the same record, and end subtracts,
 * prints and flushes. The record is created on first use and shared without a lock, so the hooks
 * must run in that order on one thread. The upload total sits outside the record and grows even
 * when no file is open.
 */
#include "app/platform/frame_stats.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <imgui.h>

namespace kestro {
namespace {

struct FrameStats {
    std::FILE* out = nullptr;
    std::uint64_t frame = 0;
    std::uint64_t step = 0;
    // Printed as the running total it was given, unlike the upload bytes, which are printed as a
    // difference from the frame's start.
    std::uint64_t rasterisations = 0;
    std::uint64_t uploaded_at_start = 0;
    std::int64_t cpu_at_start = 0;
    std::int64_t update_us = 0;
    std::uint64_t vertices = 0;
    bool canvas_reused = false;
    std::chrono::steady_clock::time_point wall_at_start;
};

std::uint64_t g_uploaded = 0;  // window thread only

std::int64_t thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Whole microseconds, rounded down: 2 s and 345678 ns give 2000345. Only differences between
    // calls on the same thread mean anything.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Opened on first use; stays null (and every hook a no-op) without the
// variable or when the file cannot be written.
FrameStats* stats() {
    // The initialiser runs once, so a failed open is reported once and not tried again.
    static FrameStats* const s = []() -> FrameStats* {
        const char* path = std::getenv("KESTRO_FRAME_STATS");
        if (path == nullptr || *path == '\0') return nullptr;
        std::FILE* f = std::fopen(path, "w");
        if (f == nullptr) {
            std::fprintf(stderr, "Error: cannot write frame statistics to %s\n", path);
            return nullptr;
        }
        auto* created = new FrameStats;  // lives until the process ends
        created->out = f;
        return created;
    }();
    return s;
}

}  // namespace

void frame_stats_begin() {
    FrameStats* s = stats();
    if (s == nullptr) return;
    s->wall_at_start = std::chrono::steady_clock::now();
    s->cpu_at_start = thread_cpu_us();
    s->uploaded_at_start = g_uploaded;
}

void frame_stats_ui_built() {
    FrameStats* s = stats();
    if (s == nullptr) return;
    s->update_us = thread_cpu_us() - s->cpu_at_start;
    const ImDrawData* data = ImGui::GetDrawData();
    // ImGui has no draw data until a frame was rendered, hence the zero.
    s->vertices = data != nullptr ? static_cast<std::uint64_t>(data->TotalVtxCount) : 0;
}

void frame_stats_end() {
    FrameStats* s = stats();
    if (s == nullptr) return;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                            s->wall_at_start);
    s->frame += 1;
    std::fprintf(s->out,
                 "frame=%llu step=%llu update_us=%lld frame_us=%lld vertices=%llu upload_bytes=%llu "
                 "icon_rasters=%llu canvas_reused=%d\n",
                 static_cast<unsigned long long>(s->frame), static_cast<unsigned long long>(s->step),
                 static_cast<long long>(s->update_us), static_cast<long long>(wall.count()),
                 static_cast<unsigned long long>(s->vertices),
                 static_cast<unsigned long long>(g_uploaded - s->uploaded_at_start),
                 static_cast<unsigned long long>(s->rasterisations), s->canvas_reused ? 1 : 0);
    // Cleared so that a frame which reports nothing prints 0. The step and the raster count keep
    // their last values instead.
    s->canvas_reused = false;
    std::fflush(s->out);
}

void note_frame_figures(std::uint64_t icon_rasterisations, std::uint64_t qa_step) {
    FrameStats* s = stats();
    if (s == nullptr) return;
    s->rasterisations = icon_rasterisations;
    s->step = qa_step;
}

void note_canvas_reused(bool reused) {
    FrameStats* s = stats();
    if (s != nullptr) s->canvas_reused = reused;
}

void count_texture_upload(std::uint64_t bytes) { g_uploaded += bytes; }

std::uint64_t texture_bytes_uploaded_total() { return g_uploaded; }

}  // namespace kestro
