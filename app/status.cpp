/*
 * Writes and ages the status record: each setter ends in set_status_with_kind, which stamps the
 * steady-clock time that status_expired measures from.
 */
#include "app/status.hpp"

namespace kestro {

void set_status_with_kind(StatusMessage& status, StatusKind kind, std::string text) {
    status.text = std::move(text);
    status.kind = kind;
    status.posted_at = Clock::now();
}

void set_status(StatusMessage& status, std::string_view text) {
    set_status_with_kind(status, StatusKind::Plain, std::string(text));
}
void set_status_success(StatusMessage& status, std::string text) {
    set_status_with_kind(status, StatusKind::Success, std::move(text));
}
void set_status_error(StatusMessage& status, std::string text) {
    set_status_with_kind(status, StatusKind::Error, std::move(text));
}

namespace {

// The enum's own values cannot rank the kinds, as Notice (2) is numerically above Error (1).
int seriousness(StatusKind kind) {
    switch (kind) {
        case StatusKind::Error: return 2;
        case StatusKind::Notice: return 1;
        case StatusKind::Plain:
        case StatusKind::Success: break;
    }
    return 0;
}

}  // namespace

void append_status(StatusMessage& status, StatusKind kind, std::string text) {
    if (status.text.empty()) return set_status_with_kind(status, kind, std::move(text));
    // A tie keeps the kind already shown, so Success added to Plain stays Plain.
    const StatusKind shown = seriousness(kind) > seriousness(status.kind) ? kind : status.kind;
    set_status_with_kind(status, shown, status.text + " · " + text);
}

bool status_expired(const StatusMessage& status, Clock::time_point now) {
    if (status.text.empty()) return false;
    // Fractions are cut off: a plain message at 8.9 seconds counts as 8 and stays, and at 9 it
    // expires.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - status.posted_at).count();
    const long long limit = status.kind == StatusKind::Error ? 12 : 8;
    return whole_seconds > limit;
}

}  // namespace kestro
