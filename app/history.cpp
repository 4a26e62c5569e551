/*
 * Keeps undo and redo stacks of whole-document snapshots, limited by number of steps and by image
 * bytes. Images are told apart by serial and counted once however many layers and steps share
 * them, which works only if take and release run for each snapshot entering or leaving a stack.
 * Undo and redo move the live document onto the opposite stack and put the stored one in its
 * place. The free functions tie this to the program and cancel a running gesture before they touch
 * the history.
 */
#include "app/history.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/canvas/pointer.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/i18n.hpp"
#include "app/ui/widgets.hpp"
#include "core/memory_limit.hpp"

namespace kestro {
namespace {

// The first factor is widened so that the product is 64-bit: 50000 × 50000 × 4 is 10,000,000,000,
// too much for 32 bits.
std::uint64_t image_bytes(const core::RgbaImage& image) { return std::uint64_t{image.width} * image.height * 4; }

}  // namespace

// A quarter of the usable memory, at most 4 GiB: 8 GiB gives 2 GiB, 32 GiB gives 4 GiB. A reading
// of 0 gets the cap, as a budget of 0 would leave a single undo step.
std::uint64_t default_history_budget() {
    constexpr std::uint64_t kCap = std::uint64_t{4} << 30;
    const std::uint64_t usable = core::usable_memory_bytes();
    if (usable == 0) return kCap;
    return std::min(kCap, usable / 4);
}

void History::take(const Snapshot& s) {
    for (const auto& layer : s.document.layers) {
        if (!layer.image) continue;
        StackedImage& held = stacked_images_[layer.image->serial()];
        // Bytes are added for the first holder only; two layers sharing an image raise the count
        // to 2 but the total once.
        if (held.layers++ == 0) {
            held.bytes = image_bytes(*layer.image);
            distinct_bytes_ += held.bytes;
        }
    }
}

// Must run while the snapshot still has its layers, so before its document is moved out or popped.
void History::release(const Snapshot& s) {
    for (const auto& layer : s.document.layers) {
        if (!layer.image) continue;
        const auto it = stacked_images_.find(layer.image->serial());
        if (it == stacked_images_.end() || --it->second.layers != 0) continue;
        distinct_bytes_ -= it->second.bytes;
        stacked_images_.erase(it);
    }
}

void History::push(core::Document before, const core::Document& live) {
    last_gesture_.reset();
    undo_.push_back(Snapshot{std::move(before)});
    take(undo_.back());
    if (undo_.size() > kMaxUndo) {
        release(undo_.front());
        undo_.pop_front();
    }
    // Redo steps would no longer fit the document after a new edit. They go before the trim, which
    // counts on an empty redo stack.
    for (const Snapshot& s : redo_) release(s);
    redo_.clear();
    modified_ = true;
    trim_to_budget(live);
}

void History::push_coalesced(core::Document before, const core::Document& live, std::uint64_t gesture_key) {
    // Later edits of the same gesture keep the first snapshot, so one undo goes back to the state
    // before the gesture began.
    if (last_gesture_ == gesture_key && !undo_.empty()) {
        modified_ = true;
        return;
    }
    push(std::move(before), live);
    // Set after push, which clears it.
    last_gesture_ = gesture_key;
}

bool History::undo(core::Document& live) {
    last_gesture_.reset();
    if (undo_.empty()) return false;
    // The order matters: the step is released while intact, and the live document is moved to the
    // redo stack before it is overwritten.
    release(undo_.back());
    redo_.push_back(Snapshot{std::move(live)});
    take(redo_.back());
    live = std::move(undo_.back().document);
    undo_.pop_back();
    modified_ = true;
    return true;
}

bool History::redo(core::Document& live) {
    last_gesture_.reset();
    if (redo_.empty()) return false;
    release(redo_.back());
    undo_.push_back(Snapshot{std::move(live)});
    take(undo_.back());
    live = std::move(redo_.back().document);
    redo_.pop_back();
    modified_ = true;
    return true;
}

// Takes back the newest step without offering it for redo, and leaves the modified flag alone.
bool History::discard_newest(core::Document& live) {
    last_gesture_.reset();
    if (undo_.empty()) return false;
    release(undo_.back());
    live = std::move(undo_.back().document);
    undo_.pop_back();
    for (const Snapshot& s : redo_) release(s);
    redo_.clear();
    return true;
}

void History::clear() {
    undo_.clear();
    redo_.clear();
    stacked_images_.clear();
    distinct_bytes_ = 0;
    modified_ = false;
    last_gesture_.reset();
}

std::uint64_t History::held_bytes(const core::Document& live) const {
    // The stacks' distinct images less those the live document shows too.
    const std::uint64_t walk = ++walks_;
    std::uint64_t shown = 0;
    for (const auto& layer : live.layers) {
        if (!layer.image) continue;
        const auto it = stacked_images_.find(layer.image->serial());
        if (it == stacked_images_.end() || it->second.seen == walk) continue;
        it->second.seen = walk;
        shown += it->second.bytes;
    }
    return distinct_bytes_ - shown;
}

// Drops the oldest steps first and keeps the newest even if it exceeds the budget alone.
void History::trim_to_budget(const core::Document& live) {
    // Pushes make the redo stack empty, so only undo steps can go. Skip the
    // walk of the live layers while even all the stacks' distinct images
    // fit: documents of many layers sharing few images never walk.
    while (undo_.size() > 1 && distinct_bytes_ > budget_ && held_bytes(live) > budget_) {
        release(undo_.front());
        undo_.pop_front();
        ++budget_drops_;
    }
}

// To be called before the edit, since it stores the document as it is now.
void push_undo(App& app) {
    cancel_gesture(app);
    app.session.history.push(core::clone_document(app.session.document), app.session.document);
}

// For callers that have already replaced the document and hand over the former one.
void push_replaced_document(App& app, core::Document before) {
    cancel_gesture(app);
    app.session.history.push(std::move(before), app.session.document);
}

void push_undo_coalesced(App& app, std::uint64_t gesture_key) {
    cancel_gesture(app);
    app.session.history.push_coalesced(core::clone_document(app.session.document), app.session.document,
                                       gesture_key);
}

void push_field_drag_undo(App& app) {
    push_undo(app);
    // push_undo cancels the running gesture, so the field's drag is continued after it.
    continue_number_field_drag();
}

// A live colour preview is cancelled first: the history would otherwise
// keep its pixels as the document's own. A drag in progress would go on
// editing the restored document without a step of its own.
void apply_undo(App& app) {
    apply_adjustment(app, false);
    cancel_gesture(app);
    // Taking back a text layer just begun is itself the undo; going on would remove a second step.
    if (end_text_edit(app) == TextEditEnd::RolledBackNewLayer) return;
    if (!app.session.history.undo(app.session.document)) return;
    sync_after_canvas_change(app);
    set_status(app.status, tr("Undo"));
}

void apply_redo(App& app) {
    apply_adjustment(app, false);
    cancel_gesture(app);
    end_text_edit(app);
    if (!app.session.history.redo(app.session.document)) return;
    sync_after_canvas_change(app);
    set_status(app.status, tr("Redo"));
}

void note_history_budget(App& app) {
    // Steps dropped for exceeding kMaxUndo are not counted, so they bring no notice.
    if (app.session.history.take_budget_drops() == 0) return;
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("Oldest undo steps dropped to stay within memory")));
}

}  // namespace kestro
