// Build-time generator of the application's icons, drawn as vectors with
// Cairo: the application mark (a blue rounded tile with a white crop frame)
// and the icon of its project files (a page that carries the mark). One
// drawing makes every output: the window icon, a 256×256 PNG written as a
// C++ source that holds the bytes; the desktop's PNG icons at every size of
// the hicolor theme, each drawn at its own size rather than scaled down; and
// the theme's scalable SVG icons. PNGs are encoded with our own encoder.

#include <cairo-svg.h>
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "core/formats/export.hpp"
#include "core/image.hpp"
#include "core/vector.hpp"

using namespace std::string_literals;

namespace {

// The artwork is laid out on a grid of kGrid × kGrid units.
constexpr double kGrid = 256.0;

// Clockwise, so overlapping outlines unite under the non-zero rule.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double q = std::numbers::pi / 2.0;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -q, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, q);
    cairo_arc(cr, x + r, y + h - r, r, q, 2.0 * q);
    cairo_arc(cr, x + r, y + r, r, 2.0 * q, 3.0 * q);
    cairo_close_path(cr);
}

void vertical_gradient(cairo_t* cr, double y0, const double (&top)[3], double y1, const double (&bottom)[3]) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0.0, y0, 0.0, y1);
    cairo_pattern_add_color_stop_rgb(g, 0.0, top[0] / 255.0, top[1] / 255.0, top[2] / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1.0, bottom[0] / 255.0, bottom[1] / 255.0, bottom[2] / 255.0);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
}

// The application mark over the whole grid.
void draw_mark(cairo_t* cr) {
    cairo_new_path(cr);
    rounded_rect(cr, 8.0, 8.0, 240.0, 240.0, 48.0);
    vertical_gradient(cr, 0.0, {38.0, 132.0, 255.0}, kGrid, {10.0, 88.0, 200.0});
    cairo_fill(cr);
    // The crop frame: two L-shaped arms, each made of two bars.
    cairo_new_path(cr);
    rounded_rect(cr, 72.0, 52.0, 22.0, 132.0, 5.0);
    rounded_rect(cr, 72.0, 162.0, 132.0, 22.0, 5.0);
    rounded_rect(cr, 52.0, 72.0, 132.0, 22.0, 5.0);
    rounded_rect(cr, 162.0, 72.0, 22.0, 132.0, 5.0);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_fill(cr);
}

// A project file: a page with its top right corner folded over, the mark
// on its lower part.
void draw_project_page(cairo_t* cr) {
    constexpr double left = 40.0, right = 216.0, top = 16.0, bottom = 240.0, fold = 52.0, corner = 14.0;
    constexpr double q = std::numbers::pi / 2.0;
    cairo_new_path(cr);
    cairo_move_to(cr, left + corner, top);
    cairo_line_to(cr, right - fold, top);
    cairo_line_to(cr, right, top + fold);
    cairo_arc(cr, right - corner, bottom - corner, corner, 0.0, q);
    cairo_arc(cr, left + corner, bottom - corner, corner, q, 2.0 * q);
    cairo_arc(cr, left + corner, top + corner, corner, 2.0 * q, 3.0 * q);
    cairo_close_path(cr);
    vertical_gradient(cr, top, {255.0, 255.0, 255.0}, bottom, {226.0, 232.0, 240.0});
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 118.0 / 255.0, 130.0 / 255.0, 150.0 / 255.0);
    cairo_set_line_width(cr, 8.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);

    cairo_new_path(cr);
    cairo_move_to(cr, right - fold, top);
    cairo_line_to(cr, right - fold, top + fold - corner);
    cairo_arc_negative(cr, right - fold + corner, top + fold - corner, corner, 2.0 * q, q);
    cairo_line_to(cr, right, top + fold);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 200.0 / 255.0, 210.0 / 255.0, 224.0 / 255.0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 118.0 / 255.0, 130.0 / 255.0, 150.0 / 255.0);
    cairo_stroke(cr);

    constexpr double mark = 120.0;
    cairo_save(cr);
    cairo_translate(cr, (left + right - mark) / 2.0, 100.0);
    cairo_scale(cr, mark / kGrid, mark / kGrid);
    draw_mark(cr);
    cairo_restore(cr);
}

using Drawing = void (*)(cairo_t*);

bool fail(const std::string& what) {
    std::fprintf(stderr, "kestro_make_icon: %s\n", what.c_str());
    return false;
}

bool finish(cairo_t* cr, cairo_surface_t* surface, const std::string& what) {
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t written = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn != CAIRO_STATUS_SUCCESS) return fail(what + ": " + cairo_status_to_string(drawn));
    if (written != CAIRO_STATUS_SUCCESS) return fail(what + ": " + cairo_status_to_string(written));
    return true;
}

// The drawing at side × side pixels, or an empty image when it failed.
kestro::core::RgbaImage render(Drawing draw, std::uint32_t side) {
    auto pixmap = kestro::core::Pixmap::create(side, side);
    if (!pixmap) {
        fail(pixmap.error().display());
        return {};
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixmap->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(side),
                                            static_cast<int>(side), static_cast<int>(pixmap->stride()));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, side / kGrid, side / kGrid);
    draw(cr);
    if (!finish(cr, surface, "drawing at " + std::to_string(side) + " px")) return {};
    return kestro::core::pixmap_to_rgba(std::move(*pixmap));
}

bool write_svg(Drawing draw, const std::filesystem::path& path) {
    cairo_surface_t* surface = cairo_svg_surface_create(path.c_str(), kGrid, kGrid);
    cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    return finish(cr, surface, "writing " + path.string());
}

bool write_source(const char* path) {
    const auto image = render(draw_mark, 256);
    if (image.empty()) return false;
    auto png = kestro::core::encode_image(image, kestro::core::ExportFormat::png());
    if (!png) return fail(png.error().display());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "// Generated by kestro_make_icon; do not edit.\n#include <cstddef>\n"
           "namespace kestro {\nextern const unsigned char kAppIconPng[] = {";
    for (std::size_t i = 0; i < png->size(); ++i) {
        out << (i % 24 == 0 ? "\n" : "") << static_cast<unsigned>((*png)[i]) << ',';
    }
    out << "\n};\nextern const std::size_t kAppIconPngSize = sizeof(kAppIconPng);\n}  // namespace kestro\n";
    out.close();
    return out ? true : fail("cannot write "s + path);
}

// ROOT/NxN/CONTEXT/NAME.png for every size a desktop asks the theme for,
// and ROOT/scalable/CONTEXT/NAME.svg.
bool write_theme_icon(Drawing draw, const std::filesystem::path& root, const std::string& context,
                      const std::string& name) {
    for (const std::uint32_t side : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::filesystem::path dir = root / (std::to_string(side) + "x" + std::to_string(side)) / context;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const auto image = render(draw, side);
        if (image.empty()) return false;
        const auto st = kestro::core::save_encoded(dir / (name + ".png"), image, kestro::core::ExportFormat::png());
        if (!st) return fail(st.error().display());
    }
    const std::filesystem::path dir = root / "scalable" / context;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return write_svg(draw, dir / (name + ".svg"));
}

// The icon name shared-mime-info looks up for a type: its slash a hyphen.
std::string mime_icon_name(std::string type) {
    if (const auto slash = type.find('/'); slash != std::string::npos) type[slash] = '-';
    return type;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return write_source(argv[1]) ? 0 : 1;
    if (argc == 5 && argv[1] == "--hicolor"s) {
        const bool ok = write_theme_icon(draw_mark, argv[2], "apps", argv[3]) &&
                        write_theme_icon(draw_project_page, argv[2], "mimetypes", mime_icon_name(argv[4]));
        return ok ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: kestro_make_icon OUTPUT.cpp\n"
                 "       kestro_make_icon --hicolor DIR APP_ID PROJECT_MIME_TYPE\n");
    return 2;
}
