// Finding, reading and writing the settings file. The text form lives in
// settings_json.cpp.

#include "app/settings.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "app/platform/system.hpp"
#include "app/settings_json.hpp"
#include "core/formats/atomic_write.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{4} << 20;

// The innermost cause: the system's own error text.
const std::string& root_message(const core::ChainedError& error) {
    const core::ChainedError* e = &error;
    while (e->cause() != nullptr) e = e->cause();
    return e->message();
}

// A path's components as a path compares them: repeated and trailing
// separators and "." components other than a leading one do not count;
// ".." is kept as it is (it may cross a symbolic link).
std::vector<std::string_view> components(const std::string& path) {
    std::vector<std::string_view> out;
    const std::string_view p(path);
    if (p.starts_with('/')) out.emplace_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        const std::size_t end = std::min(p.find('/', i), p.size());
        const std::string_view part = p.substr(i, end - i);
        if (!part.empty() && (part != "." || (out.empty() && i == 0))) out.push_back(part);
        i = end + 1;
    }
    return out;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The next save replaces a file that did not parse with the defaults, and
// with it the user's keymap, recent files and preferences: its bytes are
// kept beside it first (an older copy replaced).
std::filesystem::path kept_path(const std::filesystem::path& path) {
    std::filesystem::path kept = path;
    kept += ".bad";
    return kept;
}

std::optional<std::filesystem::path> report_kept(const std::filesystem::path& kept, const std::string& failure) {
    if (!failure.empty()) {
        core::logger("kestro::settings")->warn("settings: could not keep the unreadable file: {}", failure);
        return std::nullopt;
    }
    core::logger("kestro::settings")->warn("settings: the unreadable file was kept as {}", kept.string());
    return kept;
}

std::optional<std::filesystem::path> keep_unreadable(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
    const std::filesystem::path kept = kept_path(path);
    const auto status = core::write_file_atomic(kept, bytes);
    return report_kept(kept, status ? std::string() : status.error().display());
}

// A file too large to read is moved aside whole rather than copied.
std::optional<std::filesystem::path> keep_unreadable(const std::filesystem::path& path) {
    const std::filesystem::path kept = kept_path(path);
    std::error_code ec;
    std::filesystem::rename(path, kept, ec);
    return report_kept(kept, ec ? ec.message() : std::string());
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
    auto home = config_home();
    if (!home) return std::nullopt;
    return *home / "Kestro" / "settings.json";
}

LoadedSettings load_settings() {
    auto path = settings_path();
    if (!path) return {};
    // A settings file is a few KiB; a huge one is not ours to read at start.
    std::error_code ec;
    if (std::filesystem::is_regular_file(*path, ec) && std::filesystem::file_size(*path, ec) > kMaxSettingsFileBytes && !ec) {
        core::logger("kestro::settings")->warn("settings: {} is larger than {}; using defaults", path->string(),
                                               core::format_byte_size(kMaxSettingsFileBytes));
        return {Settings{}, keep_unreadable(*path)};
    }
    // Missing or unreadable: the defaults, silently; the first save creates it.
    auto bytes = core::read_file_bytes(*path, {kMaxSettingsFileBytes});
    if (!bytes) return {};
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Text editors may leave a byte-order mark; it is not content.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    auto parsed = settings_from_json(text);
    if (!parsed) {
        core::logger("kestro::settings")->warn("settings: {}; using defaults", parsed.error().display());
        return {Settings{}, keep_unreadable(*path, *bytes)};
    }
    LoadedSettings loaded{std::move(parsed.value()), std::nullopt};
    merge_keymap(loaded.settings.keymap, default_keymap());
    return loaded;
}

void save_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // a failure shows in the write
    const std::string text = settings_to_json(settings);
    // Through a temporary file and a rename: a crash mid-write never leaves
    // a truncated file that would reset every setting on the next start.
    const auto status = core::write_file_atomic(
        *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!status) {
        core::logger("kestro::settings")->warn("settings: write {}: {}", path->string(), root_message(status.error()));
    }
}

void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
    const auto key = components(path.native());
    std::erase_if(recent, [&](const std::filesystem::path& p) { return components(p.native()) == key; });
}

}  // namespace kestro
