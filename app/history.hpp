#pragma once
// The undo history: both stacks of whole-document snapshots and the
// modified flag. Snapshots share layer images with the live document, so a
// step costs the layer records, not the pixels; what the history alone
// keeps alive is bounded by a byte budget besides the 64-step limit.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/document.hpp"

namespace kestro {

struct App;

// A full copy of the document; layers share their images.
struct Snapshot {
    core::Document document;
};

inline constexpr std::size_t kMaxUndo = 64;

// A quarter of the memory the process may use (the machine's, or less
// under a memory limit), at most 4 GiB.
std::uint64_t default_history_budget();

class History {
public:
    explicit History(std::uint64_t byte_budget = default_history_budget()) : budget_(byte_budget) {}

    // Takes the state before a change: at most 64 steps, the redo stack
    // emptied, the document marked modified; the oldest steps go while the
    // pixels only the history holds pass the budget (the newest stays).
    void push(core::Document before, const core::Document& live);
    // As push, but a gesture that repeats with the same key right after
    // its own step (a held arrow key) adds no further step.
    void push_coalesced(core::Document before, const core::Document& live, std::uint64_t gesture_key);
    // Swap the live document with the newest state; false when there is none.
    bool undo(core::Document& live);
    bool redo(core::Document& live);
    // Drops the live state for the newest undo state without keeping it
    // for redo (a rolled-back new text layer); false when there is none.
    bool discard_newest(core::Document& live);
    // Forgets every step and clears the modified flag (a new document).
    void clear();

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    std::size_t undo_count() const { return undo_.size(); }
    std::size_t redo_count() const { return redo_.size(); }
    bool modified() const { return modified_; }
    void set_modified(bool modified) { modified_ = modified; }
    // Bytes of the layer images the stacks hold that `live` does not.
    std::uint64_t held_bytes(const core::Document& live) const;
    std::uint64_t budget() const { return budget_; }
    // How many steps the budget has dropped since the last call.
    std::size_t take_budget_drops() { return std::exchange(budget_drops_, 0); }

private:
    // An image the stacks hold, by serial: how many of their layers show it.
    struct StackedImage {
        std::uint64_t bytes = 0;
        std::uint64_t layers = 0;
        std::uint64_t seen = 0;  // the held_bytes walk that last counted it
    };

    void trim_to_budget(const core::Document& live);
    // Every snapshot enters and leaves the stacks through these.
    void take(const Snapshot& s);
    void release(const Snapshot& s);

    std::deque<Snapshot> undo_;
    std::deque<Snapshot> redo_;
    bool modified_ = false;
    std::optional<std::uint64_t> last_gesture_;
    // The distinct images of both stacks and their bytes, kept as snapshots
    // come and go, so that a push costs its own layers, not the stacks'.
    mutable std::unordered_map<std::uint64_t, StackedImage> stacked_images_;
    std::uint64_t distinct_bytes_ = 0;
    mutable std::uint64_t walks_ = 0;
    std::uint64_t budget_;
    std::size_t budget_drops_ = 0;
};

// The App's edit pattern around the history. Every step ends the pointer
// gesture in progress without applying it: a drag made on the document
// before the change would land on whatever the change left in its place
// (a deleted layer's handle drag resizing the layer that became active).
// Snapshots the unchanged document before a change.
void push_undo(App& app);
// The same for a change made on a copy: `before` is the document it replaced.
void push_replaced_document(App& app, core::Document before);
// As push_undo, but a gesture that repeats with `gesture_key` right after
// its own step (a held arrow key) adds no further step.
void push_undo_coalesced(App& app, std::uint64_t gesture_key);
// As push_undo, for the one step a number field's drag takes at its first
// change: the drag itself goes on.
void push_field_drag_undo(App& app);
void apply_undo(App& app);
void apply_redo(App& app);
// Once a frame: tells in the status line that the budget dropped steps.
void note_history_budget(App& app);

// A 64-bit hash of what decides the document's composite (canvas size,
// each layer's id, image, position, opacity, visibility, blend and group,
// each group's id, opacity and visibility).
std::uint64_t doc_fingerprint(const core::Document& doc);
// The fingerprint of the document of only layers [first, last), without
// making that document.
std::uint64_t doc_fingerprint(const core::Document& doc, std::size_t first, std::size_t last);

}  // namespace kestro
