#include "app/history.hpp"

#include "app/app.hpp"

namespace kestro {

void push_undo(App& app) {
    app.undo_stack.push_back(Snapshot{core::clone_document(app.document)});
    if (app.undo_stack.size() > kMaxUndo) app.undo_stack.erase(app.undo_stack.begin());
    app.redo_stack.clear();
    app.modified = true;
}

void apply_redo(App&) {}

}  // namespace kestro
