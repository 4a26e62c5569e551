#pragma once
// Characters above U+FFFF (emoji, the rarer CJK ideographs) for the
// toolkit's 16-bit characters: each one noted on screen is given a code
// point of the Private Use Area that no shown text uses, its glyph is
// rasterised from the first face of a font's chain that has it, and drawn
// texts are spelt with those code points. Only the interface fonts use this.
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;
typedef struct FT_FaceRec_* FT_Face;

namespace kestro {

// The text as the interface fonts' atlas spells it: characters above U+FFFF
// are given as the code points their glyphs were baked under. `utf8`
// itself when it holds none. For the functions that hand text to the
// toolkit; the atlas (interface_fonts) owns the mapping.
std::string_view atlas_text(std::string_view utf8, std::string& buffer);

class WideGlyphs {
public:
    // At most this many characters are kept (the area has 6400 points).
    static constexpr std::size_t kMaxChars = 2048;

    // A character above U+FFFF seen in a shown text; true when it is new.
    bool note(char32_t c);

    // Before a build: a code point for every noted character, none of them
    // in `taken` (the characters the atlas bakes as themselves).
    void assign(const std::bitset<0x10000>& taken);

    // Before the atlas is built: rasterises each assigned character for
    // `font` from the first of `faces` that has it, sized `pixel_size(face)`,
    // and reserves its place in the atlas.
    template <class PixelSize>
    void reserve(ImFontAtlas& atlas, ImFont* font, const std::vector<FT_Face>& faces, PixelSize&& pixel_size) {
        for (const auto& [c, code] : codes_) {
            for (FT_Face face : faces) {
                if (rasterise(atlas, font, face, c, code, pixel_size(face))) break;
            }
        }
    }

    // After the build: copies the glyphs into the atlas texture and adds
    // them to their fonts on the fonts' baselines. Clears the reservations.
    void finish(ImFontAtlas& atlas);

    // The text with every character that has a code point spelt with it;
    // `utf8` itself when there is none (no copy).
    std::string_view spell(std::string_view utf8, std::string& buffer) const;

    // The code point a character is spelt with, or 0.
    std::uint16_t code_of(char32_t c) const;

private:
    struct Pending {
        ImFont* font;
        std::uint16_t code;
        int rect;
        int width, height, left, top;
        float advance;
        std::vector<std::uint8_t> alpha;
    };
    bool rasterise(ImFontAtlas& atlas, ImFont* font, FT_Face face, char32_t c, std::uint16_t code, float pixels);

    std::vector<char32_t> noted_;
    std::map<char32_t, std::uint16_t> codes_;
    std::vector<Pending> pending_;
};

}  // namespace kestro
