#pragma once
// The system font database (fontconfig), the family fallback chain, the
// default font and the script fallback fonts. Every font file is mapped
// read-only once per face and stays mapped until the process ends, so the
// byte spans handed out here never dangle.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::core {

// One loadable font face.
struct FaceData {
    std::string family;                   // first family name; empty when the face has none
    std::span<const std::uint8_t> bytes;  // the whole font file
    std::uint32_t index = 0;              // face index within the file (collections)
};

// One face of a font database, as its scan found it.
struct FontFaceEntry {
    std::vector<std::string> families;  // the first one is the face's main family name
    std::uint32_t index = 0;
    std::string path;
};

// Opaque handle on the fontconfig configuration behind a database.
struct FontConfigHandle;

// The process-wide database: the faces of the system's fontconfig
// configuration (which honours FONTCONFIG_FILE), in fontconfig's order.
class SystemFontDb {
public:
    const std::vector<FontFaceEntry>& faces() const { return faces_; }
    std::size_t face_count() const { return faces_.size(); }

    // The id of the best face of `family` at regular weight, normal width and
    // upright style; none unless that family really matched (fontconfig
    // always substitutes something).
    std::optional<std::size_t> query_family(std::string_view family) const;
    // The same query for the generic sans-serif family, which takes whatever
    // fontconfig substitutes.
    std::optional<std::size_t> query_sans_serif() const;
    // The best regular face for a language tag that holds `required_char`.
    std::optional<std::size_t> query_language(std::string_view lang, char32_t required_char) const;

private:
    friend SystemFontDb build_system_font_db();
    std::optional<std::size_t> id_of(const std::string& path, std::uint32_t index) const;

    FontConfigHandle* config_ = nullptr;  // never destroyed, like the database
    std::vector<FontFaceEntry> faces_;
    std::map<std::pair<std::string, std::uint32_t>, std::size_t> ids_;  // (path, index) → id
    // Answers of query_family, under the fontconfig lock: every text render
    // and caret layout asks again, and the database never changes.
    mutable std::map<std::string, std::optional<std::size_t>, std::less<>> family_ids_;
};

// The fixed font files, in the order each is tried.
inline constexpr std::string_view kNotoSansCjkFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr std::string_view kWqyMicroheiFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// The default font must cover Hangul.
inline constexpr std::string_view kDefaultFontFamily = "Noto Sans CJK KR";

// Families tried after the requested one, before the generic sans-serif.
inline constexpr std::string_view kFamilyFallbackChain[] = {
    "Apple SD Gothic Neo", "Malgun Gothic", "Noto Sans CJK KR", "Noto Sans KR", "NanumGothic",
    "Pretendard",          "Helvetica Neue", "Segoe UI",        "DejaVu Sans",
};

// Scans the system's font configuration; run once for system_font_db().
SystemFontDb build_system_font_db();
// The process-wide database, built on first use (thread-safe).
const SystemFontDb& system_font_db();

// The requested family, then the fallback chain, then the generic
// sans-serif family; none when none of them is installed and loadable.
std::optional<FaceData> resolve_font(const std::optional<std::string>& family);

// Maps the face's file (once per face and file, process-wide); none when the
// id names no face or the file cannot be opened or mapped.
std::optional<FaceData> load_face_data(std::span<const FontFaceEntry> faces, std::size_t id);

// The first usable face of the first usable file: with a tag, the first face
// one of whose family names has the tag as a whole word (case-sensitive),
// else the file's first face.
std::optional<FaceData> load_script_fallback_font(std::span<const std::string_view> paths,
                                                  std::optional<std::string_view> tag);

// Finds the default font; run once for default_font().
std::optional<FaceData> init_default_font();
// The process-wide default font, found on first use.
const std::optional<FaceData>& default_font();

// Each loads its script's fallback font on the first call and then keeps it;
// the accessors load it too when no ensure call came first.
void ensure_sc_fallback_font();
void ensure_tc_fallback_font();
void ensure_jp_fallback_font();
const std::optional<FaceData>& sc_fallback_font();
const std::optional<FaceData>& tc_fallback_font();
const std::optional<FaceData>& jp_fallback_font();

// The first family names of the system database, sorted byte-wise, once each.
std::vector<std::string> list_font_families();

}  // namespace kestro::core
