#pragma once
// Per-frame figures for the frame-budget benchmark, collected only when
// KESTRO_FRAME_STATS names a file: one line per frame, flushed as it is
// written, so a driver outside the process can read the figures while the
// window runs and after it is killed.
//
//   frame=N step=S update_us=U frame_us=W vertices=V upload_bytes=B icon_rasters=R canvas_reused=C
//
// update_us is the window thread's CPU time from the start of the frame to
// the built draw data; frame_us the wall time of the whole frame including
// rendering and the buffer swap; upload_bytes the texture bytes handed to
// the renderer in the frame; icon_rasters the icon rasterisations so far;
// step the QA runner's next command (0 without a script); canvas_reused 1
// when the canvas showed its kept picture, moved, instead of drawing it.

#include <cstdint>

namespace kestro {

// Window-thread calls, cheap no-ops while the statistics are off.
void frame_stats_begin();
void frame_stats_ui_built();  // after ImGui::Render
void frame_stats_end();       // after the swap; writes the line

// The app's own figures of the frame, given at the end of its update.
void note_frame_figures(std::uint64_t icon_rasterisations, std::uint64_t qa_step);
void note_canvas_reused(bool reused);

// Texture bytes handed to the renderer, counted at every upload whether or
// not the statistics are on.
void count_texture_upload(std::uint64_t bytes);
std::uint64_t texture_bytes_uploaded_total();

}  // namespace kestro
