// Finding, reading and writing the settings file. The text form lives in
// settings_json.cpp.

#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/platform/system.hpp"
#include "app/settings_json.hpp"
#include "app/settings_merge.hpp"
#include "core/formats/atomic_write.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{4} << 20;
// How long a save may wait for another editor's save to end before it is
// left for a later frame (a save holds the lock for a read, a write and a
// flush to disk).
constexpr std::chrono::milliseconds kSaveLockPatience{50};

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

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool may_write_in(const std::filesystem::path& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

struct FileProblem {
    std::filesystem::path where;
    std::string why;
    // The file can still be read: only changes cannot be kept.
    bool readable = false;
};

// Why the settings file could not be read or could not then be replaced,
// found without opening it (a FIFO or a device is never opened). A missing
// file is no problem while its folder, or the nearest folder above it that
// exists, can take it.
std::optional<FileProblem> file_problem(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return FileProblem{path, errno_text(EISDIR)};
        if (!S_ISREG(st.st_mode)) return FileProblem{path, "not a regular file"};
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return FileProblem{path, errno_text(errno)};
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return FileProblem{path, errno_text(errno), true};
        }
        // The new file is made in the folder and renamed over the old one.
        if (!may_write_in(path.parent_path())) return FileProblem{path.parent_path(), errno_text(errno), true};
        return std::nullopt;
    }
    if (errno != ENOENT) return FileProblem{path, errno_text(errno)};
    for (std::filesystem::path dir = path.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return FileProblem{dir, errno_text(ENOTDIR)};
            if (!may_write_in(dir)) return FileProblem{dir, errno_text(errno)};
            return std::nullopt;
        }
        if (errno != ENOENT) return FileProblem{dir, errno_text(errno)};
        if (dir == dir.parent_path()) return std::nullopt;
    }
}

// The record as this session last read it from the file or wrote it
// there: a save carries over only the fields changed since.
struct SessionBase {
    std::filesystem::path path;
    Settings record;
    // The file did not parse at the load and its bytes were kept then.
    bool kept_at_load = false;
};
std::optional<SessionBase>& session_base() {
    static std::optional<SessionBase> base;
    return base;
}

// A reason the settings cannot be kept, told to the user once a session.
struct Problem {
    std::optional<std::string> untold;
    bool told = false;
};
Problem& problem() {
    static Problem p;
    return p;
}

void note_problem(const std::filesystem::path& where, const std::string& why) {
    Problem& p = problem();
    if (!p.told && !p.untold) p.untold = where.string() + ": " + why;
}

core::Result<Settings> parse_settings(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Text editors may leave a byte-order mark; it is not content.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return settings_from_json(text);
}

Settings parsed_record(Settings settings) {
    merge_keymap(settings.keymap, default_keymap());
    return settings;
}

LoadedSettings read_settings_file(const std::filesystem::path& path) {
    if (auto bad = file_problem(path)) {
        note_problem(bad->where, bad->why);
        if (!bad->readable) {
            core::logger("kestro::settings")->warn("settings: {}: {}; using defaults", bad->where.string(), bad->why);
            return {};
        }
        // A file that cannot be replaced still holds the user's choices.
        core::logger("kestro::settings")->warn("settings: {}: {}; changes will not be saved", bad->where.string(),
                                               bad->why);
    }
    // A settings file is a few KiB; a huge one is not ours to read at start.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > kMaxSettingsFileBytes && !ec) {
        core::logger("kestro::settings")->warn("settings: {} is larger than {}; using defaults", path.string(),
                                               core::format_byte_size(kMaxSettingsFileBytes));
        return {Settings{}, keep_unreadable(path)};
    }
    // Missing: the defaults, silently; the first save creates it.
    if (!std::filesystem::exists(path, ec)) return {};
    auto bytes = core::read_file_bytes(path, {kMaxSettingsFileBytes});
    if (!bytes) {
        core::logger("kestro::settings")->warn("settings: {}; using defaults", bytes.error().display());
        note_problem(path, root_message(bytes.error()));
        return {};
    }
    auto parsed = parse_settings(*bytes);
    if (!parsed) {
        core::logger("kestro::settings")->warn("settings: {}; using defaults", parsed.error().display());
        return {Settings{}, keep_unreadable(path, *bytes)};
    }
    return {parsed_record(std::move(parsed.value())), std::nullopt};
}

// The latest record a save could not write yet: another editor held the
// file. The next try writes it.
std::optional<Settings>& pending_save() {
    static std::optional<Settings> pending;
    return pending;
}

void fail_save(const std::filesystem::path& where, const std::string& why) {
    core::logger("kestro::settings")->warn("settings: write {}: {}", where.string(), why);
    note_problem(where, why);
}

// An advisory lock on the settings folder, held from the read of the file
// to the rename of the new one, so that two editors never merge onto the
// same old file. (The folder, not a lock file: it leaves nothing beside the
// file, and the rename cannot swap it for another.) Taken without
// blocking, tried again every millisecond up to the patience given; busy
// when another editor holds it all that while. Where the folder cannot be
// opened or its file system has no locks, the save goes ahead unlocked.
class SettingsLock {
public:
    SettingsLock(const std::filesystem::path& path, std::chrono::milliseconds patience) {
        fd_ = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) {
                busy_ = errno == EWOULDBLOCK;
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~SettingsLock() {
        if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

// Carries this session's changes onto the file as it is now and writes
// the result; the caller holds the lock.
void write_merged(const std::filesystem::path& path, const Settings& settings) {
    auto log = core::logger("kestro::settings");
    std::error_code ec;
    // Another editor may have saved its own changes since this session
    // read the file: they stay, and only this session's are carried over.
    Settings merged = settings;
    std::optional<SessionBase>& base = session_base();
    if (base && base->path == path && std::filesystem::exists(path, ec)) {
        auto bytes = core::read_file_bytes(path, {kMaxSettingsFileBytes});
        if (!bytes) return fail_save(path, root_message(bytes.error()));
        auto on_disk = parse_settings(*bytes);
        if (on_disk) {
            merged = merge_session_changes(parsed_record(std::move(on_disk.value())), base->record, settings);
        } else if (!base->kept_at_load) {
            // Made unreadable since this session read it: kept as at a load.
            log->warn("settings: {}; replacing it", on_disk.error().display());
            keep_unreadable(path, *bytes);
        }
    }
    const std::string text = settings_to_json(merged);
    // Through a temporary file and a rename: a crash mid-write never leaves
    // a truncated file that would reset every setting on the next start.
    const auto status = core::write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!status) return fail_save(path, root_message(status.error()));
    base = SessionBase{path, settings};
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
    auto home = config_home();
    if (!home) return std::nullopt;
    return *home / "Kestro" / "settings.json";
}

LoadedSettings load_settings() {
    problem() = Problem{};
    session_base().reset();
    pending_save().reset();
    auto path = settings_path();
    if (!path) return {};
    LoadedSettings loaded = read_settings_file(*path);
    session_base() = SessionBase{*path, loaded.settings, loaded.kept_as.has_value()};
    return loaded;
}

void save_settings(const Settings& settings) {
    pending_save() = settings;
    retry_settings_save(kSaveLockPatience);
}

bool settings_save_waiting() { return pending_save().has_value(); }

void retry_settings_save(std::chrono::milliseconds patience) {
    std::optional<Settings>& pending = pending_save();
    if (!pending) return;
    auto path = settings_path();
    if (!path) {
        pending.reset();
        return;
    }
    if (auto bad = file_problem(*path)) {
        pending.reset();
        return fail_save(bad->where, bad->why);
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // a failure shows in the write
    const SettingsLock lock(*path, patience);
    if (lock.busy()) return;  // kept for a later try
    const Settings settings = std::move(*pending);
    pending.reset();
    write_merged(*path, settings);
}

std::optional<std::string> take_settings_problem() {
    Problem& p = problem();
    if (!p.untold) return std::nullopt;
    p.told = true;
    return std::exchange(p.untold, std::nullopt);
}

void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
    const auto key = components(path.native());
    std::erase_if(recent, [&](const std::filesystem::path& p) { return components(p.native()) == key; });
}

}  // namespace kestro
