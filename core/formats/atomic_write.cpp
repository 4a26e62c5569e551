#include "core/formats/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::core {
namespace {

ChainedError system_error(std::string_view context, const std::filesystem::path& path, int err) {
    return ChainedError(std::string(context) + " " + path.string(),
                        ChainedError(std::error_code(err, std::generic_category()).message()));
}

std::string temp_name() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t mix = (t * 0x9e3779b97f4a7c15ull) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ n;
    char buf[40];
    std::snprintf(buf, sizeof buf, ".kestro-%016llx.tmp", static_cast<unsigned long long>(mix));
    return buf;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string_view context) {
    std::filesystem::path target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / temp_name();
        // 0666 lets the process umask decide, as for any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return system_error(context, path, errno);
    }
    if (fd < 0) return system_error(context, path, EEXIST);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return system_error(context, path, err);
    };
    // A replaced file keeps its permission bits.
    if (exists && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return system_error(context, path, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return system_error(context, path, err);
    }
    // The rename itself reaches the disk with the folder's entry.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace kestro::core
