/*
 * Handles the failure side of edit_document: one function reports a refused allocation, the other
 * raises one early.
 */
#include "app/commands/edit.hpp"

#include "app/i18n.hpp"

namespace kestro {

void report_allocation_failure(App& app, const char* what) {
    set_status_error(app.status, tr_fmt("Not enough memory for this change: {}", std::string(what)));
    if (app.qa_runner) {
        qa_line("qa: ASSERT FAILED refused: " + std::string(what));
        app.qa_runner->failures.push_back(std::string("refused: ") + what);
    }
}

// Call it inside an edit_document change, which catches the throw and keeps the old document.
void require_pixels(std::uint64_t width, std::uint64_t height) {
    auto bytes = core::checked_rgba_bytes(width, height);
    if (!bytes) throw core::ImageAllocError(bytes.error().display());
}

}  // namespace kestro
