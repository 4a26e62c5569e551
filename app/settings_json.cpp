/*
 * Turns a Settings record into the JSON text of the settings file and back. Both directions share
 * the RecordShape tables below: the reader and the writer hand a callback a field's index, and a
 * switch there picks the member, so a table and the case numbers in its two switches must change
 * together. Reading starts from an initialised record and overwrites members as fields arrive;
 * writing passes a default along with each float for values that are not finite. merge_keymap is a
 * separate step on a keymap already read, and settings_from_json does not run it.
 */
#include "app/settings_json.hpp"

#include <array>
#include <span>

#include "app/platform/system.hpp"
#include "app/platform/uri_list.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

namespace json = core::json;
using json::Field;
using json::RecordShape;
using json::VariantForm;

// Indexed by the numeric value of ThemeMode in both directions, so Light = 1 is read from and
// written as "Light". The order here must stay that of the enum.
constexpr std::array<std::string_view, 3> kThemeNames = {"Dark", "Light", "System"};
// Indexed by the numeric value of Lang. The array's size comes from kLangCount, so raising that
// count without adding a name here would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kLangCount> kLangNames = {"En", "Ko",  "Ja", "ZhHans", "ZhHant",
                                                                  "De", "Es", "Fr", "It",     "Pt"};
// The positions are the indexes read_crop tests. write_crop spells the same names as literals, so
// a name has to change in both places or written files no longer read back.
constexpr std::array<std::string_view, 3> kCropVariants = {"None", "Ratio", "Size"};
// read_resize switches on these positions: 1 carries two integers, 2 a float and 3 one integer.
// The names are repeated as literals in write_resize.
constexpr std::array<std::string_view, 4> kResizeVariants = {"None", "Fit", "Percent", "Width"};
// read_format takes index 0 as the one without content, 1 as Jpeg and whatever is left as Webp, so
// a fourth format needs a branch of its own there.
constexpr std::array<std::string_view, 3> kFormatVariants = {"Png", "Jpeg", "Webp"};
constexpr std::string_view kFileUri = "file://";

// A file name that is not UTF-8 is stored as a file:// URI (see
// path_text); every other path as it is.
std::filesystem::path stored_path(std::string text) {
    // Text that has the prefix but does not decode to a path falls through and is kept literally,
    // so one odd entry does not fail the whole file.
    if (text.starts_with(kFileUri)) {
        if (auto path = file_uri_path(text)) return *path;
    }
    return std::filesystem::path(std::move(text));
}

// Every top-level key may be left out, in either form.
constexpr Field kSettingsFields[] = {
    {"keymap", true, true},      {"copy_after_crop", true, true},    {"batch", true, true},
    {"theme", true, true},       {"panel_open", true, true},         {"panel_width", true, true},
    {"show_thirds", true, true}, {"show_transform_box", true, true}, {"show_grid", true, true},
    {"snap", true, true},        {"recent", true, true},             {"recent_fonts", true, true},
    {"frame", true, true},       {"lang", true, true},
};
// Indexes run from 0 for "keymap" to 13 for "lang", which the default case handles in both
// read_settings and settings_to_json. A field added at the end therefore needs "lang" given its
// own case first, and the count inside the text here raised.
constexpr RecordShape kSettingsRecord = {"struct Settings", "struct Settings with 14 elements", kSettingsFields};

// Only "version" carries the two flags that let a key be left out. read_keymap relies on that and
// sets a value for the missing case.
constexpr Field kKeymapFields[] = {{"bindings"}, {"version", true, true}};
constexpr RecordShape kKeymapRecord = {"struct Keymap", "struct Keymap with 2 elements", kKeymapFields};

// The four modifiers may be left out, while "key" may not: a combination without a key has no
// meaning as a shortcut.
constexpr Field kComboFields[] = {
    {"cmd", true, true}, {"shift", true, true}, {"alt", true, true}, {"ctrl", true, true}, {"key"},
};
constexpr RecordShape kComboRecord = {"struct KeyCombo", "struct KeyCombo with 5 elements", kComboFields};

// "out_dir" is the one key here that may be left out; read_batch gives its absence the same
// meaning as null.
constexpr Field kBatchFields[] = {
    {"crop"}, {"anchor"}, {"resize"}, {"format"}, {"suffix"}, {"out_dir", true, true},
};
constexpr RecordShape kBatchRecord = {"struct BatchJob", "struct BatchJob with 6 elements", kBatchFields};

// "background" is the one key here that may be left out, and read_frame treats that like null.
constexpr Field kFrameFields[] = {
    {"padding"}, {"radius"}, {"border"}, {"border_color"}, {"shadow"}, {"shadow_opacity"}, {"background", true, true},
};
constexpr RecordShape kFrameRecord = {"struct FrameOpts", "struct FrameOpts with 7 elements", kFrameFields};

constexpr Field kJpegFields[] = {{"quality"}};
constexpr RecordShape kJpegRecord = {"struct variant ExportFormat::Jpeg", "struct variant ExportFormat::Jpeg with 1 element",
                                  kJpegFields};
constexpr Field kWebpFields[] = {{"quality"}, {"lossless"}};
constexpr RecordShape kWebpRecord = {"struct variant ExportFormat::Webp",
                                  "struct variant ExportFormat::Webp with 2 elements", kWebpFields};

// ---- reading ------------------------------------------------------------------

KeyCombo read_combo(json::Reader& r) {
    // A modifier missing from the text keeps the value KeyCombo starts with.
    KeyCombo c;
    r.read_struct(kComboRecord, [&](std::size_t field) {
        switch (field) {
            case 0: c.cmd = r.read_bool(); break;
            case 1: c.shift = r.read_bool(); break;
            case 2: c.alt = r.read_bool(); break;
            case 3: c.ctrl = r.read_bool(); break;
            default: c.key = r.read_string(); break;
        }
    });
    return c;
}

// Returns the bindings just as stored. An action stored as null stays in the map as an entry
// without a combination, which is how a shortcut the user removed differs from an action the file
// does not mention.
Keymap read_keymap(json::Reader& r) {
    Keymap k;
    // Zero is below 2, so merge_keymap also clears the retired shortcuts out of such a keymap.
    k.version = 0;  // a stored keymap without a version predates versioning
    r.read_struct(kKeymapRecord, [&](std::size_t field) {
        if (field == 1) {
            k.version = r.read_int<std::uint32_t>();
            return;
        }
        r.read_map("a map", [&](std::string id) {
            // Stays empty when the value is null; read_combo runs only for a value that is there.
            std::optional<KeyCombo> combo;
            if (!r.read_null()) combo = read_combo(r);
            // An id met twice ends up with its last value.
            k.bindings.insert_or_assign(std::move(id), std::move(combo));
        });
    });
    return k;
}

// Width and height of a two-element tuple variant.
std::pair<std::uint32_t, std::uint32_t> read_pair(json::Reader& r, std::string_view expecting,
                                                  std::string_view length_expecting) {
    // The numbers are placed by position, width first, matching the order in which write_pair puts
    // them out.
    std::uint32_t v[2] = {0, 0};
    r.read_tuple(2, expecting, length_expecting, [&](std::size_t i) { v[i] = r.read_int<std::uint32_t>(); });
    return {v[0], v[1]};
}

// For "None" nothing is assigned, so the result is a BatchCrop as constructed. write_crop mirrors
// this by writing "None" for whatever is neither Ratio nor Size.
core::BatchCrop read_crop(json::Reader& r) {
    core::BatchCrop crop;
    r.read_enum(kCropVariants, [&](std::size_t index, VariantForm form) {
        if (index == 0) {
            r.unit_variant(form);
            return;
        }
        r.variant_content(form, "tuple variant");
        if (index == 1) {
            const auto [w, h] = read_pair(r, "tuple variant BatchCrop::Ratio", "tuple variant BatchCrop::Ratio with 2 elements");
            crop.value = core::BatchCrop::Ratio{w, h};
        } else {
            const auto [w, h] = read_pair(r, "tuple variant BatchCrop::Size", "tuple variant BatchCrop::Size with 2 elements");
            crop.value = core::BatchCrop::Size{w, h};
        }
    });
    return crop;
}

// As in read_crop, "None" leaves the value as constructed. Percent is read as a float and the
// pixel sizes as unsigned 32-bit integers, so the two one-value variants are not interchangeable
// in the text.
core::BatchResize read_resize(json::Reader& r) {
    core::BatchResize resize;
    r.read_enum(kResizeVariants, [&](std::size_t index, VariantForm form) {
        switch (index) {
            case 0: r.unit_variant(form); break;
            case 1: {
                r.variant_content(form, "tuple variant");
                const auto [w, h] = read_pair(r, "tuple variant BatchResize::Fit", "tuple variant BatchResize::Fit with 2 elements");
                resize.value = core::BatchResize::Fit{w, h};
                break;
            }
            case 2:
                r.variant_content(form, "newtype variant");
                resize.value = core::BatchResize::Percent{r.read_f32()};
                break;
            default:
                r.variant_content(form, "newtype variant");
                resize.value = core::BatchResize::Width{r.read_int<std::uint32_t>()};
                break;
        }
    });
    return resize;
}

// "Png" assigns nothing and so depends on a newly built ExportFormat being Png; write_format
// likewise writes "Png" when the format is neither Jpeg nor Webp.
core::ExportFormat read_format(json::Reader& r) {
    core::ExportFormat format;
    r.read_enum(kFormatVariants, [&](std::size_t index, VariantForm form) {
        if (index == 0) {
            r.unit_variant(form);
            return;
        }
        r.variant_content(form, "struct variant");
        if (index == 1) {
            core::ExportFormat::Jpeg jpeg;
            // The index is ignored because the Jpeg record has a single field. A second field
            // would need a switch, or it would overwrite the quality.
            r.read_struct(kJpegRecord, [&](std::size_t) { jpeg.quality = r.read_int<std::uint8_t>(); });
            format.value = jpeg;
        } else {
            core::ExportFormat::Webp webp;
            // Quality is a float here but an 8-bit integer for Jpeg, and write_format keeps the
            // same split.
            r.read_struct(kWebpRecord, [&](std::size_t field) {
                if (field == 0) {
                    webp.quality = r.read_f32();
                } else {
                    webp.lossless = r.read_bool();
                }
            });
            format.value = webp;
        }
    });
    return format;
}

core::BatchJob read_batch(json::Reader& r) {
    // Starting from the default job fills the members before reading; the folder is then cleared,
    // since a default folder must not stand in for one the file leaves out.
    core::BatchJob job = core::default_batch_job();
    job.out_dir.reset();  // a missing "out_dir" means next to each input
    r.read_struct(kBatchRecord, [&](std::size_t field) {
        switch (field) {
            case 0: job.crop = read_crop(r); break;
            case 1:
                // Position 0 is x and position 1 is y, the order write_batch uses.
                r.read_tuple(2, "tuple struct Anchor", "tuple struct Anchor with 2 elements", [&](std::size_t i) {
                    (i == 0 ? job.anchor.x : job.anchor.y) = r.read_f32();
                });
                break;
            case 2: job.resize = read_resize(r); break;
            case 3: job.format = read_format(r); break;
            case 4: job.suffix = r.read_string(); break;
            default:
                // Null is what write_batch puts here for a job without a folder, so it must be
                // accepted as well as a missing key.
                if (r.read_null()) {
                    job.out_dir.reset();
                } else {
                    // Goes through stored_path because write_batch may have stored the folder as a
                    // URI.
                    job.out_dir = stored_path(r.read_string());
                }
                break;
        }
    });
    return job;
}

// Four 8-bit components by position. Both the border colour and the background use this form, and
// write_frame writes both with u8_array.
core::Rgba8 read_rgba(json::Reader& r) {
    core::Rgba8 c{};
    r.read_tuple(4, "an array of length 4", "an array of length 4",
                 [&](std::size_t i) { c[i] = r.read_int<std::uint8_t>(); });
    return c;
}

core::FrameOpts read_frame(json::Reader& r) {
    core::FrameOpts f;
    // Cleared before reading so that a default background, if FrameOpts has one, cannot appear in
    // a frame whose text has none.
    f.background.reset();  // a frame without "background" has none
    r.read_struct(kFrameRecord, [&](std::size_t field) {
        switch (field) {
            case 0: f.padding = r.read_int<std::uint32_t>(); break;
            case 1: f.radius = r.read_f32(); break;
            case 2: f.border = r.read_f32(); break;
            case 3: f.border_color = read_rgba(r); break;
            case 4: f.shadow = r.read_f32(); break;
            case 5: f.shadow_opacity = r.read_f32(); break;
            default:
                if (r.read_null()) {
                    f.background.reset();
                } else {
                    f.background = read_rgba(r);
                }
                break;
        }
    });
    return f;
}

// A key left out keeps the value Settings starts with: without "panel_width" the width is 260, and
// without "theme" the mode is System. The list limits are not applied here, so a file with twelve
// recent paths yields twelve.
Settings read_settings(json::Reader& r) {
    Settings s;
    r.read_struct(kSettingsRecord, [&](std::size_t field) {
        switch (field) {
            case 0: s.keymap = read_keymap(r); break;
            case 1: s.copy_after_crop = r.read_bool(); break;
            case 2: s.batch = read_batch(r); break;
            // The returned index is cast straight to the enum, which is right only while
            // kThemeNames follows the order of ThemeMode.
            case 3: s.theme = static_cast<ThemeMode>(r.read_unit_enum(kThemeNames)); break;
            case 4: s.panel_open = r.read_bool(); break;
            case 5: s.panel_width = r.read_f32(); break;
            case 6: s.show_thirds = r.read_bool(); break;
            case 7: s.show_transform_box = r.read_bool(); break;
            case 8: s.show_grid = r.read_bool(); break;
            case 9: s.snap = r.read_bool(); break;
            case 10:
                // Emptied first so that the list read replaces what is there instead of being
                // added to it.
                s.recent.clear();
                r.read_seq("a sequence", [&] { s.recent.push_back(stored_path(r.read_string())); });
                break;
            case 11:
                s.recent_fonts.clear();
                r.read_seq("a sequence", [&] { s.recent_fonts.push_back(r.read_string()); });
                break;
            case 12: s.frame = read_frame(r); break;
            default:
                // Null means that no language is chosen, which is distinct from storing one of the
                // names.
                if (r.read_null()) {
                    s.lang.reset();
                } else {
                    s.lang = static_cast<Lang>(r.read_unit_enum(kLangNames));
                }
                break;
        }
    });
    return s;
}

// ---- writing ------------------------------------------------------------------

void warn(std::string_view message, const std::string& detail) {
    core::logger("kestro::settings")->warn("settings: {} {}", message, detail);
}

// The path's text: the path itself when it is UTF-8 text, which is how
// every stored file has it; else (and for a name that would read as one)
// a percent-encoded file:// URI of its absolute form, which reads back to
// the same bytes. None only when the working folder is gone.
std::optional<std::string> path_text(const std::filesystem::path& p) {
    if (core::valid_utf8(p.native()) && !p.native().starts_with(kFileUri)) return p.native();
    std::error_code ec;
    // Uses the overload with an error code, so a relative path that cannot be resolved gives none
    // here and the callers can drop that one path and still write the rest.
    const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    if (ec) return std::nullopt;
    return file_uri(absolute);
}

// A path that cannot be shown as text, for the log line.
std::string escaped(const std::string& bytes) {
    std::string out;
    json::append_quoted(out, bytes);
    return out;
}

void write_pair(json::PrettyWriter& w, std::uint32_t a, std::uint32_t b) {
    w.begin_array();
    w.u64(a);
    w.u64(b);
    w.end_array();
}

// {"Name": payload}
template <class Fn>
void write_keyed(json::PrettyWriter& w, std::string_view name, Fn&& payload) {
    // The payload must write exactly one value, because it directly follows the key.
    w.begin_object();
    w.key(name);
    payload();
    w.end_object();
}

// Writes the map in its own iteration order. An entry without a combination becomes null rather
// than being skipped; if it were skipped, merge_keymap would give the action its default shortcut
// again at the next merge.
void write_keymap(json::PrettyWriter& w, const Keymap& k) {
    w.record(kKeymapRecord, [&](std::size_t field) {
        if (field == 1) {
            w.u64(k.version);
            return;
        }
        w.begin_object();
        for (const auto& [id, combo] : k.bindings) {
            w.key(id);
            w.nullable(combo, [&](const KeyCombo& c) {
                // The case numbers here are those of read_combo, with "key" last as the default
                // case.
                w.record(kComboRecord, [&](std::size_t f) {
                    switch (f) {
                        case 0: w.boolean(c.cmd); break;
                        case 1: w.boolean(c.shift); break;
                        case 2: w.boolean(c.alt); break;
                        case 3: w.boolean(c.ctrl); break;
                        default: w.string(c.key); break;
                    }
                });
            });
        }
        w.end_object();
    });
}

// Width goes before height in both variants. A 16 by 9 ratio becomes an object whose key "Ratio"
// holds the array 16, 9.
void write_crop(json::PrettyWriter& w, const core::BatchCrop& crop) {
    if (const auto* r = std::get_if<core::BatchCrop::Ratio>(&crop.value)) {
        write_keyed(w, "Ratio", [&] { write_pair(w, r->width, r->height); });
    } else if (const auto* z = std::get_if<core::BatchCrop::Size>(&crop.value)) {
        write_keyed(w, "Size", [&] { write_pair(w, z->width, z->height); });
    } else {
        w.string("None");
    }
}

void write_resize(json::PrettyWriter& w, const core::BatchResize& resize) {
    if (const auto* f = std::get_if<core::BatchResize::Fit>(&resize.value)) {
        write_keyed(w, "Fit", [&] { write_pair(w, f->width, f->height); });
    } else if (const auto* p = std::get_if<core::BatchResize::Percent>(&resize.value)) {
        // The second argument is the default written when the percentage is not finite, taken from
        // a newly built Percent.
        write_keyed(w, "Percent", [&] { w.f32(p->percent, core::BatchResize::Percent{}.percent); });
    } else if (const auto* wd = std::get_if<core::BatchResize::Width>(&resize.value)) {
        write_keyed(w, "Width", [&] { w.u64(wd->width); });
    } else {
        w.string("None");
    }
}

void write_format(json::PrettyWriter& w, const core::ExportFormat& format) {
    if (const auto* j = format.as_jpeg()) {
        // The field index is unused for the same reason as in read_format: the record has one
        // field.
        write_keyed(w, "Jpeg", [&] { w.record(kJpegRecord, [&](std::size_t) { w.u64(j->quality); }); });
    } else if (const auto* p = format.as_webp()) {
        write_keyed(w, "Webp", [&] {
            w.record(kWebpRecord, [&](std::size_t field) {
                if (field == 0) {
                    // The default for a quality that is not finite comes from a newly built Webp,
                    // not from the default batch job.
                    w.f32(p->quality, core::ExportFormat::Webp{}.quality);
                } else {
                    w.boolean(p->lossless);
                }
            });
        });
    } else {
        w.string("Png");
    }
}

void write_batch(json::PrettyWriter& w, const core::BatchJob& b) {
    // Needed only for the anchor's fallback values; every other member is written from the job
    // itself.
    const core::BatchJob defaults = core::default_batch_job();
    w.record(kBatchRecord, [&](std::size_t field) {
        switch (field) {
            case 0: write_crop(w, b.crop); break;
            case 1:
                w.begin_array();
                w.f32(b.anchor.x, defaults.anchor.x);
                w.f32(b.anchor.y, defaults.anchor.y);
                w.end_array();
                break;
            case 2: write_resize(w, b.resize); break;
            case 3: write_format(w, b.format); break;
            case 4: w.string(b.suffix); break;
            default: {
                // Stays empty in two cases, no folder chosen and a folder without a storable form,
                // and both are written as null. The second reads back as output next to each
                // input, hence the warning.
                std::optional<std::string> out_dir;
                if (b.out_dir) {
                    out_dir = path_text(*b.out_dir);
                    if (!out_dir) warn("output folder has no absolute form and is not saved:", escaped(b.out_dir->native()));
                }
                w.nullable(out_dir, [&](const std::string& text) { w.string(text); });
                break;
            }
        }
    });
}

void write_frame(json::PrettyWriter& w, const core::FrameOpts& f) {
    // Supplies the fallback for each float, so a shadow that is not finite is stored as the
    // default shadow and the rest of the frame is unaffected.
    const core::FrameOpts defaults;
    w.record(kFrameRecord, [&](std::size_t field) {
        switch (field) {
            case 0: w.u64(f.padding); break;
            case 1: w.f32(f.radius, defaults.radius); break;
            case 2: w.f32(f.border, defaults.border); break;
            case 3: w.u8_array(f.border_color); break;
            case 4: w.f32(f.shadow, defaults.shadow); break;
            case 5: w.f32(f.shadow_opacity, defaults.shadow_opacity); break;
            default: w.nullable(f.background, [&](const core::Rgba8& c) { w.u8_array(c); }); break;
        }
    });
}

}  // namespace

// The writer appends to the string while the callbacks run, and the helpers return nothing, so
// trouble with a single path shows up in the log and not in the result. A panel width that is NaN
// is stored as 260.
std::string settings_to_json(const Settings& s) {
    const Settings defaults;
    std::string out;
    out.reserve(128);
    json::PrettyWriter w(out);
    w.record(kSettingsRecord, [&](std::size_t field) {
        switch (field) {
            case 0: write_keymap(w, s.keymap); break;
            case 1: w.boolean(s.copy_after_crop); break;
            case 2: write_batch(w, s.batch); break;
            // The remainder keeps the index inside the table for a value outside the enum: 3 % 3
            // is 0, which writes "Dark".
            case 3: w.string(kThemeNames[static_cast<std::size_t>(s.theme) % kThemeNames.size()]); break;
            case 4: w.boolean(s.panel_open); break;
            case 5: w.f32(s.panel_width, defaults.panel_width); break;
            case 6: w.boolean(s.show_thirds); break;
            case 7: w.boolean(s.show_transform_box); break;
            case 8: w.boolean(s.show_grid); break;
            case 9: w.boolean(s.snap); break;
            case 10:
                w.begin_array();
                for (const auto& p : s.recent) {
                    // A path without a storable form is left out and logged; the paths around it
                    // keep their order.
                    if (auto text = path_text(p)) {
                        w.string(*text);
                    } else {
                        warn("recent file has no absolute form and is not saved:", escaped(p.native()));
                    }
                }
                w.end_array();
                break;
            case 11:
                w.begin_array();
                for (const auto& f : s.recent_fonts) w.string(f);
                w.end_array();
                break;
            case 12: write_frame(w, s.frame); break;
            default:
                w.nullable(s.lang, [&](Lang lang) {
                    // The remainder guards the table as it does for the theme. A record without a
                    // language gets null, which read_settings turns back into none.
                    w.string(kLangNames[static_cast<std::size_t>(lang) % kLangNames.size()]);
                });
                break;
        }
    });
    return out;
}

// The read helpers return plain values and have no error path of their own; read_json is what
// gives back either the finished record or the error.
core::Result<Settings> settings_from_json(std::string_view text) {
    return json::read_json<Settings>(text, read_settings);
}

// Retired shortcuts go first and defaults are filled in second, so an action whose old default was
// dropped can get its current one in the same call. With version 1 and "resize" on cmd+R, the
// entry is erased and then refilled from the defaults; any other combination on "resize" stays. A
// second call with the same defaults changes nothing.
void merge_keymap(Keymap& keymap, const Keymap& defaults) {
    if (keymap.version < 2) {
        // Shortcuts that were defaults before version 2; a stored binding
        // equal to one of them was never the user's choice.
        static const std::pair<std::string_view, KeyCombo> kRetired[] = {
            {"export", {.cmd = true, .key = "E"}}, {"resize", {.cmd = true, .key = "R"}},
            {"tool_select", {.key = "S"}},         {"tool_pen", {.key = "P"}},
            {"tool_rect", {.key = "R"}},           {"tool_mosaic", {.key = "M"}},
        };
        for (const auto& [id, combo] : kRetired) {
            // An entry holding an explicit null does not compare equal to a combination, so an
            // action the user unbound stays unbound.
            const auto it = keymap.bindings.find(std::string(id));
            if (it != keymap.bindings.end() && it->second == combo) keymap.bindings.erase(it);
        }
        // Once raised, the step above is skipped, so a user who later picks one of the retired
        // combinations keeps it.
        keymap.version = 2;
    }
    for (const auto& [id, combo] : defaults.bindings) {
        // A default without a combination adds no entry, and try_emplace leaves an existing entry
        // alone even when it holds null.
        if (combo) keymap.bindings.try_emplace(id, combo);
    }
}

}  // namespace kestro
