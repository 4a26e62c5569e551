/*
 * Hands out one cached logger per target name, all writing to a single shared stderr sink. A
 * filter string is parsed into a default level and a list of target rules, and the rules decide
 * the level of each logger. Setting a filter also updates the loggers already handed out, so
 * callers may keep their pointers. One mutex guards the whole shared state.
 */
#include "core/log.hpp"

#include "core/unicode.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

namespace kestro::core {
namespace {

struct LogState {
    std::mutex mutex;
    spdlog::level::level_enum default_level = spdlog::level::warn;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> rules;  // target prefix → level
    // The transparent std::less<> lets find take a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: detached workers may log at exit
    return *s;
}

// Ignores case and leaves out untouched when the text names no level, so callers read it only
// after a true result.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
    static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
        {"off", spdlog::level::off}};
    const std::string lower = ascii_lower(text);
    for (const auto& [name, level] : names) {
        if (lower == name) {
            out = level;
            return true;
        }
    }
    return false;
}

// A rule matches a target when it equals it or is a prefix ending at a "::".
bool rule_matches(std::string_view rule, std::string_view target) {
    if (target.substr(0, rule.size()) != rule) return false;
    // The rule "kestro" covers "kestro::app" but not "kestro_core::fonts", where "_c" follows the
    // prefix instead of "::".
    return target.size() == rule.size() || target.substr(rule.size(), 2) == "::";
}

spdlog::level::level_enum level_for(const LogState& s, std::string_view target) {
    spdlog::level::level_enum level = s.default_level;
    std::size_t best = 0;
    for (const auto& [prefix, lvl] : s.rules) {
        // With >=, the later of two equally long rules wins; otherwise order does not matter.
        // Given "kestro=info,kestro::app=debug", the target "kestro::app::ui" gets debug.
        if (prefix.size() >= best && rule_matches(prefix, target)) {
            best = prefix.size();
            level = lvl;
        }
    }
    return level;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    // Built directly instead of through spdlog's registry, so spdlog::get does not find these
    // loggers.
    auto lg = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    lg->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
    lg->set_level(level_for(s, target));
    s.loggers.emplace(std::string(target), lg);
    return lg;
}

void set_log_filter(std::string_view filter) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Each call starts from scratch: a new filter replaces the previous one and an empty filter
    // restores warn everywhere.
    s.default_level = spdlog::level::warn;
    s.rules.clear();
    while (!filter.empty()) {
        const std::size_t comma = filter.find(',');
        std::string_view item = trim(filter.substr(0, comma));
        // Without a further comma the rest becomes empty, which ends the loop.
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        if (item.empty()) continue;
        spdlog::level::level_enum level;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (parse_level(item, level)) {
                // When several bare levels are given, the last one stands.
                s.default_level = level;
            } else {
                // A bare target name enables everything for it.
                s.rules.emplace_back(std::string(item), spdlog::level::trace);
            }
        } else if (parse_level(trim(item.substr(eq + 1)), level)) {
            // Reached only for a known level; an item such as "kestro=loud" is dropped.
            s.rules.emplace_back(std::string(trim(item.substr(0, eq))), level);
        }
    }
    for (auto& [name, lg] : s.loggers) lg->set_level(level_for(s, name));
}

void flush_logs() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [name, lg] : s.loggers) lg->flush();
}

}  // namespace kestro::core
