#pragma once
// Shared by the raster format tests: a temporary folder, file helpers and
// ImageMagick as the independent reader and writer of test files.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro::core::testing {

// For a fresh process (a death test's): its address space from now on is
// what it holds plus `spare` bytes, so that an allocation of gigabytes
// fails there. One malloc arena: each thread's own would reserve 64 MiB of
// address space it never uses. Exits with 3 when the limit cannot be set.
inline void limit_address_space(std::uint64_t spare) {
    ::mallopt(M_ARENA_MAX, 1);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit as{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE)) + spare, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);
}

// An 11000×11000 canvas holding one small layer: its 484 MB composite
// cannot be made whole under limit_address_space(400 MiB).
inline Document huge_sparse_canvas() {
    Document doc;
    doc.width = doc.height = 11000;
    insert_layer(doc, RgbaImage::filled(300, 200, {200, 40, 40, 255}), "small", 5000, 7000, LayerKind::raster());
    return doc;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command and returns its standard output; empty with `ok` false on
// a non-zero exit.
inline std::string run_command(const std::string& cmd, bool& ok) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        ok = false;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ok = ::pclose(p) == 0;
    return out;
}

inline bool magick_available() {
    static const bool ok = [] {
        bool r = false;
        run_command("convert -version", r);
        return r;
    }();
    return ok;
}

// Fails the calling test (it does not skip it) when ImageMagick is missing.
#define REQUIRE_MAGICK()                                                                                   \
    do {                                                                                                   \
        if (!::kestro::core::testing::magick_available())                                                  \
            FAIL() << "ImageMagick's convert is not on PATH; scripts/install-deps installs it";            \
    } while (0)

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestro-formats-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// `convert {args}`: true on success.
inline bool magick(const std::string& args) {
    bool ok = false;
    run_command("convert " + args, ok);
    return ok;
}

// ImageMagick's own reading of `input` (an input name such as "f.gif[0]"),
// after `ops`, as 8-bit RGBA.
inline bool magick_read(const std::string& input, const std::string& ops, const std::filesystem::path& scratch,
                        RgbaImage& out) {
    bool ok = false;
    const std::string size = run_command("convert " + shell_quote(input) + " " + ops +
                                             " -depth 8 -print '%w %h\\n' " + shell_quote("rgba:" + scratch.string()),
                                         ok);
    if (!ok) return false;
    unsigned w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%u %u", &w, &h) != 2) return false;
    auto bytes = read_bytes(scratch);
    if (bytes.size() != std::size_t{w} * h * 4) return false;
    out = RgbaImage::from_data(w, h, PixelBuffer(bytes.begin(), bytes.end()));
    return true;
}

// Largest difference of any channel; pixels transparent in both compare
// equal whatever their colour.
inline int max_channel_diff(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return 1000;
    int worst = 0;
    for (std::size_t i = 0; i < a.data.size(); i += 4) {
        if (a.data[i + 3] == 0 && b.data[i + 3] == 0) continue;
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(int{a.data[i + c]} - int{b.data[i + c]});
            if (d > worst) worst = d;
        }
    }
    return worst;
}

}  // namespace kestro::core::testing
