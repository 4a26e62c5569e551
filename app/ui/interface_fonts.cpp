#include "app/ui/interface_fonts.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/app.hpp"
#include "app/ui/wide_glyphs.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

constexpr std::array<TextStyleFont, kTextStyleCount> kTextStyles = {{
    {"heading", 15.0f, FontFamily::SansSemibold},
    {"body", 13.0f, FontFamily::Proportional},
    {"button", 13.0f, FontFamily::Proportional},
    {"small", 11.0f, FontFamily::Proportional},
    {"monospace", 12.0f, FontFamily::Monospace},
    {"strong", 13.0f, FontFamily::SansSemibold},
    {"button-strong", 13.0f, FontFamily::SansMedium},
    {"medium", 13.0f, FontFamily::SansMedium},
    {"small", 12.0f, FontFamily::Proportional},
    {"meta", 11.0f, FontFamily::Proportional},
    {"overline", 11.0f, FontFamily::SansSemibold},
    {"mono-small", 11.0f, FontFamily::Monospace},
    {"mono-medium", 12.0f, FontFamily::MonoMedium},
    {"empty-title", 22.0f, FontFamily::SansSemibold},
}};

constexpr std::string_view kInterDir = "/usr/share/fonts/opentype/inter/";
constexpr std::string_view kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

// A face of a known file: the one fontconfig lists, else the file at its
// Debian location.
std::optional<core::FaceData> face_of_file(std::string_view dir, std::string_view file_name) {
    const auto& faces = core::system_font_db().faces();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::string& path = faces[i].path;
        if (faces[i].index == 0 && path.size() > file_name.size() && path.ends_with(file_name) &&
            path[path.size() - file_name.size() - 1] == '/') {
            if (auto data = core::load_face_data(faces, i)) return data;
        }
    }
    const core::FontFaceEntry fixed{{std::string(file_name)}, 0, std::string(dir) + std::string(file_name)};
    return core::load_face_data(std::span(&fixed, 1), 0);
}

// ---- the atlas ----------------------------------------------------------------

using CharSet = std::bitset<0x10000>;

// Calls fn with each printable code point of the well-formed UTF-8
// sequences.
template <class Fn>
void for_each_char(std::string_view s, Fn&& fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = core::utf8_sequence_length(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        static constexpr std::uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t cp = static_cast<unsigned char>(s[i]) & kLeadMask[n];
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        i += n;
        if (cp >= 0x20) fn(cp);
    }
}

void add_utf8(std::string_view s, CharSet& set) {
    for_each_char(s, [&](std::uint32_t c) {
        if (c < set.size()) set.set(c);
    });
}

// FreeType faces for coverage and metrics, one per mapped face.
class FaceCache {
public:
    ~FaceCache() {
        for (auto& [key, face] : faces_) FT_Done_Face(face);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    FT_Face get(const core::FaceData& data) {
        if (lib_ == nullptr && FT_Init_FreeType(&lib_) != 0) return nullptr;
        const Key key{data.bytes.data(), data.index};
        if (const auto it = faces_.find(key); it != faces_.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(lib_, data.bytes.data(), static_cast<FT_Long>(data.bytes.size()),
                               static_cast<FT_Long>(data.index), &face) != 0) {
            face = nullptr;
        }
        faces_[key] = face;
        return face;
    }

private:
    using Key = std::pair<const std::uint8_t*, std::uint32_t>;
    FT_Library lib_ = nullptr;
    std::map<Key, FT_Face> faces_;
};

struct FamilySize {
    FontFamily family;
    float size;
    ImFont* font = nullptr;
};

struct State {
    FontDefinitions defs;
    const ImFontAtlas* atlas = nullptr;  // the atlas the fonts below live in
    Lang lang = Lang::En;
    bool installed = false;
    bool dirty = false;
    CharSet noted;      // characters of texts seen on screen
    CharSet requested;  // what the current atlas was asked for
    bool noted_new = false;
    WideGlyphs wide;  // noted characters above U+FFFF
    // Each layer's name as last noted: a long list of long names costs far
    // more to decode every frame than to compare.
    std::unordered_map<std::uint64_t, std::string> noted_layer_names;
    std::vector<FamilySize> fonts;
    std::vector<std::vector<ImWchar>> ranges;  // must outlive every atlas build
    FaceCache faces;
    AtlasStats stats;
    float pixels_per_point = 1.0f;  // what the atlas is baked for
};

State& state() {
    static State* s = new State();  // lives as long as the toolkit context may
    return *s;
}

// Ranges of the set's characters in a zero-terminated toolkit list.
std::vector<ImWchar> ranges_of(const CharSet& set) {
    std::vector<ImWchar> out;
    std::size_t c = 0;
    while (c < set.size()) {
        if (!set.test(c)) {
            ++c;
            continue;
        }
        const std::size_t first = c;
        while (c + 1 < set.size() && set.test(c + 1)) ++c;
        out.push_back(static_cast<ImWchar>(first));
        out.push_back(static_cast<ImWchar>(c));
        ++c;
    }
    out.push_back(0);
    return out;
}

// Sizes are em sizes; the rasteriser sizes a face by ascender + descender.
float pixel_size(FT_Face face, float em) {
    if (face == nullptr || face->units_per_EM == 0 || face->ascender <= face->descender) return em;
    const float ratio = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
    return std::max(1.0f, std::round(em * ratio));
}


// Bakes the fonts into `atlas`. It reads no toolkit context, so it may run
// on a worker before any context exists.
void build_atlas(State& st, ImFontAtlas& atlas) {
    const auto start = std::chrono::steady_clock::now();
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;

    // What the interface needs: printable ASCII, the ellipsis the toolkit
    // clips with, the replacement character, the language's texts, every
    // language's native name and the noted texts.
    CharSet need = st.noted;
    for (std::uint32_t c = 0x20; c < 0x7F; ++c) need.set(c);
    need.set(0x2026);
    need.set(0xFFFD);
    const auto column = static_cast<std::size_t>(st.lang);
    for (const TranslationRow& row : translation_table()) add_utf8(row.cells[column], need);
    for (std::size_t l = 0; l < kLangCount; ++l) add_utf8(lang_native_name(static_cast<Lang>(l)), need);
    st.requested = need;
    st.noted_new = false;
    st.wide.assign(need);

    std::map<std::string, const core::FaceData*> by_key;
    for (const FontSource& s : st.defs.sources) by_key[s.key] = &s.face;

    // Each family size bakes what its first font covers; the rest goes to
    // one bake per (fallback font, size) that every family of the size shares.
    struct Bake {
        const core::FaceData* face = nullptr;
        float size = 0.0f;
        CharSet chars;
        ImFont* font = nullptr;
    };
    std::vector<Bake> shared;
    auto shared_bake = [&](const core::FaceData* face, float size) -> Bake& {
        for (Bake& b : shared) {
            if (b.face == face && b.size == size) return b;
        }
        shared.push_back(Bake{face, size, {}, nullptr});
        return shared.back();
    };
    struct Own {
        std::vector<const core::FaceData*> chain;
        std::vector<FT_Face> faces;
        CharSet chars;
    };
    std::vector<Own> own(st.fonts.size());
    for (std::size_t f = 0; f < st.fonts.size(); ++f) {
        for (const std::string& key : st.defs.families[static_cast<std::size_t>(st.fonts[f].family)]) {
            if (const auto it = by_key.find(key); it != by_key.end()) own[f].chain.push_back(it->second);
        }
        std::vector<FT_Face>& faces = own[f].faces;
        for (const core::FaceData* d : own[f].chain) faces.push_back(st.faces.get(*d));
        for (std::size_t c = 0; c < need.size(); ++c) {
            if (!need.test(c)) continue;
            for (std::size_t k = 0; k < faces.size(); ++k) {
                if (faces[k] == nullptr || FT_Get_Char_Index(faces[k], static_cast<FT_ULong>(c)) == 0) continue;
                if (k == 0) {
                    own[f].chars.set(c);
                } else {
                    shared_bake(own[f].chain[k], st.fonts[f].size).chars.set(c);
                }
                break;
            }
        }
    }

    st.ranges.clear();
    st.ranges.reserve(st.fonts.size() + shared.size());
    auto add_font = [&](const core::FaceData& face, float size, const CharSet& chars) -> ImFont* {
        st.ranges.push_back(ranges_of(chars));
        ImFontConfig cfg;
        cfg.FontData = const_cast<std::uint8_t*>(face.bytes.data());
        cfg.FontDataSize = static_cast<int>(face.bytes.size());
        // Handed over as owned, or the atlas would copy the whole file (a
        // CJK collection is 20 MB) for every bake; it is disowned at once,
        // since the mapping is shared and lives for the whole run.
        cfg.FontDataOwnedByAtlas = true;
        cfg.FontNo = static_cast<int>(face.index);
        cfg.SizePixels = pixel_size(st.faces.get(face), size * st.pixels_per_point);
        cfg.GlyphRanges = st.ranges.back().data();
        ImFont* font = atlas.AddFont(&cfg);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        return font;
    };
    for (std::size_t f = 0; f < st.fonts.size(); ++f) {
        if (own[f].chain.empty() || own[f].chain.front()->bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            ImFontConfig cfg;
            cfg.SizePixels = st.fonts[f].size * st.pixels_per_point;
            st.fonts[f].font = atlas.AddFontDefault(&cfg);
        } else {
            st.fonts[f].font = add_font(*own[f].chain.front(), st.fonts[f].size, own[f].chars);
        }
    }
    for (Bake& b : shared) {
        if (b.face->bytes.size() <= static_cast<std::size_t>(INT32_MAX)) b.font = add_font(*b.face, b.size, b.chars);
    }
    // Characters above U+FFFF come from the family's chain, then from any
    // other registered font (emoji are in the toolkit's sans face only).
    for (std::size_t f = 0; f < st.fonts.size(); ++f) {
        std::vector<FT_Face> faces = own[f].faces;
        for (const FontSource& source : st.defs.sources) {
            FT_Face face = st.faces.get(source.face);
            if (std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
        }
        st.wide.reserve(atlas, st.fonts[f].font, faces, [&](FT_Face face) { return pixel_size(face, st.fonts[f].size * st.pixels_per_point); });
    }
    atlas.Build();
    std::size_t glyphs = 0;
    // Baked in device pixels, laid out in points.
    for (ImFont* font : atlas.Fonts) {
        glyphs += static_cast<std::size_t>(font->Glyphs.Size);
        font->Scale = 1.0f / st.pixels_per_point;
    }

    // Hand the shared glyphs to each family, in its fallback order, with
    // the baseline moved to the family's.
    for (std::size_t f = 0; f < st.fonts.size(); ++f) {
        ImFont* dst = st.fonts[f].font;
        for (std::size_t k = 1; k < own[f].chain.size(); ++k) {
            const Bake* src = nullptr;
            for (const Bake& b : shared) {
                if (b.face == own[f].chain[k] && b.size == st.fonts[f].size && b.font != nullptr) src = &b;
            }
            if (src == nullptr) continue;
            const float dy = std::round(dst->Ascent) - std::round(src->font->Ascent);
            for (const ImFontGlyph& g : src->font->Glyphs) {
                const auto c = static_cast<ImWchar>(g.Codepoint);
                if (dst->FindGlyphNoFallback(c) != nullptr) continue;
                dst->AddGlyph(nullptr, c, g.X0, g.Y0 + dy, g.X1, g.Y1 + dy, g.U0, g.V0, g.U1, g.V1, g.AdvanceX);
            }
            dst->BuildLookupTable();
        }
    }
    st.wide.finish(atlas);

    st.stats.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    st.stats.width = atlas.TexWidth;
    st.stats.height = atlas.TexHeight;
    st.stats.glyphs = glyphs;
    ++st.stats.builds;
    st.dirty = false;
    st.atlas = &atlas;
    core::logger("kestro::app")
        ->info("fonts: atlas {}×{} with {} glyphs built in {:.1f} ms", st.stats.width, st.stats.height, glyphs,
               st.stats.build_ms);
}

}  // namespace

const TextStyleFont& text_style_font(TextStyle style) { return kTextStyles[static_cast<std::size_t>(style)]; }

bool FontDefinitions::operator==(const FontDefinitions& other) const {
    if (families != other.families || sources.size() != other.sources.size()) return false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const FontSource& a = sources[i];
        const FontSource& b = other.sources[i];
        if (a.key != b.key || a.face.bytes.data() != b.face.bytes.data() || a.face.index != b.face.index) return false;
    }
    return true;
}

InterfaceFontFiles find_interface_font_files(Lang lang, bool system_fonts) {
    InterfaceFontFiles files;
    files.inter = face_of_file(kInterDir, "Inter-Regular.otf");
    files.inter_medium = face_of_file(kInterDir, "Inter-Medium.otf");
    files.inter_semibold = face_of_file(kInterDir, "Inter-SemiBold.otf");
    files.toolkit_sans = face_of_file(kDejaVuDir, "DejaVuSans.ttf");
    files.toolkit_mono = face_of_file(kDejaVuDir, "DejaVuSansMono.ttf");
    if (!system_fonts) return files;
    switch (lang) {
        case Lang::ZhHant:
            core::ensure_tc_fallback_font();
            files.zh_hant = core::tc_fallback_font();
            break;
        case Lang::ZhHans:
            core::ensure_sc_fallback_font();
            files.zh_hans = core::sc_fallback_font();
            break;
        case Lang::Ja:
            core::ensure_jp_fallback_font();
            files.ja = core::jp_fallback_font();
            break;
        default: break;
    }
    files.system_ui = core::default_font();
    return files;
}

std::vector<std::string> build_font_fallback_list(std::string_view primary, std::span<const std::string> system,
                                                  std::span<const std::string> toolkit_defaults) {
    std::vector<std::string> out;
    out.reserve(1 + system.size() + toolkit_defaults.size());
    out.emplace_back(primary);
    out.insert(out.end(), system.begin(), system.end());
    out.insert(out.end(), toolkit_defaults.begin(), toolkit_defaults.end());
    return out;
}

FontDefinitions make_font_definitions(Lang lang, const InterfaceFontFiles& files, bool system_fonts) {
    FontDefinitions defs;
    auto reg = [&](std::string_view key, const std::optional<core::FaceData>& face) {
        if (!face) return false;
        defs.sources.push_back(FontSource{std::string(key), *face});
        return true;
    };
    std::vector<std::string> toolkit_sans, toolkit_mono;
    if (reg("toolkit-sans", files.toolkit_sans)) toolkit_sans.emplace_back("toolkit-sans");
    if (reg("toolkit-mono", files.toolkit_mono)) toolkit_mono.emplace_back("toolkit-mono");
    reg("inter", files.inter);
    reg("inter-medium", files.inter_medium);
    reg("inter-semibold", files.inter_semibold);

    std::vector<std::string> system;
    if (system_fonts) {
        // No fall-back between the two Chinese scripts: each has its own forms.
        if (lang == Lang::ZhHant && reg("system-zh", files.zh_hant)) system.emplace_back("system-zh");
        if (lang == Lang::ZhHans && reg("system-zh", files.zh_hans)) system.emplace_back("system-zh");
        if (lang == Lang::Ja && reg("system-ja", files.ja)) system.emplace_back("system-ja");
        if (reg("system-ui", files.system_ui)) system.emplace_back("system-ui");
    }
    auto family = [&](FontFamily f) -> std::vector<std::string>& { return defs.families[static_cast<std::size_t>(f)]; };
    family(FontFamily::Proportional) = build_font_fallback_list("inter", system, toolkit_sans);
    family(FontFamily::SansMedium) = build_font_fallback_list("inter-medium", system, toolkit_sans);
    family(FontFamily::SansSemibold) = build_font_fallback_list("inter-semibold", system, toolkit_sans);
    family(FontFamily::Monospace) = build_font_fallback_list("inter", system, toolkit_mono);
    family(FontFamily::MonoMedium) = build_font_fallback_list("inter-medium", system, toolkit_mono);
    return defs;
}

namespace {

// Whether `font` is one of `atlas`'s fonts, found by address alone: a font
// of an atlas that is gone must never be read, and a new atlas can be made
// at the address of the old one.
bool atlas_holds(const ImFontAtlas* atlas, const ImFont* font) {
    return font != nullptr && std::find(atlas->Fonts.begin(), atlas->Fonts.end(), font) != atlas->Fonts.end();
}

bool fonts_of_atlas(const State& st, const ImFontAtlas* atlas) {
    return st.atlas == atlas &&
           std::all_of(st.fonts.begin(), st.fonts.end(), [&](const FamilySize& fs) { return atlas_holds(atlas, fs.font); });
}

// Takes the definitions for `lang`; the fonts are rebuilt when they changed
// or do not live in `atlas`.
void take_definitions(State& st, Lang lang, bool system_fonts, const ImFontAtlas* atlas) {
    FontDefinitions defs = make_font_definitions(lang, find_interface_font_files(lang, system_fonts), system_fonts);
    if (!st.installed || lang != st.lang || !(defs == st.defs) || !fonts_of_atlas(st, atlas)) {
        st.defs = std::move(defs);
        st.lang = lang;
        st.dirty = true;
    }
    if (!st.installed) {
        for (const TextStyleFont& t : kTextStyles) {
            if (std::none_of(st.fonts.begin(), st.fonts.end(),
                             [&](const FamilySize& fs) { return fs.family == t.family && fs.size == t.size; })) {
                st.fonts.push_back(FamilySize{t.family, t.size, nullptr});
            }
        }
        st.installed = true;
    }
}

void rebuild_in_context(State& st) {
    ImGuiIO& io = ImGui::GetIO();
    const bool live_texture = io.Fonts->TexID != nullptr && io.BackendRendererUserData != nullptr;
    if (live_texture) ImGui_ImplOpenGL3_DestroyFontsTexture();
    build_atlas(st, *io.Fonts);
    io.FontDefault = style_font(TextStyle::Body);
    if (live_texture) ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace

bool system_fonts_wanted() { return std::getenv("KESTRO_NO_SYSFONT") == nullptr; }

void install_fonts(Lang lang, bool system_fonts) {
    State& st = state();
    ImGuiIO& io = ImGui::GetIO();
    take_definitions(st, lang, system_fonts, io.Fonts);
    if (!io.Fonts->Locked) rebuild_fonts_if_needed();
    // Fonts built before the context was made are its fonts already.
    if (!fonts_pending()) io.FontDefault = style_font(TextStyle::Body);
}

FontsAhead::FontsAhead(Lang lang, bool system_fonts, float pixels_per_point) : atlas_(std::make_unique<ImFontAtlas>()) {
    worker_ = std::thread([this, lang, system_fonts, pixels_per_point] {
        State& st = state();
        try {
            set_font_pixels_per_point(pixels_per_point);
            take_definitions(st, lang, system_fonts, atlas_.get());
            build_atlas(st, *atlas_);
            // The renderer's form of the texture, made here rather than in the first frame.
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            atlas_->GetTexDataAsRGBA32(&pixels, &width, &height);
            built_ = true;
        } catch (const std::exception& e) {
            // The context then bakes its own atlas when the fonts are installed.
            core::logger("kestro::app")->warn("fonts: building ahead failed: {}", e.what());
        }
    });
}

FontsAhead::~FontsAhead() {
    if (worker_.joinable()) worker_.join();
}

ImFontAtlas* FontsAhead::take() {
    if (worker_.joinable()) worker_.join();
    return built_ ? atlas_.get() : nullptr;
}

void note_text(std::string_view utf8) {
    State& st = state();
    if (!st.installed) return;
    for_each_char(utf8, [&](std::uint32_t c) {
        if (c >= st.noted.size()) {
            if (st.wide.note(static_cast<char32_t>(c))) st.noted_new = true;
            return;
        }
        if (st.requested.test(c) || st.noted.test(c)) return;
        st.noted.set(c);
        st.noted_new = true;
    });
}

static void note_layer_names(const core::Document& doc) {
    State& st = state();
    if (!st.installed) return;
    for (const auto& layer : doc.layers) {
        std::string& noted = st.noted_layer_names[layer.id];
        if (noted == layer.name) continue;
        note_text(layer.name);
        noted = layer.name;
    }
    // Names of layers that are gone are dropped with them, so a new
    // document's ids start afresh.
    if (st.noted_layer_names.size() > doc.layers.size()) {
        std::unordered_set<std::uint64_t> ids;
        for (const auto& layer : doc.layers) ids.insert(layer.id);
        std::erase_if(st.noted_layer_names, [&](const auto& entry) { return !ids.contains(entry.first); });
    }
}

std::string_view atlas_text(std::string_view utf8, std::string& buffer) {
    if (core::valid_utf8(utf8)) return state().wide.spell(utf8, buffer);
    // The toolkit reads a malformed sequence as long as its first byte
    // claims and so eats the characters after it ("caf\xE9.png" showed
    // "caf\uFFFDng"): each malformed part becomes one U+FFFD, nothing else.
    const std::string valid = core::encode_utf8(core::decode_utf8_lossy(utf8));
    const std::string_view spelt = state().wide.spell(valid, buffer);
    if (spelt.data() == valid.data()) buffer = valid;
    return buffer;
}

void set_font_pixels_per_point(float pixels_per_point) {
    State& st = state();
    if (!std::isfinite(pixels_per_point) || !(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
    if (pixels_per_point == st.pixels_per_point) return;
    st.pixels_per_point = pixels_per_point;
    st.dirty = true;
}

float font_pixels_per_point() { return state().pixels_per_point; }

bool fonts_pending() {
    const State& st = state();
    return st.installed && (st.dirty || st.noted_new);
}

bool rebuild_fonts_if_needed() {
    State& st = state();
    if (!fonts_pending()) return false;
    rebuild_in_context(st);
    return true;
}

ImFont* family_font(FontFamily family, float size) {
    // Fonts of an atlas that is gone (another toolkit context) never match.
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const FamilySize& fs : state().fonts) {
        if (fs.family == family && fs.size == size && atlas_holds(atlas, fs.font)) {
            return fs.font;
        }
    }
    return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

ImFont* style_font(TextStyle style) {
    const TextStyleFont& t = text_style_font(style);
    return family_font(t.family, t.size);
}

AtlasStats atlas_stats() { return state().stats; }

void note_screen_texts(App& app, FrameContext& ctx) {
    // What the program itself names (the translated texts are baked with
    // the language): status and title, layer and file names, font names,
    // and the text typed in this frame.
    note_text(app.status.text);
    note_text(app.window.title);
    note_text(app.session.document_name);
    note_layer_names(app.session.document);
    for (const auto& group : app.session.document.groups) note_text(group.name);
    for (const auto& path : app.settings.recent) note_text(path.filename().native());
    for (const auto& family : app.settings.recent_fonts) note_text(family);
    for (const auto& event : ctx.input().events) {
        if (const auto* text = std::get_if<TextEvent>(&event)) note_text(text->text);
    }
    if (fonts_pending()) ctx.request_repaint();
}

}  // namespace kestro
