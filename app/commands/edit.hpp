#pragma once
// The one pattern of a document-changing command: the change is made on a
// copy (layer images are shared, so the copy is cheap), and only when it
// succeeded does the old state go on the history and the copy replace the
// document. A change whose new pixels cannot be allocated thus leaves the
// document and the history as they were and posts an error.

#include <new>
#include <utility>

#include "app/app.hpp"
#include "core/image.hpp"

namespace kestro {

// Posts the refusal of a change that could not be allocated; under the QA
// runner it also counts as a failure.
void report_allocation_failure(App& app, const char* what);

// Throws ImageAllocError when a w × h image could not be allocated: a
// canvas must be compositable.
void require_pixels(std::uint64_t width, std::uint64_t height);

template <class Change>
bool edit_document(App& app, Change&& change) {
    core::Document next = core::clone_document(app.session.document);
    try {
        change(next);
    } catch (const core::ImageAllocError& e) {
        report_allocation_failure(app, e.what());
        return false;
    } catch (const std::bad_alloc&) {
        report_allocation_failure(app, "out of memory");
        return false;
    }
    push_replaced_document(app, std::exchange(app.session.document, std::move(next)));
    return true;
}

}  // namespace kestro
