// Writes files with our own writers for the independent-reader checks in
// check_files.py, and the source pixels they must hold as raw RGBA.
//
//   write_files image CONTENT W H FORMAT OUT SOURCE
//       a one-layer document of CONTENT exported as FORMAT (png, jpeg:Q,
//       webp:Q, webp-lossless) to OUT; its pixels to SOURCE
//   write_files layered CONTENT W H OUT DIR
//       a layered document saved as OUT (.psd or .kzp); DIR receives
//       layers.tsv (name, x, y, width, height, opacity, blend key, entry),
//       each layer's pixels as N.rgba and the composite as composite.rgba.
//       A .kzp is also reopened by our reader and compared with the document.
//   write_files reencode IN OUT
//       IN opened by our reader, exported as PNG to OUT
//   write_files batch IN_DIR OUT_DIR FORMAT
//       the batch processor over every image of IN_DIR, into OUT_DIR

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/batch.hpp"
#include "core/document.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_write.hpp"
#include "core/ops/composite.hpp"
#include "core/parallel.hpp"

using namespace kestro::core;
namespace fs = std::filesystem;

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "write_files: %s\n", what.c_str());
    return 1;
}

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ (h >> 15);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// A pixel of a screenshot-like picture: flat panels, a title bar, rules
// and lines of text on the light panels, each glyph a few strokes of a
// 5 × 9 cell (as a seven-segment digit), words apart.
Rgba8 screen_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    static constexpr Rgba8 kPanels[] = {{246, 246, 246, 255}, {32, 96, 200, 255}, {255, 255, 255, 255},
                                        {230, 70, 40, 255},   {40, 160, 90, 255}, {250, 250, 250, 255}};
    const std::uint32_t px = x % 320, py = y % 240;
    if (py < 28) return {52, 56, 64, 255};
    if (px == 0 || py == 28) return {180, 180, 186, 255};
    const Rgba8 panel = kPanels[hash(x / 320, y / 240, seed) % 6];
    const bool light = panel[0] > 240 && panel[1] > 240;
    if (!light || px < 12 || px > 300 || py < 40 || py > 220) return panel;
    const std::uint32_t line = (py - 40) / 16, cell = (px - 12) / 7;
    const std::uint32_t cx = (px - 12) % 7, cy = (py - 40) % 16;
    const std::uint32_t glyph = hash(x / 320 * 64 + cell, y / 240 * 16 + line, seed + 7);
    if (cx >= 5 || cy >= 9 || glyph % 6 == 0) return panel;  // spacing, and a space between words
    const bool stroke = ((glyph >> 3 & 1) && cx == 0) || ((glyph >> 4 & 1) && cx == 4) ||
                        ((glyph >> 5 & 1) && cy == 0) || ((glyph >> 6 & 1) && cy == 4) || ((glyph >> 7 & 1) && cy == 8);
    return stroke ? Rgba8{24, 24, 28, 255} : panel;
}

Rgba8 pixel_of(std::string_view content, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
               std::uint32_t seed) {
    if (content == "noise") {
        const std::uint32_t v = hash(x, y, seed);
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                255};
    }
    if (content == "gradient") {
        // Smooth colour, and alpha falling from opaque to clear across x.
        const double u = w > 1 ? double(x) / (w - 1) : 0.0, v = h > 1 ? double(y) / (h - 1) : 0.0;
        return {byte(255 * u), byte(255 * v), byte(255 * (1 - u) * (0.5 + 0.5 * v)), byte(255 * (1 - 0.75 * u))};
    }
    return screen_pixel(x, y, seed);
}

bool known_content(std::string_view c) { return c == "noise" || c == "gradient" || c == "screen"; }

RgbaImage make_content(std::string_view content, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    parallel_rows(0, h, [&](std::size_t y) {
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const Rgba8 c = pixel_of(content, x, static_cast<std::uint32_t>(y), w, h, seed);
            std::memcpy(p, c.data(), 4);
        }
    });
    return img;
}

bool write_raw(const fs::path& path, const RgbaImage& img) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(img.data.data()), static_cast<std::streamsize>(img.data.size()));
    return static_cast<bool>(out);
}

std::optional<ExportFormat> parse_format(std::string_view f) {
    if (f == "png") return ExportFormat::png();
    if (f == "webp-lossless") return ExportFormat::webp(0.0f, true);
    const auto colon = f.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const int q = std::stoi(std::string(f.substr(colon + 1)));
    if (f.substr(0, colon) == "jpeg") return ExportFormat::jpeg(static_cast<std::uint8_t>(q));
    if (f.substr(0, colon) == "webp") return ExportFormat::webp(static_cast<float>(q), false);
    return std::nullopt;
}

int write_image(std::string_view content, std::uint32_t w, std::uint32_t h, std::string_view format_text,
                const fs::path& out, const fs::path& source) {
    const auto format = parse_format(format_text);
    if (!format) return fail("unknown format " + std::string(format_text));
    Document doc;
    doc.width = w;
    doc.height = h;
    insert_layer(doc, make_content(content, w, h, 1), "Layer", 0, 0, LayerKind::raster());
    if (Status st = save_document_encoded(out, doc, *format); !st) return fail(st.error().display());
    if (!write_raw(source, *doc.layers[0].image)) return fail("cannot write " + source.string());
    return 0;
}

// A full-size base, a blended half-size layer in a group at half opacity,
// and a layer hanging over the bottom-right edge of the canvas.
Document layered_document(std::string_view content, std::uint32_t w, std::uint32_t h) {
    Document doc;
    doc.width = w;
    doc.height = h;
    insert_layer(doc, make_content(content, w, h, 1), "Background", 0, 0, LayerKind::raster());
    doc.groups.push_back(Group{100, "Gruppe ü", true, 0.5f, false});
    const std::uint32_t hw = std::max<std::uint32_t>(1, w / 2), hh = std::max<std::uint32_t>(1, h / 2);
    insert_layer(doc, make_content("gradient", hw, hh, 2), "Ebene ü 2", static_cast<std::int32_t>(w / 4),
                 static_cast<std::int32_t>(h / 5), LayerKind::raster());
    doc.layers.back().blend = BlendMode::Multiply;
    doc.layers.back().opacity = 0.8f;
    doc.layers.back().group = 100;
    doc.active = 0;  // the next layer is not put in the group
    const std::uint32_t ow = std::max<std::uint32_t>(1, w / 3), oh = std::max<std::uint32_t>(1, h / 3);
    insert_layer(doc, make_content("noise", ow, oh, 3), "上の層", static_cast<std::int32_t>(w - ow / 2),
                 static_cast<std::int32_t>(h - oh / 2), LayerKind::raster());
    doc.layers[1].blend = BlendMode::Screen;
    doc.layers[1].opacity = 0.6f;
    return doc;
}

bool same_layers(const Document& a, const Document& b, std::string& why) {
    if (a.width != b.width || a.height != b.height) why = "canvas size";
    else if (a.layers.size() != b.layers.size()) why = "layer count";
    else if (a.groups != b.groups) why = "groups";
    for (std::size_t i = 0; why.empty() && i < a.layers.size(); ++i) {
        const Layer &p = a.layers[i], &q = b.layers[i];
        if (p.name != q.name || p.x != q.x || p.y != q.y || p.opacity != q.opacity || p.blend != q.blend ||
            p.group != q.group || p.visible != q.visible)
            why = "the record of layer " + p.name;
        else if (p.image->width != q.image->width || p.image->height != q.image->height || p.image->data != q.image->data)
            why = "the pixels of layer " + p.name;
    }
    return why.empty();
}

int write_layered(std::string_view content, std::uint32_t w, std::uint32_t h, const fs::path& out,
                  const fs::path& dir) {
    const Document doc = layered_document(content, w, h);
    const bool project = out.extension() == ".kzp";
    if (Status st = project ? save_project(doc, out) : save_psd(doc, out); !st) return fail(st.error().display());
    std::ofstream tsv(dir / "layers.tsv");
    const GroupIndex groups(doc);
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        const Layer& l = doc.layers[i];
        // A PSD holds no groups: its layers carry their group's opacity.
        const Group* g = groups.group_of(l);
        const float opacity = project || g == nullptr ? l.opacity : l.opacity * g->opacity;
        tsv << l.name << '\t' << l.x << '\t' << l.y << '\t' << l.width() << '\t' << l.height() << '\t' << opacity
            << '\t' << psd_blend_key(l.blend) << '\t' << "layers/" << l.id << ".png\n";
        if (!write_raw(dir / (std::to_string(i) + ".rgba"), *l.image)) return fail("cannot write layer pixels");
    }
    if (!write_raw(dir / "composite.rgba", composite_document(doc, PixelRect{0, 0, w, h})))
        return fail("cannot write the composite");
    if (project) {
        auto back = load_project(out);
        if (!back) return fail("our reader: " + back.error().display());
        std::string why;
        if (!same_layers(doc, *back, why)) return fail("the reopened project differs in " + why);
    }
    return tsv ? 0 : fail("cannot write layers.tsv");
}

int reencode(const fs::path& in, const fs::path& out) {
    auto img = open_raster_image(in);
    if (!img) return fail(img.error().display());
    if (Status st = save_encoded(out, *img, ExportFormat::png()); !st) return fail(st.error().display());
    return 0;
}

int batch(const fs::path& in_dir, const fs::path& out_dir, std::string_view format_text) {
    const auto format = parse_format(format_text);
    if (!format) return fail("unknown format " + std::string(format_text));
    auto files = collect_folder_images(in_dir);
    if (!files) return fail(files.error().display());
    BatchJob job = default_batch_job();
    job.format = *format;
    job.out_dir = out_dir;
    auto progress = std::make_shared<BatchProgress>();
    run_batch(*files, job, progress);
    for (const std::string& line : progress->error_lines()) std::fprintf(stderr, "batch: %s\n", line.c_str());
    if (progress->failed != 0 || progress->done != files->size()) return fail("the batch did not convert every file");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    auto side = [&](int i) { return static_cast<std::uint32_t>(std::stoul(argv[i])); };
    if (mode == "image" && argc == 8 && known_content(argv[2])) return write_image(argv[2], side(3), side(4), argv[5], argv[6], argv[7]);
    if (mode == "layered" && argc == 7 && known_content(argv[2])) return write_layered(argv[2], side(3), side(4), argv[5], argv[6]);
    if (mode == "reencode" && argc == 4) return reencode(argv[2], argv[3]);
    if (mode == "batch" && argc == 5) return batch(argv[2], argv[3], argv[4]);
    return fail("usage: image CONTENT W H FORMAT OUT SOURCE | layered CONTENT W H OUT DIR | reencode IN OUT | "
                "batch IN_DIR OUT_DIR FORMAT");
}
