#pragma once
// The single status line every command reports through.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

using Clock = std::chrono::steady_clock;

enum class StatusKind : std::uint8_t { Plain = 0, Error = 1, Notice = 2, Success = 3 };

struct StatusMessage {
    std::string text;
    StatusKind kind = StatusKind::Plain;
    Clock::time_point posted_at;
};

// Each replaces the whole record and stamps the time.
void set_status(StatusMessage& status, std::string_view text);
void set_status_success(StatusMessage& status, std::string text);
void set_status_error(StatusMessage& status, std::string text);
void set_status_with_kind(StatusMessage& status, StatusKind kind, std::string text);

// Adds a report to the one on the line, after " · ", so that neither is
// lost; the line takes the more serious kind (Error, then Notice).
void append_status(StatusMessage& status, StatusKind kind, std::string text);

// True once the whole seconds since posting exceed 8 (12 for an error).
bool status_expired(const StatusMessage& status, Clock::time_point now);

}  // namespace kestro
