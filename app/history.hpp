#pragma once
// Undo snapshots.

#include "core/document.hpp"

namespace kestro {

struct App;

// A full copy of the document; layers share their images.
struct Snapshot {
    core::Document document;
};

inline constexpr std::size_t kMaxUndo = 64;

// Snapshots the document onto the undo stack (the oldest dropped past 64),
// clears the redo stack and marks the document modified.
void push_undo(App& app);
// Restores the newest redo snapshot; the history module fills this in.
void apply_redo(App& app);

}  // namespace kestro
