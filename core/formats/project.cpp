#include "core/formats/project.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/info.h>

#include "core/formats/atomic_write.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/png_write.hpp"
#include "core/formats/zip_reader.hpp"
#include "core/formats/zip_writer.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

namespace kestro::core {

namespace {

constexpr std::string_view kManifestName = "manifest.json";
// Outside input is read with a cap, whatever the archive's headers claim.
constexpr std::uint64_t kManifestCap = std::uint64_t{64} << 20;
// Layer entries and the manifest share the archive's 65535 entries.
constexpr std::size_t kMaxProjectLayers = 0xFFFF - 1;

// A layer entry: the PNG of the largest layer image a project opens with,
// with room for the PNG's own framing when its pixels do not compress.
std::uint64_t entry_cap() {
    const std::uint64_t limit = layer_decode_limit_bytes();
    return limit + limit / 64 + (std::uint64_t{1} << 20);
}

ChainedError too_many_layers(std::size_t count) {
    return ChainedError("a project file holds at most " + std::to_string(kMaxProjectLayers) +
                        " layers; this document has " + std::to_string(count));
}
constexpr int kManifestLevel = 6;

// ---- manifest records ------------------------------------------------------

// The accepted names, in value order, for the reader's enumerations.
const std::array<std::string_view, kBlendModeCount>& blend_names() {
    static const auto names = [] {
        std::array<std::string_view, kBlendModeCount> a{};
        for (int i = 0; i < kBlendModeCount; ++i) a[static_cast<std::size_t>(i)] = blend_mode_name(static_cast<BlendMode>(i));
        return a;
    }();
    return names;
}

const std::array<std::string_view, 3>& align_names() {
    static const std::array<std::string_view, 3> names{
        text_align_name(TextAlign::Left), text_align_name(TextAlign::Center), text_align_name(TextAlign::Right)};
    return names;
}

constexpr json::Field kManifestFields[] = {
    {"version"}, {"width"}, {"height"}, {"active", true, false}, {"layers"}, {"groups", true, true},
};
constexpr json::RecordShape kManifestRecord{"struct Manifest", "struct Manifest with 6 elements", kManifestFields};

constexpr json::Field kLayerFields[] = {
    {"id"},   {"name"},           {"visible"},         {"opacity"},        {"x"},           {"y"},
    {"file"}, {"text", true, true}, {"shape", true, true}, {"blend", true, true}, {"group", true, true},
};
constexpr json::RecordShape kLayerRecord{"struct LayerMeta", "struct LayerMeta with 11 elements", kLayerFields};

constexpr json::Field kTextFields[] = {
    {"text"},           {"size"},        {"color"},          {"font_family", true, false},
    {"align", true, true}, {"bold", true, true}, {"outline", true, true}, {"outline_color", true, true},
    {"background", true, true}, {"rotation", true, true},
};
constexpr json::RecordShape kTextRecord{"struct TextProps", "struct TextProps with 10 elements", kTextFields};

constexpr json::Field kGroupFields[] = {
    {"id"}, {"name"}, {"visible"}, {"opacity"}, {"collapsed", true, true},
};
constexpr json::RecordShape kGroupRecord{"struct Group", "struct Group with 5 elements", kGroupFields};

// ---- manifest writing ------------------------------------------------------

void write_text_props(json::PrettyWriter& w, const TextProps& t) {
    const TextProps defaults;
    w.record(kTextRecord, [&](std::size_t field) {
        switch (field) {
            case 0: w.string(t.text); break;
            case 1: w.f32(t.size, defaults.size); break;
            case 2: w.u8_array(t.color); break;
            case 3: w.nullable(t.font_family, [&](const std::string& f) { w.string(f); }); break;
            case 4: w.string(text_align_name(t.align)); break;
            case 5: w.boolean(t.bold); break;
            case 6: w.f32(t.outline, 0.0f); break;
            case 7: w.u8_array(t.outline_color); break;
            case 8: w.nullable(t.background, [&](const Rgba8& c) { w.u8_array(c); }); break;
            case 9: w.f32(t.rotation, 0.0f); break;
        }
    });
}

void write_layer_meta(json::PrettyWriter& w, const LayerMeta& l) {
    w.record(kLayerRecord, [&](std::size_t field) {
        switch (field) {
            case 0: w.u64(l.id); break;
            case 1: w.string(l.name); break;
            case 2: w.boolean(l.visible); break;
            case 3: w.f32(l.opacity, 1.0f); break;
            case 4: w.i64(l.x); break;
            case 5: w.i64(l.y); break;
            case 6: w.string(l.file); break;
            case 7: w.nullable(l.text, [&](const TextProps& t) { write_text_props(w, t); }); break;
            case 8: w.boolean(l.shape); break;
            case 9: w.string(blend_mode_name(l.blend)); break;
            case 10: w.nullable(l.group, [&](std::uint64_t g) { w.u64(g); }); break;
        }
    });
}

void write_group(json::PrettyWriter& w, const Group& g) {
    w.record(kGroupRecord, [&](std::size_t field) {
        switch (field) {
            case 0: w.u64(g.id); break;
            case 1: w.string(g.name); break;
            case 2: w.boolean(g.visible); break;
            case 3: w.f32(g.opacity, 1.0f); break;
            case 4: w.boolean(g.collapsed); break;
        }
    });
}

// ---- manifest reading ------------------------------------------------------

Rgba8 read_color(json::Reader& r) {
    Rgba8 c{};
    r.read_tuple(4, "an array of length 4", "an array of length 4",
                 [&](std::size_t i) { c[i] = r.read_int<std::uint8_t>(); });
    return c;
}

std::optional<std::uint64_t> read_optional_u64(json::Reader& r, std::string_view expected) {
    if (r.read_null()) return std::nullopt;
    return r.read_u64_max(std::numeric_limits<std::uint64_t>::max(), expected);
}

TextProps read_text_props(json::Reader& r) {
    TextProps t;
    t.outline_color = {0, 0, 0, 255};  // the file format's default, not the tool's
    r.read_struct(kTextRecord, [&](std::size_t field) {
        switch (field) {
            case 0: t.text = r.read_string(); break;
            case 1: t.size = r.read_f32(); break;
            case 2: t.color = read_color(r); break;
            case 3:
                if (r.read_null()) {
                    t.font_family.reset();
                } else {
                    t.font_family = r.read_string();
                }
                break;
            case 4: t.align = static_cast<TextAlign>(r.read_unit_enum(align_names())); break;
            case 5: t.bold = r.read_bool(); break;
            case 6: t.outline = r.read_f32(); break;
            case 7: t.outline_color = read_color(r); break;
            case 8:
                if (r.read_null()) {
                    t.background.reset();
                } else {
                    t.background = read_color(r);
                }
                break;
            case 9: t.rotation = r.read_f32(); break;
        }
    });
    return t;
}

LayerMeta read_layer_meta(json::Reader& r) {
    LayerMeta m;
    r.read_struct(kLayerRecord, [&](std::size_t field) {
        switch (field) {
            case 0: m.id = r.read_int<std::uint64_t>(); break;
            case 1: m.name = r.read_string(); break;
            case 2: m.visible = r.read_bool(); break;
            case 3: m.opacity = r.read_f32(); break;
            case 4: m.x = r.read_int<std::int32_t>(); break;
            case 5: m.y = r.read_int<std::int32_t>(); break;
            case 6: m.file = r.read_string(); break;
            case 7:
                if (r.read_null()) {
                    m.text.reset();
                } else {
                    m.text = read_text_props(r);
                }
                break;
            case 8: m.shape = r.read_bool(); break;
            case 9: m.blend = static_cast<BlendMode>(r.read_unit_enum(blend_names())); break;
            case 10: m.group = read_optional_u64(r, "u64"); break;
        }
    });
    return m;
}

Group read_group(json::Reader& r) {
    Group g;
    g.collapsed = false;
    r.read_struct(kGroupRecord, [&](std::size_t field) {
        switch (field) {
            case 0: g.id = r.read_int<std::uint64_t>(); break;
            case 1: g.name = r.read_string(); break;
            case 2: g.visible = r.read_bool(); break;
            case 3: g.opacity = r.read_f32(); break;
            case 4: g.collapsed = r.read_bool(); break;
        }
    });
    return g;
}

Manifest read_manifest_record(json::Reader& r) {
    Manifest m;
    r.read_struct(kManifestRecord, [&](std::size_t field) {
        switch (field) {
            case 0: m.version = r.read_int<std::uint32_t>(); break;
            case 1: m.width = r.read_int<std::uint32_t>(); break;
            case 2: m.height = r.read_int<std::uint32_t>(); break;
            case 3: m.active = read_optional_u64(r, "usize"); break;
            case 4:
                m.layers.clear();
                r.read_seq("a sequence", [&] { m.layers.push_back(read_layer_meta(r)); });
                break;
            case 5:
                m.groups.clear();
                r.read_seq("a sequence", [&] { m.groups.push_back(read_group(r)); });
                break;
        }
    });
    return m;
}

// ---- archive reading ---------------------------------------------------------

// An entry we are about to read: refused above `cap`, or in a method no
// project uses, before any of it is read.
Status check_entry(const ZipEntry& entry, std::uint64_t cap) {
    if (entry.size > cap)
        return ChainedError("archive entry " + entry.name + " is larger than " + std::to_string(cap) + " bytes");
    if (entry.method != 0 && entry.method != 8)
        return ChainedError("archive entry " + entry.name + " uses a compression method projects do not use");
    return {};
}

// The RGBA bytes an entry decodes to, from its image header; none when the
// decoder refuses the image (it says why when the entry is decoded). Our
// writer stores PNG, whose header comes first; an entry in another format
// is read whole to find its header.
Result<std::optional<std::uint64_t>> announced_pixels(const ZipReader& zip, const ZipEntry& entry) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::array<std::uint8_t, 24> head{};
    auto got = zip.read_head(entry, head);
    if (!got) return got.take_error();
    if (*got >= 8 && std::memcmp(head.data(), kSignature, 8) == 0) {
        if (*got < head.size() || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::optional<std::uint64_t>{};
        auto be32 = [&](std::size_t at) {
            return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
                   head[at + 3];
        };
        const std::uint64_t w = be32(16), h = be32(20);
        if (!check_decode_limit(w, h, 4, layer_decode_limit_bytes())) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{w * h * 4};
    }
    auto bytes = zip.read(entry);
    if (!bytes) return bytes.take_error();
    auto size = probe_image_size(*bytes);
    if (!size) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{std::uint64_t{size->width} * size->height * 4};
}

// Every layer image our writer stores is a deflate stream of its pixels, so
// it decodes to at most about 1032 times its entry's bytes; an entry that
// would give more is a crafted one (a tiny lossless WebP, a palette PNG of
// a huge canvas), refused before it costs the memory.
Status check_expansion(const ZipEntry& entry, std::uint64_t pixels) {
    if (!beyond_inflate(pixels, entry.size)) return {};
    return ChainedError("archive entry " + entry.name + " expands from " + std::to_string(entry.size) + " to " +
                        std::to_string(pixels) + " bytes of pixels, more than any project layer does");
}

// Reads and decodes the distinct layer entries, or fails with the error of
// the first one (in manifest order) that is missing or cannot be read or
// decoded, as reading them one after another would: a fault found early in
// a later entry never hides an earlier entry's, and no entry after the
// first fault is read.
Result<std::vector<SharedImage>> decode_entries(const ZipReader& zip, const ZipEntry& manifest,
                                                const std::vector<const std::string*>& names,
                                                const std::filesystem::path& path) {
    struct Slot {
        const ZipEntry* entry = nullptr;
        std::uint64_t need = 0;  // entry bytes and decoded pixels while in flight
        std::optional<ChainedError> error;
        SharedImage image;
    };
    const std::size_t n = names.size();
    std::vector<std::string_view> wanted(n);
    for (std::size_t s = 0; s < n; ++s) wanted[s] = *names[s];
    auto found = zip.find(wanted);
    if (!found) return found.take_error();
    std::vector<Slot> slots(n);
    // Slots after `end` are not read: the one at `end` has already failed.
    std::size_t end = n;
    auto stop_at = [&](std::size_t s, ChainedError error) {
        slots[s].error = std::move(error);
        end = s;
    };
    std::vector<const ZipEntry*> read{&manifest};
    for (std::size_t s = 0; s < end; ++s) {
        const auto& entry = (*found)[s];
        if (!entry) {
            stop_at(s, ChainedError("specified file not found in archive"));
        } else if (Status st = check_entry(*entry, entry_cap()); !st) {
            stop_at(s, st.take_error());
        } else {
            slots[s].entry = &*entry;
            read.push_back(&*entry);
        }
    }
    // Every byte read is read once: entries sharing their data would decode
    // one stored image as many.
    if (Status st = ZipReader::check_disjoint(read); !st) return st.take_error();

    // The pixels that image headers announce are held to what their entries
    // could hold and added up before anything is decoded: a small file
    // naming many large images is refused at once, whatever its entries hold.
    const std::uint64_t budget = file_decode_budget_bytes();
    std::uint64_t announced = 0;
    auto announce = [&](Slot& slot) -> Status {
        auto pixels = announced_pixels(zip, *slot.entry);
        if (!pixels) return pixels.take_error();
        if (*pixels) {
            if (Status st = check_expansion(*slot.entry, **pixels); !st) return st;
            announced += **pixels;
        }
        slot.need = slot.entry->size + 1 + pixels->value_or(kDecodeLimitBytes);
        return {};
    };
    for (std::size_t s = 0; s < end; ++s) {
        if (Status st = announce(slots[s]); !st) stop_at(s, st.take_error());
        if (announced > budget) return decode_budget_exceeded();
    }

    // Reading stays sequential (one archive handle); decoding runs on the
    // pool. An entry starts while what is decoded and what is in flight fit
    // the budget, or when nothing else is in flight; otherwise the pipeline
    // drains and starts again there. Once an entry fails, the ones after it
    // are neither read nor decoded, and the ones before it still are: one
    // of them may hold the fault to report.
    struct Item {
        std::size_t slot;
        PixelBuffer bytes;
    };
    std::mutex mutex;
    std::uint64_t decoded = 0, in_flight = 0;
    std::size_t running = 0;
    std::atomic<std::size_t> first_failed{end};
    auto fail_at = [&](std::size_t s) {
        std::size_t seen = first_failed.load();
        while (s < seen && !first_failed.compare_exchange_weak(seen, s)) {
        }
    };
    std::size_t next = 0;
    const auto tokens = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    try {
        while (next < first_failed) {
            tbb::parallel_pipeline(
                tokens,
                tbb::make_filter<void, std::shared_ptr<Item>>(
                    tbb::filter_mode::serial_in_order,
                    [&](tbb::flow_control& fc) -> std::shared_ptr<Item> {
                        if (next >= first_failed) {
                            fc.stop();
                            return nullptr;
                        }
                        Slot& slot = slots[next];
                        {
                            std::lock_guard lock(mutex);
                            if (running > 0 && decoded + in_flight + slot.need > budget) {
                                fc.stop();
                                return nullptr;
                            }
                            in_flight += slot.need;
                            ++running;
                        }
                        auto item = std::make_shared<Item>(Item{next++, {}});
                        auto bytes = zip.read(*slot.entry);
                        if (bytes) {
                            item->bytes = std::move(*bytes);
                        } else {
                            slot.error = bytes.take_error();
                            fail_at(item->slot);
                        }
                        return item;
                    }) &
                    tbb::make_filter<std::shared_ptr<Item>, void>(
                        tbb::filter_mode::parallel, [&](std::shared_ptr<Item> item) {
                            if (!item) return;
                            Slot& slot = slots[item->slot];
                            if (item->slot < first_failed) {
                                auto image = decode_layer_image_bytes(item->bytes, layer_decode_limit_bytes());
                                if (image) {
                                    slot.image = share(std::move(*image));
                                } else {
                                    slot.error = image.take_error();
                                    fail_at(item->slot);
                                }
                            }
                            item->bytes = {};
                            std::lock_guard lock(mutex);
                            in_flight -= slot.need;
                            --running;
                            if (slot.image) {
                                decoded += slot.image->data.size();
                                Status expands = check_expansion(*slot.entry, slot.image->data.size());
                                if (!expands || decoded > budget) {
                                    slot.image.reset();
                                    slot.error = expands ? decode_budget_exceeded() : expands.take_error();
                                    fail_at(item->slot);
                                }
                            }
                        }));
        }
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory while loading " + path.string());
    }
    if (const std::size_t s = first_failed; s < n) return std::move(*slots[s].error);
    std::vector<SharedImage> images;
    images.reserve(n);
    for (Slot& slot : slots) images.push_back(std::move(slot.image));
    return images;
}

// A value the editor would have to draw, refused where it could not: a
// number past the range of a 32-bit float, or a text size or outline no
// text image could hold (its box, turned, would have no finite corners).
// Opacities are kept as stored: they are clamped where they are used.
Status check_drawable(const Manifest& manifest) {
    auto past_float = [](const std::string& what) {
        return ChainedError(what + " is beyond the range of a 32-bit float");
    };
    auto too_wide = [](const std::string& what, float v) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", static_cast<double>(v));
        return ChainedError(what + " " + value + " makes the text wider than any image can be");
    };
    for (const LayerMeta& layer : manifest.layers) {
        const std::string name = "layer " + std::to_string(layer.id);
        if (!std::isfinite(layer.opacity)) return past_float(name + " opacity");
        if (!layer.text) continue;
        const TextProps& text = *layer.text;
        for (const auto& [field, v] :
             {std::pair{"size", text.size}, {"outline", text.outline}, {"rotation", text.rotation}}) {
            if (!std::isfinite(v)) return past_float(name + " text " + field);
        }
        TextProps unoutlined = text;
        unoutlined.outline = 0.0f;
        if (!text_fits_an_image(unoutlined)) return too_wide(name + " text size", text.size);
        if (!text_fits_an_image(text)) return too_wide(name + " text outline", text.outline);
    }
    for (const Group& group : manifest.groups) {
        if (!std::isfinite(group.opacity)) return past_float("group " + std::to_string(group.id) + " opacity");
    }
    return {};
}

ChainedError id_space_exhausted() { return ChainedError("project ids leave no room for new layers"); }

}  // namespace

std::string write_manifest(const Manifest& m) {
    std::string out;
    out.reserve(512 + m.layers.size() * 320);
    json::PrettyWriter w(out);
    w.record(kManifestRecord, [&](std::size_t field) {
        switch (field) {
            case 0: w.u64(m.version); break;
            case 1: w.u64(m.width); break;
            case 2: w.u64(m.height); break;
            case 3: w.nullable(m.active, [&](std::uint64_t a) { w.u64(a); }); break;
            case 4:
                w.begin_array();
                for (const LayerMeta& l : m.layers) write_layer_meta(w, l);
                w.end_array();
                break;
            case 5:
                w.begin_array();
                for (const Group& g : m.groups) write_group(w, g);
                w.end_array();
                break;
        }
    });
    return out;
}

Result<Manifest> read_manifest(std::string_view text) {
    return json::read_json<Manifest>(text, read_manifest_record);
}

Status save_project(const Document& doc, const std::filesystem::path& path) {
    // Said before any work, as the archive would only fail at its end;
    // and what the reader would refuse is never written.
    if (doc.layers.size() > kMaxProjectLayers) return too_many_layers(doc.layers.size());
    if (doc.width == 0 || doc.height == 0) return ChainedError("cannot save an empty canvas as a project");
    std::uint64_t layer_bytes = 0, largest = 0;
    for (const Layer& layer : doc.layers) {
        const std::uint64_t bytes = layer.image ? layer.image->data.size() : 0;
        layer_bytes += bytes;
        largest = std::max(largest, bytes);
    }
    if (Status st = check_reopenable(layer_bytes, largest, "project"); !st) return st;
    // PNG encoding is the slow part: every layer on its own task, each
    // layer's bands on tasks of their own, so all cores stay busy however
    // the sizes differ; then the entries are laid out in layer order.
    const std::size_t n = doc.layers.size();
    std::vector<std::optional<Result<PngPieces>>> pngs(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
        // PNG has no empty image: a layer without pixels is stored as one
        // transparent pixel, which shows the same.
        static const RgbaImage kNoPixels = RgbaImage::create(1, 1);
        const Layer& layer = doc.layers[i];
        pngs[i] = encode_png_pieces(layer.image && !layer.image->empty() ? *layer.image : kNoPixels);
    });
    std::uint64_t archive_bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!*pngs[i]) return pngs[i]->take_error();
        if ((**pngs[i]).size > entry_cap()) {
            return ChainedError("a layer's PNG is larger than " + format_byte_size(entry_cap()) +
                                ", the most a project layer opens with on this machine");
        }
        archive_bytes += (**pngs[i]).size + 64;
    }

    ZipWriter zip;
    if (Status st = zip.reserve(archive_bytes + (std::uint64_t{1} << 16)); !st) return st;
    Manifest manifest;
    manifest.version = 1;
    manifest.width = doc.width;
    manifest.height = doc.height;
    manifest.active = doc.active;
    manifest.layers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Layer& layer = doc.layers[i];
        PngPieces& png = **pngs[i];
        const std::string name = "layers/" + std::to_string(layer.id) + ".png";
        if (Status st = zip.add_stored(name, png.pieces, png.crc); !st) return st;
        png.pieces = {};
        LayerMeta meta;
        meta.id = layer.id;
        meta.name = layer.name;
        meta.visible = layer.visible;
        meta.opacity = layer.opacity;
        meta.x = layer.x;
        meta.y = layer.y;
        meta.file = name;
        if (const TextProps* t = layer.kind.text_props()) meta.text = *t;
        meta.shape = layer.kind.is_shape();
        meta.blend = layer.blend;
        meta.group = layer.group;
        manifest.layers.push_back(std::move(meta));
    }
    manifest.groups = doc.groups;

    const std::string text = write_manifest(manifest);
    const auto* text_bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (Status st = zip.add_deflated(kManifestName, {text_bytes, text.size()}, kManifestLevel); !st) return st;
    auto archive = zip.finish();
    if (!archive) return archive.take_error();
    return write_file_atomic(path, *archive, {"create", "write"});
}

Result<Document> load_project(const std::filesystem::path& path) {
    auto zip = ZipReader::open(path);
    if (!zip) return zip.take_error();

    const std::string_view manifest_name[] = {kManifestName};
    auto manifest_found = zip->find(manifest_name);
    if (!manifest_found) return manifest_found.take_error();
    if (!(*manifest_found)[0]) return ChainedError("not a Kestro project");
    const ZipEntry& manifest_entry = *(*manifest_found)[0];
    if (Status st = check_entry(manifest_entry, kManifestCap); !st) return st.take_error();
    auto manifest_bytes = zip->read(manifest_entry);
    if (!manifest_bytes) return manifest_bytes.take_error();
    const std::string_view text(reinterpret_cast<const char*>(manifest_bytes->data()), manifest_bytes->size());
    if (!json::valid_utf8(text)) return ChainedError("stream did not contain valid UTF-8");
    auto parsed = read_manifest(text);
    if (!parsed) return parsed.take_error();
    Manifest& manifest = *parsed;
    if (manifest.layers.size() > kMaxProjectLayers) return too_many_layers(manifest.layers.size());
    manifest_bytes->clear();
    manifest_bytes->shrink_to_fit();
    if (Status st = check_drawable(manifest); !st) return st.take_error();

    // A canvas without pixels can be neither shown nor exported.
    if (manifest.width == 0 || manifest.height == 0) {
        return ChainedError("project canvas " + std::to_string(manifest.width) + "×" +
                            std::to_string(manifest.height) + " has no pixels");
    }
    // The canvas is allocated by whoever composites the document; refuse a
    // size that never could be.
    if (auto bytes = checked_rgba_bytes(manifest.width, manifest.height); !bytes) {
        return ChainedError("project canvas " + std::to_string(manifest.width) + "×" +
                            std::to_string(manifest.height) + " is too large");
    }

    // Each distinct entry is read and decoded once; layers naming the same
    // entry share the image.
    std::vector<std::size_t> slot_of(manifest.layers.size());
    std::vector<const std::string*> slot_names;
    {
        std::map<std::string_view, std::size_t> slots;
        for (std::size_t i = 0; i < manifest.layers.size(); ++i) {
            const std::string& file = manifest.layers[i].file;
            auto [it, inserted] = slots.try_emplace(file, slot_names.size());
            if (inserted) slot_names.push_back(&file);
            slot_of[i] = it->second;
        }
    }
    auto images = decode_entries(*zip, manifest_entry, slot_names, path);
    if (!images) return images.take_error();

    Document doc;
    doc.width = manifest.width;
    doc.height = manifest.height;
    doc.layers.reserve(manifest.layers.size());
    std::uint64_t max_layer = 0, max_group = 0;
    for (std::size_t i = 0; i < manifest.layers.size(); ++i) {
        LayerMeta& meta = manifest.layers[i];
        const SharedImage& image = (*images)[slot_of[i]];
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        if (std::int64_t{meta.x} + image->width > kMax || std::int64_t{meta.y} + image->height > kMax) {
            return ChainedError("layer " + std::to_string(meta.id) + " (" + std::to_string(image->width) + "×" +
                                std::to_string(image->height) + " at " + std::to_string(meta.x) + ", " +
                                std::to_string(meta.y) + ") reaches beyond the canvas coordinate range");
        }
        Layer layer;
        layer.id = meta.id;
        layer.name = std::move(meta.name);
        layer.group = meta.group;
        layer.image = image;
        if (meta.text) {
            layer.kind = LayerKind::text(std::move(*meta.text));
        } else if (meta.shape) {
            layer.kind = LayerKind::shape();
        }
        layer.revision = 0;
        layer.opacity = meta.opacity;
        layer.x = meta.x;
        layer.y = meta.y;
        layer.visible = meta.visible;
        layer.blend = meta.blend;
        max_layer = std::max(max_layer, layer.id);
        doc.layers.push_back(std::move(layer));
    }
    doc.groups = std::move(manifest.groups);
    for (const Group& g : doc.groups) max_group = std::max(max_group, g.id);
    constexpr std::uint64_t kNoMore = std::numeric_limits<std::uint64_t>::max();
    if ((!doc.layers.empty() && max_layer == kNoMore) || (!doc.groups.empty() && max_group == kNoMore)) {
        return id_space_exhausted();
    }
    doc.next_id = std::max(doc.layers.empty() ? 1 : max_layer + 1, doc.groups.empty() ? 1 : max_group + 1);

    // Ids must be unique: a repeated one would make the document unsavable
    // (two entries of one name) and confuse every lookup by id. The first
    // holder keeps it; later ones get fresh ids.
    auto dedupe = [&](auto& items) -> Status {
        std::set<std::uint64_t> seen;
        for (auto& item : items) {
            if (seen.insert(item.id).second) continue;
            if (doc.next_id == kNoMore) return id_space_exhausted();
            item.id = doc.take_id();
        }
        return {};
    };
    if (Status st = dedupe(doc.layers); !st) return st.take_error();
    if (Status st = dedupe(doc.groups); !st) return st.take_error();

    if (!doc.layers.empty()) {
        doc.active = manifest.active && *manifest.active < doc.layers.size() ? *manifest.active
                                                                             : doc.layers.size() - 1;
    }
    doc.selected_group.reset();
    normalize_layers(doc);
    return doc;
}

}  // namespace kestro::core
