/*
 * Opens font bytes held in memory through FreeType and answers layout queries from them.
 * scan_font_file opens each face just long enough to record its name and index, whereas parse
 * keeps library and face open inside the returned object. parse_cached puts a small per-thread
 * list in front of parse. Metrics are copied out once while parsing; glyph lookups, advances,
 * kerning and outlines go back to the open face, and outlines reach the sink through C callbacks.
 */
#include "core/font_face.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

namespace kestro::core {

namespace {

// Owns both handles, so every early return releases what was opened. The face goes first because
// closing the library also destroys its remaining faces, which would leave the face handle
// dangling.
struct FreeTypeHandles {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FreeTypeHandles() = default;
    FreeTypeHandles(const FreeTypeHandles&) = delete;
    FreeTypeHandles& operator=(const FreeTypeHandles&) = delete;
    ~FreeTypeHandles() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

}  // namespace

struct ParsedFace::Handles : FreeTypeHandles {};

namespace {

ChainedError invalid_font() { return ChainedError("InvalidFont"); }

float units(FT_Pos v) { return static_cast<float>(v); }

// The void pointer is the sink that outline passes in. Returning 0 tells FreeType to go on; any
// other value would stop the decomposition.
int on_move(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->move_to(units(to->x), units(to->y));
    return 0;
}
int on_line(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->line_to(units(to->x), units(to->y));
    return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->quad_to(units(c->x), units(c->y), units(to->x), units(to->y));
    return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->cubic_to(units(c1->x), units(c1->y), units(c2->x), units(c2->y), units(to->x),
                                              units(to->y));
    return 0;
}

}  // namespace

std::vector<FontFaceEntry> scan_font_file(std::span<const std::uint8_t> bytes, const std::string& path) {
    std::vector<FontFaceEntry> faces;
    // The size is passed to FreeType as a signed FT_Long, so a larger buffer is refused before the
    // cast.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) return faces;
    const auto size = static_cast<FT_Long>(bytes.size());
    FreeTypeHandles handles;
    if (FT_Init_FreeType(&handles.library) != 0) {
        handles.library = nullptr;
        return faces;
    }
    // Face index -1 reads only the number of faces.
    if (FT_New_Memory_Face(handles.library, bytes.data(), size, -1, &handles.face) != 0) {
        handles.face = nullptr;
        return faces;
    }
    const FT_Long count = handles.face->num_faces;
    // FreeType reads the bits above the low 16 of a face index as a named-instance number, so
    // 65535 is the last plain face index.
    for (FT_Long i = 0; i < count && i <= std::numeric_limits<std::uint16_t>::max(); ++i) {
        FT_Face face = nullptr;
        // A face that fails to open is skipped, so the recorded indices may have gaps.
        if (FT_New_Memory_Face(handles.library, bytes.data(), size, i, &face) != 0) continue;
        FontFaceEntry entry;
        // The name belongs to the face, so it is copied before FT_Done_Face. A nameless face is
        // still listed, with no families.
        if (face->family_name != nullptr && face->family_name[0] != '\0') entry.families.emplace_back(face->family_name);
        entry.index = static_cast<std::uint32_t>(i);
        entry.path = path;
        faces.push_back(std::move(entry));
        FT_Done_Face(face);
    }
    return faces;
}

// Defined here, where Handles is complete, because unique_ptr must be able to delete it.
ParsedFace::ParsedFace(std::unique_ptr<Handles> handles) : h_(std::move(handles)) {}
ParsedFace::ParsedFace(ParsedFace&& other) noexcept = default;
ParsedFace& ParsedFace::operator=(ParsedFace&& other) noexcept = default;
ParsedFace::~ParsedFace() = default;

Result<ParsedFace> ParsedFace::parse(const FaceData& data) {
    // Where FT_Long has 32 bits, an index above 2147483647 would turn negative in the cast, and
    // FreeType treats negative indices as a query.
    if (data.bytes.empty() || data.bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()) ||
        data.index > static_cast<std::uint32_t>(std::numeric_limits<FT_Long>::max())) {
        return invalid_font();
    }
    ParsedFace parsed(std::make_unique<Handles>());
    Handles* handles = parsed.h_.get();
    if (FT_Init_FreeType(&handles->library) != 0) {
        handles->library = nullptr;
        return invalid_font();
    }
    if (FT_New_Memory_Face(handles->library, data.bytes.data(), static_cast<FT_Long>(data.bytes.size()),
                           static_cast<FT_Long>(data.index), &handles->face) != 0) {
        handles->face = nullptr;
        return invalid_font();
    }
    const FT_Face face = handles->face;
    if (!FT_IS_SCALABLE(face)) return invalid_font();
    parsed.ascender_ = static_cast<float>(face->ascender);
    parsed.descender_ = static_cast<float>(face->descender);
    // FreeType reports the whole line distance; the gap is what it adds to
    // the ascender-to-descender height.
    parsed.line_gap_ = static_cast<float>(face->height) - (parsed.ascender_ - parsed.descender_);
    if (parsed.ascender_ - parsed.descender_ == 0.0f) return invalid_font();
    parsed.has_kerning_ = FT_HAS_KERNING(face);
    return parsed;
}

Result<std::shared_ptr<const ParsedFace>> ParsedFace::parse_cached(const FaceData& data) {
    struct Entry {
        const std::uint8_t* bytes;
        std::size_t size;
        std::uint32_t index;
        std::shared_ptr<const ParsedFace> face;
    };
    constexpr std::size_t kKept = 4;
    thread_local std::vector<Entry> recent;  // most recent first
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const Entry& e = recent[i];
        if (e.bytes == data.bytes.data() && e.size == data.bytes.size() && e.index == data.index) {
            // Moves the hit to the front and keeps the others in order: with i = 2, A B C D
            // becomes C A B D.
            std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i),
                        recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return recent.front().face;
        }
    }
    auto parsed = parse(data);
    // Failures are not remembered, so a bad font is parsed again on each call.
    if (!parsed) return parsed.take_error();
    auto face = std::make_shared<const ParsedFace>(std::move(parsed).value());
    // Drops the least recently used entry; callers still holding that face keep it alive through
    // their shared_ptr.
    if (recent.size() == kKept) recent.pop_back();
    recent.insert(recent.begin(), Entry{data.bytes.data(), data.bytes.size(), data.index, face});
    return face;
}

std::uint32_t ParsedFace::glyph_index(char32_t c) const {
    return static_cast<std::uint32_t>(FT_Get_Char_Index(h_->face, static_cast<FT_ULong>(c)));
}

float ParsedFace::advance(std::uint32_t glyph) const {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(h_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return static_cast<float>(adv);
}

float ParsedFace::kerning(std::uint32_t left, std::uint32_t right) const {
    if (!has_kerning_) return 0.0f;
    FT_Vector k{};
    if (FT_Get_Kerning(h_->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0.0f;
    return static_cast<float>(k.x);
}

void ParsedFace::outline(std::uint32_t glyph, OutlineSink& sink) const {
    // The glyph is loaded into the face's single slot, which the next load overwrites, so a sink
    // must not request another outline from this face while receiving one.
    if (FT_Load_Glyph(h_->face, glyph, FT_LOAD_NO_SCALE) != 0) return;
    const FT_GlyphSlot slot = h_->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
    // The two zeros are shift and delta, which leave the coordinates as they are.
    static const FT_Outline_Funcs funcs{on_move, on_line, on_conic, on_cubic, 0, 0};
    FT_Outline_Decompose(&slot->outline, &funcs, &sink);
}

}  // namespace kestro::core
