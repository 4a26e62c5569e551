/*
 * Lets a toolkit with 16-bit characters draw characters that need four UTF-8 bytes, by lending
 * them private code points. The calls follow the atlas build: note collects characters, assign
 * gives them codes, reserve rasterises them and books atlas space, and finish fills in pixels and
 * glyphs once the atlas is packed. After that spell rewrites text with the same codes. The code
 * map links the steps, so text spelt under one assignment matches only the glyphs baked from it.
 */
#include "app/ui/wide_glyphs.hpp"

#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/unicode.hpp"

namespace kestro {
namespace {

constexpr std::uint16_t kAreaFirst = 0xE000;
constexpr std::uint16_t kAreaLast = 0xF8FF;

// Needs four readable bytes from i that form one sequence; it checks nothing itself. F0 9F 98 80
// gives 0x1F000 + 0x600 + 0 = U+1F600.
char32_t decode4(std::string_view s, std::size_t i) {
    return (static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x07u) << 18) |
           (static_cast<char32_t>(static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           (static_cast<char32_t>(static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<char32_t>(static_cast<unsigned char>(s[i + 3]) & 0x3Fu));
}

}  // namespace

bool WideGlyphs::note(char32_t c) {
    // The list stays sorted, which makes this search valid and lets assign hand out codes in
    // character order.
    const auto at = std::lower_bound(noted_.begin(), noted_.end(), c);
    if (at != noted_.end() && *at == c) return false;
    // A full list also answers false, so callers do not see the refused character as new.
    if (noted_.size() >= kMaxChars) return false;
    noted_.insert(at, c);
    return true;
}

void WideGlyphs::assign(const std::bitset<0x10000>& taken) {
    // A character keeps its code point while no shown text takes it; the
    // rest are handed out from the top of the area down, where fonts and
    // users put the least.
    std::map<char32_t, std::uint16_t> codes;
    // Codes kept from the last round are added to this set as well, so the hand-out below cannot
    // give one of them to a second character.
    std::bitset<0x10000> used = taken;
    for (const auto& [c, code] : codes_) {
        if (!used.test(code)) {
            codes[c] = code;
            used.set(code);
        }
    }
    std::uint32_t next = kAreaLast;
    for (char32_t c : noted_) {
        if (codes.contains(c)) continue;
        while (next >= kAreaFirst && used.test(next)) --next;
        // With the area used up, the remaining characters get no code and spell leaves them as
        // they were.
        if (next < kAreaFirst) break;
        codes[c] = static_cast<std::uint16_t>(next);
        used.set(next);
    }
    codes_ = std::move(codes);
}

bool WideGlyphs::rasterise(ImFontAtlas& atlas, ImFont* font, FT_Face face, char32_t c, std::uint16_t code,
                           float pixels) {
    if (face == nullptr || font == nullptr) return false;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
    // Index 0 is FreeType's missing glyph. Returning false makes reserve try the next face in the
    // chain.
    if (index == 0) return false;
    // Sized, loaded and rendered as the toolkit's FreeType builder does
    // its own glyphs, so these sit among them.
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // FreeType takes the size in 1/64 pixels: 15.5 pixels become 992.
    req.height = static_cast<FT_Long>(std::floor(pixels * 64.0f));
    if (FT_Request_Size(face, &req) != 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    // The copy below takes one byte per pixel, which holds for the gray mode alone.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    Pending p{font, code, -1, static_cast<int>(bm.width), static_cast<int>(bm.rows), slot->bitmap_left,
              slot->bitmap_top, std::ceil(static_cast<float>(slot->advance.x) / 64.0f), {}};
    p.alpha.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        // Rows are copied out because the face's glyph slot is reused by the next load. The source
        // steps by pitch, which can differ from the width; the copy is tightly packed.
        std::memcpy(p.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width),
                    bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, static_cast<std::size_t>(p.width));
    }
    // One blank pixel right and below, as the toolkit pads its own glyphs,
    // so filtering never reaches a neighbour.
    if (p.width > 0 && p.height > 0) p.rect = atlas.AddCustomRectRegular(p.width + 1, p.height + 1);
    pending_.push_back(std::move(p));
    return true;
}

void WideGlyphs::finish(ImFontAtlas& atlas) {
    std::vector<ImFont*> touched;
    for (const Pending& p : pending_) {
        ImVec2 uv0(0.0f, 0.0f), uv1(0.0f, 0.0f);
        if (p.rect >= 0) {
            const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
            // A glyph that found no room in the atlas is left out of the font.
            if (r == nullptr || !r->IsPacked()) continue;
            uv0 = ImVec2(static_cast<float>(r->X) * atlas.TexUvScale.x, static_cast<float>(r->Y) * atlas.TexUvScale.y);
            uv1 = ImVec2(static_cast<float>(r->X + p.width) * atlas.TexUvScale.x,
                         static_cast<float>(r->Y + p.height) * atlas.TexUvScale.y);
            for (int y = 0; y < p.height; ++y) {
                const std::uint8_t* src = p.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
                const std::size_t row = static_cast<std::size_t>(r->Y + y) * static_cast<std::size_t>(atlas.TexWidth) + r->X;
                if (atlas.TexPixelsAlpha8 != nullptr) {
                    std::memcpy(atlas.TexPixelsAlpha8 + row, src, static_cast<std::size_t>(p.width));
                } else if (atlas.TexPixelsRGBA32 != nullptr) {
                    for (int x = 0; x < p.width; ++x) {
                        // White with the coverage as alpha, so the text colour can tint it at draw
                        // time.
                        atlas.TexPixelsRGBA32[row + static_cast<std::size_t>(x)] = IM_COL32(255, 255, 255, src[x]);
                    }
                }
            }
        }
        const float x0 = static_cast<float>(p.left);
        // FreeType measures top upwards from the baseline, the atlas downwards from the line's
        // top: an ascent of 13.6 and a top of 12 give 14 - 12 = 2.
        const float y0 = std::round(p.font->Ascent) - static_cast<float>(p.top);
        p.font->AddGlyph(nullptr, p.code, x0, y0, x0 + static_cast<float>(p.width), y0 + static_cast<float>(p.height),
                         uv0.x, uv0.y, uv1.x, uv1.y, p.advance);
        if (std::find(touched.begin(), touched.end(), p.font) == touched.end()) touched.push_back(p.font);
    }
    // The lookup table has to be rebuilt before the new codes can be found, and once per font is
    // enough.
    for (ImFont* font : touched) font->BuildLookupTable();
    pending_.clear();
}

// The result views either utf8 or buffer, so both must outlive it, and utf8 must not itself point
// into buffer, which is cleared on the first hit.
std::string_view WideGlyphs::spell(std::string_view utf8, std::string& buffer) const {
    if (codes_.empty()) return utf8;
    std::size_t copied = 0;
    bool any = false;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0xF0) {
            ++i;
            continue;
        }
        const std::size_t n = core::utf8_sequence_length(utf8, i);
        if (n != 4) {
            ++i;
            continue;
        }
        const auto it = codes_.find(decode4(utf8, i));
        if (it != codes_.end()) {
            if (!any) buffer.clear();
            any = true;
            buffer.append(utf8.substr(copied, i - copied));
            const std::uint16_t code = it->second;
            // Writes the code as three UTF-8 bytes, U+F8FF as EF A3 BF. Four bytes become three,
            // so byte offsets into the original text do not fit the spelt one.
            buffer.push_back(static_cast<char>(0xE0 | (code >> 12)));
            buffer.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            buffer.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            copied = i + n;
        }
        i += n;
    }
    if (!any) return utf8;
    buffer.append(utf8.substr(copied));
    return buffer;
}

std::uint16_t WideGlyphs::code_of(char32_t c) const {
    const auto it = codes_.find(c);
    // 0 lies outside the private area, so it cannot be mistaken for an assigned code.
    return it == codes_.end() ? 0 : it->second;
}

}  // namespace kestro
