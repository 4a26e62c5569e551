// The settings file. Every field is written; reading covers the scalars,
// the lists, the theme and the language, while the keymap, batch job and
// frame records still load as their defaults.

#include "app/settings.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/platform/system.hpp"
#include "core/formats/open.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

namespace json = core::json;

constexpr std::array<std::string_view, 3> kThemes = {"Dark", "Light", "System"};
constexpr std::array<std::string_view, 10> kLangs = {"En", "Ko", "Ja", "ZhHans", "ZhHant", "De", "Es", "Fr", "It", "Pt"};

constexpr json::Field kFields[] = {
    {"keymap", true, true},     {"copy_after_crop", true, true}, {"batch", true, true},
    {"theme", true, true},      {"panel_open", true, true},      {"panel_width", true, true},
    {"show_thirds", true, true}, {"show_transform_box", true, true}, {"show_grid", true, true},
    {"snap", true, true},       {"recent", true, true},          {"recent_fonts", true, true},
    {"frame", true, true},      {"lang", true, true},
};
constexpr json::RecordSpec kSettingsSpec = {"struct Settings", "struct Settings with 14 elements", kFields};

Settings read_settings(json::Reader& r) {
    Settings s;
    r.read_struct(kSettingsSpec, [&](std::size_t field) {
        switch (field) {
            case 1: s.copy_after_crop = r.read_bool(); break;
            case 3: s.theme = static_cast<ThemeMode>(r.read_unit_enum(kThemes)); break;
            case 4: s.panel_open = r.read_bool(); break;
            case 5: s.panel_width = r.read_f32(); break;
            case 6: s.show_thirds = r.read_bool(); break;
            case 7: s.show_transform_box = r.read_bool(); break;
            case 8: s.show_grid = r.read_bool(); break;
            case 9: s.snap = r.read_bool(); break;
            case 10:
                s.recent.clear();
                r.read_seq("a sequence", [&] { s.recent.emplace_back(r.read_string()); });
                break;
            case 11:
                s.recent_fonts.clear();
                r.read_seq("a sequence", [&] { s.recent_fonts.push_back(r.read_string()); });
                break;
            case 13:
                if (r.read_null()) {
                    s.lang.reset();
                } else {
                    s.lang = static_cast<Lang>(r.read_unit_enum(kLangs));
                }
                break;
            default: r.skip_value(); break;  // keymap, batch, frame keep their defaults here
        }
    });
    return s;
}

void write_rgba(json::PrettyWriter& w, const core::Rgba8& c) {
    w.begin_array();
    for (auto v : c) w.u64(v);
    w.end_array();
}

void write_format(json::PrettyWriter& w, const core::ExportFormat& f) {
    if (f.is_png()) {
        w.string("Png");
    } else if (const auto* j = f.as_jpeg()) {
        w.begin_object();
        w.key("Jpeg");
        w.begin_object();
        w.key("quality");
        w.u64(j->quality);
        w.end_object();
        w.end_object();
    } else if (const auto* p = f.as_webp()) {
        w.begin_object();
        w.key("Webp");
        w.begin_object();
        w.key("quality");
        w.f32(p->quality, 85.0f);
        w.key("lossless");
        w.boolean(p->lossless);
        w.end_object();
        w.end_object();
    }
}

void write_pair(json::PrettyWriter& w, std::uint32_t a, std::uint32_t b) {
    w.begin_array();
    w.u64(a);
    w.u64(b);
    w.end_array();
}

bool path_is_utf8(const std::filesystem::path& p) { return json::valid_utf8(p.native()); }

// The whole record as the file's text; none when a path is not UTF-8.
std::optional<std::string> serialise(const Settings& s) {
    for (const auto& p : s.recent) {
        if (!path_is_utf8(p)) return std::nullopt;
    }
    if (s.batch.out_dir && !path_is_utf8(*s.batch.out_dir)) return std::nullopt;
    std::string out;
    out.reserve(128);
    json::PrettyWriter w(out);
    w.begin_object();
    w.key("keymap");
    w.begin_object();
    w.key("bindings");
    w.begin_object();
    for (const auto& [id, combo] : s.keymap.bindings) {
        w.key(id);
        if (!combo) {
            w.null();
            continue;
        }
        w.begin_object();
        w.key("cmd");
        w.boolean(combo->cmd);
        w.key("shift");
        w.boolean(combo->shift);
        w.key("alt");
        w.boolean(combo->alt);
        w.key("ctrl");
        w.boolean(combo->ctrl);
        w.key("key");
        w.string(combo->key);
        w.end_object();
    }
    w.end_object();
    w.key("version");
    w.u64(s.keymap.version);
    w.end_object();
    w.key("copy_after_crop");
    w.boolean(s.copy_after_crop);
    w.key("batch");
    w.begin_object();
    w.key("crop");
    if (const auto* r = std::get_if<core::BatchCrop::Ratio>(&s.batch.crop.value)) {
        w.begin_object();
        w.key("Ratio");
        write_pair(w, r->width, r->height);
        w.end_object();
    } else if (const auto* z = std::get_if<core::BatchCrop::Size>(&s.batch.crop.value)) {
        w.begin_object();
        w.key("Size");
        write_pair(w, z->width, z->height);
        w.end_object();
    } else {
        w.string("None");
    }
    w.key("anchor");
    w.begin_array();
    w.f32(s.batch.anchor.x, 0.5f);
    w.f32(s.batch.anchor.y, 0.5f);
    w.end_array();
    w.key("resize");
    if (const auto* f = std::get_if<core::BatchResize::Fit>(&s.batch.resize.value)) {
        w.begin_object();
        w.key("Fit");
        write_pair(w, f->width, f->height);
        w.end_object();
    } else if (const auto* p = std::get_if<core::BatchResize::Percent>(&s.batch.resize.value)) {
        w.begin_object();
        w.key("Percent");
        w.f32(p->percent, 100.0f);
        w.end_object();
    } else if (const auto* wd = std::get_if<core::BatchResize::Width>(&s.batch.resize.value)) {
        w.begin_object();
        w.key("Width");
        w.u64(wd->width);
        w.end_object();
    } else {
        w.string("None");
    }
    w.key("format");
    write_format(w, s.batch.format);
    w.key("suffix");
    w.string(s.batch.suffix);
    w.key("out_dir");
    if (s.batch.out_dir) {
        w.string(s.batch.out_dir->string());
    } else {
        w.null();
    }
    w.end_object();
    w.key("theme");
    w.string(kThemes[static_cast<std::size_t>(s.theme)]);
    w.key("panel_open");
    w.boolean(s.panel_open);
    w.key("panel_width");
    w.f32(s.panel_width, 260.0f);
    w.key("show_thirds");
    w.boolean(s.show_thirds);
    w.key("show_transform_box");
    w.boolean(s.show_transform_box);
    w.key("show_grid");
    w.boolean(s.show_grid);
    w.key("snap");
    w.boolean(s.snap);
    w.key("recent");
    w.begin_array();
    for (const auto& p : s.recent) w.string(p.string());
    w.end_array();
    w.key("recent_fonts");
    w.begin_array();
    for (const auto& f : s.recent_fonts) w.string(f);
    w.end_array();
    w.key("frame");
    w.begin_object();
    w.key("padding");
    w.u64(s.frame.padding);
    w.key("radius");
    w.f32(s.frame.radius, 12.0f);
    w.key("border");
    w.f32(s.frame.border, 0.0f);
    w.key("border_color");
    write_rgba(w, s.frame.border_color);
    w.key("shadow");
    w.f32(s.frame.shadow, 24.0f);
    w.key("shadow_opacity");
    w.f32(s.frame.shadow_opacity, 0.45f);
    w.key("background");
    if (s.frame.background) {
        write_rgba(w, *s.frame.background);
    } else {
        w.null();
    }
    w.end_object();
    w.key("lang");
    if (s.lang) {
        w.string(kLangs[static_cast<std::size_t>(*s.lang)]);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
    auto home = config_home();
    if (!home) return std::nullopt;
    return *home / "Kestro" / "settings.json";
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return Settings{};
    auto bytes = core::read_file_bytes(*path);
    if (!bytes) return Settings{};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto parsed = json::read_json<Settings>(text, read_settings);
    if (!parsed) {
        core::logger("kestro::settings")->warn("settings: {}; using defaults", parsed.error().display());
        return Settings{};
    }
    return std::move(parsed.value());
}

void save_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // a failure shows in the write
    auto text = serialise(settings);
    if (!text) {
        core::logger("kestro::settings")->warn("settings: path contains invalid UTF-8 characters");
        return;
    }
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
        core::logger("kestro::settings")->warn("settings: write {}: {}", path->string(), std::strerror(errno));
    }
}

void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
    const auto key = path.lexically_normal();
    std::erase_if(recent, [&](const std::filesystem::path& p) {
        auto a = p.lexically_normal();
        auto b = key;
        // Trailing separators and "." components do not make paths differ.
        if (a.has_filename() == false) a = a.parent_path();
        if (b.has_filename() == false) b = b.parent_path();
        return a == b;
    });
}

}  // namespace kestro
