// PSD reading and writing against python3-psd-tools and ImageMagick on the
// same 4-layer 2000×1500 file, every side timed as the median of the same
// runs. The peers run as subprocesses, their start left out on both: psd-
// tools times itself around the work, ImageMagick's write is its whole run
// minus the time it takes to load the same raw inputs, its read the whole
// run minus that of a run that reads nothing. Our save flushes the file to
// disk before it replaces the target, so both peers' writes are timed up to
// the same point (an fsync). The peers are given our composite as the
// merged image, while our writer composites its own: that line says so, and
// our composite's time is printed beside it. ImageMagick gets a resource
// policy of its own, since the system one (256 MiB of memory, 1 GiB of
// disk) is too small for such layers.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "core/document.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/psd_write.hpp"
#include "core/ops/composite.hpp"
#include "core/parallel.hpp"

using namespace kestro::core;
namespace fs = std::filesystem;

namespace {

const std::uint32_t kWidth = kestro::bench::scaled(2000);
const std::uint32_t kHeight = kestro::bench::scaled(1500);
constexpr int kLayers = 4;

volatile std::size_t g_sink = 0;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Half of the layers look like screenshots (flat areas, RLE-friendly), half
// like photos (noisy gradients); each has a transparent margin.
RgbaImage make_layer(int k) {
    RgbaImage img = RgbaImage::create_uninit(kWidth, kHeight);
    const std::uint32_t margin = 100 + 37 * static_cast<std::uint32_t>(k);
    parallel_rows(0, kHeight, [&](std::size_t y) {
        std::uint32_t s = static_cast<std::uint32_t>(y * 2654435761u) ^ static_cast<std::uint32_t>(k * 97);
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < kWidth; ++x, p += 4) {
            const bool inside = x >= margin && x < kWidth - margin && y >= margin && y < kHeight - margin;
            if (!inside) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            s = s * 1664525u + 1013904223u;
            if (k % 2 == 0) {
                const std::uint32_t block = (x / 160 + y / 90 + static_cast<std::uint32_t>(k)) % 5;
                const bool ink = ((x / 7 + y / 11) % 13 == 0) && (s >> 28) < 6;
                p[0] = ink ? 20 : static_cast<std::uint8_t>(200 + block * 10);
                p[1] = ink ? 20 : static_cast<std::uint8_t>(210 + block * 8);
                p[2] = ink ? 30 : static_cast<std::uint8_t>(220 + block * 6);
                p[3] = 255;
            } else {
                const std::uint32_t n = (s >> 24) & 15;
                p[0] = static_cast<std::uint8_t>((x * 255 / kWidth + n) & 255);
                p[1] = static_cast<std::uint8_t>((y * 255 / kHeight + n * 2) & 255);
                p[2] = static_cast<std::uint8_t>(((x + y) / 40 + n) & 255);
                p[3] = static_cast<std::uint8_t>(x < kWidth / 2 ? 255 : 180);
            }
        }
    });
    return img;
}

void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

PixelBuffer read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    PixelBuffer data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a command and returns its standard output, or nothing on failure.
bool run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[512];
    std::string text;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (out) *out = text;
    return status == 0;
}

// The wall time of a command; -1 when it fails.
double timed_run(const std::string& cmd) {
    const double t0 = now_ms();
    const bool ok = run(cmd + " >/dev/null 2>&1");
    return ok ? now_ms() - t0 : -1.0;
}

// The time of `cmd` less that of `base`; -1 when either fails. On a busy
// machine a run of the base alone can outlast the whole command: that
// difference is noise, not a failure, so it counts as no time.
double time_less(const std::string& cmd, const std::string& base) {
    const double b = timed_run(base);
    const double t = timed_run(cmd);
    return b < 0 || t < 0 ? -1.0 : std::max(t - b, 0.0);
}

const char* kReadScript = R"(import sys, time
from psd_tools import PSDImage
t0 = time.perf_counter()
psd = PSDImage.open(sys.argv[1])
pixels = [layer.topil() for layer in psd]
print('%.3f' % ((time.perf_counter() - t0) * 1000))
)";

// psd-tools has no layered writer in its high-level API; its file model
// encodes the same channels (RLE) and the same merged image.
const char* kWriteScript = R"(import os, sys, time
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.layer_and_mask import (LayerAndMaskInformation, LayerInfo, LayerRecords, LayerRecord,
    ChannelInfo, ChannelImageData, ChannelDataList, ChannelData)
from psd_tools.psd.image_data import ImageData
from psd_tools.constants import Compression, ChannelID, ColorMode
out, w, h, count, d = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
layers = [open('%s/%d.rgba' % (d, i), 'rb').read() for i in range(count)]
merged = open(d + '/merged.rgba', 'rb').read()
t0 = time.perf_counter()
header = FileHeader(channels=4, height=h, width=w, depth=8, color_mode=ColorMode.RGB)
records = LayerRecords()
channels = ChannelImageData()
for i, px in enumerate(layers):
    planes = [(ChannelID.TRANSPARENCY_MASK, px[3::4]), (ChannelID.CHANNEL_0, px[0::4]),
              (ChannelID.CHANNEL_1, px[1::4]), (ChannelID.CHANNEL_2, px[2::4])]
    data_list = ChannelDataList()
    info = []
    for cid, plane in planes:
        cd = ChannelData(compression=Compression.RLE)
        info.append(ChannelInfo(id=cid, length=cd.set_data(plane, w, h, 8)))
        data_list.append(cd)
    records.append(LayerRecord(top=0, left=0, bottom=h, right=w, channel_info=info, name='layer %d' % i))
    channels.append(data_list)
lmi = LayerAndMaskInformation(layer_info=LayerInfo(layer_count=-len(layers), layer_records=records,
                                                   channel_image_data=channels))
image = ImageData(compression=Compression.RLE)
image.set_data([merged[c::4] for c in (0, 1, 2, 3)], header)
psd = PSD(header=header, layer_and_mask_information=lmi, image_data=image)
with open(out, 'wb') as f:
    psd.write(f)
    f.flush()
    os.fsync(f.fileno())
print('%.3f' % ((time.perf_counter() - t0) * 1000))
)";

double python_ms(const std::string& cmd) {
    std::string out;
    if (!run(cmd, &out)) return -1;
    return std::atof(out.c_str());
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("kestro_bench_psd_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    for (int k = 0; k < kLayers; ++k) {
        doc.active.reset();
        insert_layer(doc, make_layer(k), "layer " + std::to_string(k), 0, 0, LayerKind::raster());
        Layer& l = doc.layers.back();
        l.opacity = k % 3 == 0 ? 0.8f : 1.0f;
        l.blend = k % 4 == 3 ? BlendMode::Multiply : BlendMode::Normal;
    }

    // Peer inputs: the layers' pixels and our composite as raw RGBA.
    for (int k = 0; k < kLayers; ++k) {
        const auto& img = *doc.layers[k].image;
        write_bytes(dir / (std::to_string(k) + ".rgba"), img.data.data(), img.data.size());
    }
    const RgbaImage composite = composite_document(doc, PixelRect{0, 0, kWidth, kHeight});
    write_bytes(dir / "merged.rgba", composite.data.data(), composite.data.size());
    {
        std::ofstream(dir / "read.py") << kReadScript;
        std::ofstream(dir / "write.py") << kWriteScript;
        std::ofstream(dir / "policy.xml") << "<policymap>\n"
                                             "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
                                             "  <policy domain=\"resource\" name=\"map\" value=\"16GiB\"/>\n"
                                             "  <policy domain=\"resource\" name=\"disk\" value=\"32GiB\"/>\n"
                                             "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                                             "</policymap>\n";
    }
    const std::string magick = "MAGICK_CONFIGURE_PATH=" + q(dir) + " /usr/bin/convert ";
    using kestro::bench::medians_alternating;
    using kestro::bench::report;
    using kestro::bench::timed;

    // Write.
    const fs::path ours_file = dir / "ours.psd";
    const std::string size_args =
        std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + std::to_string(kLayers);
    const std::string tools_write =
        "/usr/bin/python3 " + q(dir / "write.py") + " " + q(dir / "tools.psd") + " " + size_args + " " + q(dir);
    std::string im_inputs =
        "-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 rgba:" + q(dir / "merged.rgba");
    for (int k = 0; k < kLayers; ++k) im_inputs += " rgba:" + q(dir / (std::to_string(k) + ".rgba"));
    const std::string im_load = magick + im_inputs + " null:";
    const std::string im_write =
        magick + im_inputs + " -compress RLE " + q(dir / "im.psd") + " && sync " + q(dir / "im.psd");
    const auto w = medians_alternating(
        timed([&] {
            if (!save_psd(doc, ours_file)) std::abort();
        }),
        [&] { return python_ms(tools_write); }, [&] { return time_less(im_write, im_load); },
        timed([&] { g_sink = composite_document(doc, PixelRect{0, 0, kWidth, kHeight}).data[12345]; }));

    // Read, everyone on our file, down to pixels.
    const std::string tools_read = "/usr/bin/python3 " + q(dir / "read.py") + " " + q(ours_file);
    const auto r = medians_alternating(
        timed([&] {
            const auto bytes = read_bytes(ours_file);
            auto d = read_psd_document(bytes);
            if (!d || d->layers.size() != kLayers) std::abort();
            g_sink = d->layers.back().image->data[12345];
        }),
        [&] { return python_ms(tools_read); },
        [&] { return time_less(magick + q(ours_file) + " null:", magick + "xc: null:"); });

    // Both peers read our file once more, where they can say what they think of it.
    kestro::bench::run_checked("psd-tools", tools_read);
    kestro::bench::run_checked("imagemagick", magick + q(ours_file) + " null:");
    std::printf("bench: psd file %.1f MB\n", static_cast<double>(fs::file_size(ours_file)) / 1e6);
    report("psd read 4x3MP", r[0], "psd-tools", r[1]);
    report("psd read 4x3MP", r[0], "imagemagick", r[2]);
    report("psd write 4x3MP, ours also composites the merged image the peers are given", w[0], "psd-tools", w[1]);
    report("psd write 4x3MP, ours also composites the merged image the peers are given", w[0], "imagemagick", w[2]);
    std::printf("info: our composite of the same document alone %.3f ms\n", w[3]);
    std::fflush(stdout);
    fs::remove_all(dir);
    return 0;
}
