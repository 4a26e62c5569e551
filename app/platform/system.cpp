/*
 * Looks up the user's environment, starts and reaps child processes, and prepares targets for the
 * desktop's opener. The path and locale lookups report absence as an empty result, while the
 * process and target functions return a chained error. A pid from spawn_process has to be
 * collected with wait_process, or the ended child stays behind as a zombie. opener_argument relies
 * on file_uri for folders.
 */
#include "app/platform/system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/info.h>

extern char** environ;

namespace kestro {

std::optional<std::filesystem::path> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::string user_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset, so the next name gets its turn.
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
    }
    return {};
}

unsigned processor_count() { return static_cast<unsigned>(tbb::info::default_concurrency()); }

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

core::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>* environment) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call; posix_spawnp takes char* but leaves
    // the strings unchanged.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment != nullptr) {
        for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so rc is read and not errno.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(),
                                environment != nullptr ? env.data() : environ);
    if (rc != 0) return core::ChainedError("start " + program, core::ChainedError(std::strerror(rc)));
    return pid;
}

core::Result<int> wait_process(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal to this process can interrupt the wait before the child has ended; the wait
        // then starts over.
        if (errno != EINTR) return core::ChainedError("wait for child", core::ChainedError(std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

std::string file_uri(const std::filesystem::path& absolute) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned bytes keep the shift within the 16 digits: a space becomes %20 and the byte 0xC3
    // becomes %C3.
    for (unsigned char c : absolute.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

core::Result<std::string> opener_argument(std::string_view target) {
    if (target.starts_with("https://")) {
        for (unsigned char c : target) {
            if (c <= ' ' || c == 0x7f) return core::ChainedError("refused to open an address with blanks or controls");
        }
        return std::string(target);
    }
    std::error_code ec;
    const std::filesystem::path p(target);
    if (std::filesystem::is_directory(p, ec)) {
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec) return file_uri(abs.lexically_normal());
    }
    return core::ChainedError("refused to open " + std::string(target) + ": not an https address or a folder");
}

}  // namespace kestro
