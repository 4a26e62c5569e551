/*
 * Folds case with GLib, so that texts differing only in case compare equal.
 */
#include "app/ui/case_fold.hpp"

#include <glib.h>

#include <memory>

namespace kestro {

std::string fold_case(std::string_view text) {
    // Checked first because g_utf8_casefold expects valid UTF-8; a NUL inside the text fails too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
    const std::unique_ptr<gchar, decltype(&g_free)> folded(
        g_utf8_casefold(text.data(), static_cast<gssize>(text.size())), &g_free);
    return folded ? std::string(folded.get()) : std::string();
}

}  // namespace kestro
