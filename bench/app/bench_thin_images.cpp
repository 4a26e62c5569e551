// Long thin images opened in the real window: a 100,000,000 × 1 PNG and a
// 1 × 20,000,000 one (1-bit white, 12 KB and 39 KB), each opened by a QA
// script in the editor of this build once its empty window is up. Figures:
// the editor's peak resident memory, and the wall time from the start of
// the frame that opens the file to the end of the frame after it (the
// first display and the frame that follows), against the window with no
// file (its peak, and no time). The files are written here with zlib, a
// band of rows at a time. Without a display the program runs itself under
// Xvfb.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/app/editor_run.hpp"
#include "bench/app/gl_window.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro;

constexpr int kThinRuns = 3;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::ofstream& file, const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(crc32(0L, Z_NULL, 0), out.data() + 4, static_cast<uInt>(out.size() - 4));
    put32(out, static_cast<std::uint32_t>(crc));
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// A white 1-bit grey PNG of width × height, deflated at level 9.
bool write_white_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::size_t row_bytes = (std::size_t{width} + 7) / 8 + 1;
    std::vector<std::uint8_t> row(row_bytes, 0xff);
    row[0] = 0;  // filter None
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) return false;
    std::vector<std::uint8_t> idat, out(1 << 16);
    const auto drain = [&](int flush) {
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        zs.next_in = row.data();
        zs.avail_in = static_cast<uInt>(row.size());
        drain(Z_NO_FLUSH);
    }
    drain(Z_FINISH);
    deflateEnd(&zs);
    std::ofstream file(path, std::ios::binary);
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    file.write(kSignature, 8);
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter choice, no interlace
    chunk(file, "IHDR", ihdr);
    chunk(file, "IDAT", idat);
    chunk(file, "IEND", {});
    return static_cast<bool>(file);
}

struct Opened {
    double open_ms = -1.0;
    double peak_mb = -1.0;
};

// The script: the empty window drawn, the file opened, a few frames, quit.
// The open command is the second, so its frame is the first reporting
// step 2.
Opened open_in_editor(const fs::path& dir, const fs::path& file) {
    const bench::EditorRun run =
        bench::run_editor(dir, {"wait:2", "open:" + file.string(), "assert:layers=1", "wait:5", "quit"});
    if (!run.ok) return {};
    const auto& f = run.frames;
    const auto at = std::find_if(f.begin(), f.end(), [](const bench::FrameFigures& x) { return x.step >= 2; });
    if (at == f.end() || at + 1 == f.end()) return {};
    return {at->frame_ms + (at + 1)->frame_ms, run.peak_mb};
}

double empty_window_peak(const fs::path& dir) {
    const bench::EditorRun run = bench::run_editor(dir, {"wait:2", "wait:5", "quit"});
    return run.ok ? run.peak_mb : -1.0;
}

int run() {
    const fs::path dir = bench::scratch_folder("kestro_thin_images");
    if (dir.empty()) {
        std::printf("bench: thin images: no temporary folder\n");
        return 1;
    }
    struct Case {
        const char* name;
        std::uint32_t width, height;
    };
    const std::array<Case, 2> cases{{{"100000000x1", 100'000'000, 1}, {"1x20000000", 1, 20'000'000}}};
    int status = 0;
    const double empty_peak = empty_window_peak(dir);
    std::printf("bench: thin images: the empty window peaks at %.0f MB, load %.2f\n", empty_peak,
                bench::load_average());
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string(c.name) + ".png");
        if (!write_white_png(file, c.width, c.height)) {
            std::printf("bench: thin images: could not write %s\n", file.c_str());
            status = 1;
            continue;
        }
        const double image_mb = static_cast<double>(std::uint64_t{c.width} * c.height * 4) / 1e6;
        const double file_kb = static_cast<double>(fs::file_size(file)) / 1e3;
        std::vector<double> times, peaks;
        for (int i = 0; i < kThinRuns; ++i) {
            const Opened o = open_in_editor(dir, file);
            if (o.open_ms < 0) break;
            times.push_back(o.open_ms);
            peaks.push_back(o.peak_mb);
        }
        if (times.size() != kThinRuns) {
            std::printf("bench: open a %s PNG in the window: the editor failed (see %s)\n", c.name,
                        (dir / "run.log").c_str());
            status = 1;
            continue;
        }
        std::printf("bench: open a %s PNG (%.0f KB, %.0f MB of pixels) in the window: peak %.0f MB "
                    "(goal <= %.0f MB: twice the pixels + 200), open to the frame after its first display "
                    "%.0f ms (goal <= 3000 ms); medians of %d runs, load %.2f\n",
                    c.name, file_kb, image_mb, bench::median_of(peaks), 2 * image_mb + 200,
                    bench::median_of(times), kThinRuns, bench::load_average());
        std::fflush(stdout);
        fs::remove(file);
    }
    fs::remove_all(dir);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!kestro::bench::under_display(argv, "thin images", "-screen 0 1600x1000x24")) return 1;
    return run();
}
