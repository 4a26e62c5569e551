#pragma once
// One font face parsed by FreeType for layout: metrics, glyph lookup,
// advances, `kern`-table pair kerning and outlines, all in unscaled font
// units.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fonts.hpp"

namespace kestro::core {

// The faces of the font file `path` whose bytes are given (a collection has
// several), each with its family name; empty when the bytes do not parse.
std::vector<FontFaceEntry> scan_font_file(std::span<const std::uint8_t> bytes, const std::string& path);

// Receives a glyph outline in font units (y grows upwards). Every contour
// starts with move_to.
class OutlineSink {
public:
    virtual ~OutlineSink() = default;
    virtual void move_to(float x, float y) = 0;
    virtual void line_to(float x, float y) = 0;
    virtual void quad_to(float x1, float y1, float x, float y) = 0;
    virtual void cubic_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
};

// Holds its own FreeType library, since a library may not be shared between
// threads; use a ParsedFace on one thread at a time. The FaceData's bytes
// must outlive it (the font cache keeps them mapped for good).
class ParsedFace {
public:
    // "InvalidFont" when the bytes do not parse as a scalable face, or its
    // ascender and descender coincide (every size would divide by zero).
    static Result<ParsedFace> parse(const FaceData& data);
    // As parse, but each thread keeps its few most recently used faces
    // parsed: a face of a large CJK collection takes milliseconds to parse,
    // which every render and caret layout would pay again. Keyed on the
    // bytes' address, so only for FaceData whose bytes live for good (those
    // of the font cache); the face must stay on the calling thread.
    static Result<std::shared_ptr<const ParsedFace>> parse_cached(const FaceData& data);

    ParsedFace(ParsedFace&& other) noexcept;
    ParsedFace& operator=(ParsedFace&& other) noexcept;
    ParsedFace(const ParsedFace&) = delete;
    ParsedFace& operator=(const ParsedFace&) = delete;
    ~ParsedFace();

    float ascender() const { return ascender_; }
    float descender() const { return descender_; }  // negative below the baseline
    float line_gap() const { return line_gap_; }
    // ascender - descender, never 0.
    float units_height() const { return ascender_ - descender_; }

    // Glyph 0 when the face has no glyph for the character.
    std::uint32_t glyph_index(char32_t c) const;
    // 0 when the face gives none.
    float advance(std::uint32_t glyph) const;
    float kerning(std::uint32_t left, std::uint32_t right) const;
    // Sends the glyph's outline to the sink; a glyph without an outline
    // sends nothing.
    void outline(std::uint32_t glyph, OutlineSink& sink) const;

private:
    struct Handles;
    explicit ParsedFace(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> h_;
    float ascender_ = 0.0f;
    float descender_ = 0.0f;
    float line_gap_ = 0.0f;
    bool has_kerning_ = false;
};

}  // namespace kestro::core
