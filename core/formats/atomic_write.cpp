#include "core/formats/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::core {
namespace {

ChainedError system_error(std::string_view context, const std::filesystem::path& path, int err) {
    return ChainedError(std::string(context) + " " + path.string(),
                        ChainedError(std::error_code(err, std::generic_category()).message()));
}

// Short, and used relative to the folder's descriptor: a target whose path
// is near PATH_MAX is replaced as well as any other. Random from the
// kernel; creation is exclusive either way, so a name someone guessed or
// took only costs another try.
std::string temp_name() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        bits = (t * 0x9e3779b97f4a7c15ull) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    bits ^= counter.fetch_add(1, std::memory_order_relaxed);
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string name = ".kestro-";
    for (int i = 0; i < 8; ++i, bits >>= 5) name += kDigits[bits & 31];
    return name;
}

// How a write went: 0, or the errno value of the failed step and whether
// that step was writing the bytes (else making the file or putting it in
// place).
struct Written {
    int err = 0;
    bool writing = false;
};
Written creating(int err) { return {err, false}; }
Written writing(int err) { return {err, true}; }

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Everything through fsync; an errno value, or 0.
using Pieces = std::span<const std::span<const std::uint8_t>>;

int write_all(int fd, Pieces pieces, const struct stat* replaced) {
    if (replaced != nullptr) {
        // A replaced file keeps its owner where we may give it (the group
        // alone when only that is allowed), and its permission bits; the
        // owner goes first, as changing it may clear set-id bits.
        if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
        if (::fchmod(fd, replaced->st_mode & 07777) != 0) return errno;
    }
    for (const auto& bytes : pieces) {
        const std::uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return ::fsync(fd) != 0 ? errno : 0;
}

// The folder the files go in, and the target's name in it.
struct Place {
    int dir;
    std::string name;
};

// Moves a complete temporary file over the target; the temporary is gone
// afterwards either way. An errno value, or 0.
int commit(const std::string& temp, const Place& at) {
    if (::renameat(at.dir, temp.c_str(), at.dir, at.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(at.dir, temp.c_str(), 0);
        return err;
    }
    // The rename itself reaches the disk with the folder's entry.
    ::fsync(at.dir);
    return 0;
}

// Through an unnamed file, which vanishes by itself if the process dies
// while writing: it gets a name only once complete, and keeps it only for
// the moment before the rename. None when the file system (or a missing
// /proc) does not allow it.
std::optional<Written> write_unnamed(const Place& at, Pieces bytes, const struct stat* replaced) {
    // 0666 lets the process umask decide, as for any new file.
    const int fd = ::openat(at.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    const FdCloser closer{fd};
    if (const int err = write_all(fd, bytes, replaced)) return writing(err);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temp_name();
        if (::linkat(AT_FDCWD, self.c_str(), at.dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return creating(commit(temp, at));
        if (errno == ENOENT) return std::nullopt;
        if (errno != EEXIST) return creating(errno);
    }
    return creating(EEXIST);
}

// Through a named temporary file, removed on every failure we survive.
Written write_named(const Place& at, Pieces bytes, const struct stat* replaced) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_name();
        fd = ::openat(at.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return creating(errno);
    }
    if (fd < 0) return creating(EEXIST);
    int err = write_all(fd, bytes, replaced);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlinkat(at.dir, temp.c_str(), 0);
        return writing(err);
    }
    return creating(commit(temp, at));
}

Status write_pieces(const std::filesystem::path& path, Pieces bytes, WriteContexts contexts) {
    const std::string_view context = contexts.create;
    // The file a symbolic link names is the one replaced, so the link stays.
    std::filesystem::path target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        target = std::filesystem::weakly_canonical(path, ec);
        if (ec) return system_error(context, path, ec.value());
    }
    bool replaces_file = false;
    if (::stat(target.c_str(), &st) == 0) {
        // A rename would put our file in place of a device, a FIFO or a
        // folder; none of them is ours to replace.
        if (!S_ISREG(st.st_mode)) {
            return ChainedError(std::string(context) + " " + path.string(),
                                ChainedError(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file"));
        }
        // The folder's write permission would let the rename replace a
        // file the user may not write.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return system_error(context, path, errno);
        replaces_file = true;
    } else if (errno != ENOENT) {
        return system_error(context, path, errno);
    }
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may write but not list still takes the file; only its
    // entry's flush is then left to the system.
    if (dir_fd < 0 && errno == EACCES) dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return system_error(context, path, errno);
    const FdCloser closer{dir_fd};
    const Place at{dir_fd, target.filename().string()};
    const struct stat* replaced = replaces_file ? &st : nullptr;
    std::optional<Written> written = write_unnamed(at, bytes, replaced);
    if (!written) written = write_named(at, bytes, replaced);
    if (written->err != 0) return system_error(written->writing ? contexts.write : contexts.create, path, written->err);
    return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         WriteContexts contexts) {
    const std::span<const std::uint8_t> one[] = {bytes};
    return write_pieces(path, one, contexts);
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const PixelBuffer> pieces,
                         WriteContexts contexts) {
    std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
    return write_pieces(path, spans, contexts);
}

}  // namespace kestro::core
