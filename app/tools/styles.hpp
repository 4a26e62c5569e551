#pragma once
// The drawing tools' styles held by the App.

#include <cstdint>
#include <optional>

#include "app/actions/action.hpp"
#include "core/document.hpp"
#include "core/image.hpp"
#include "core/strokes.hpp"

namespace kestro {

struct StrokeStyle {
    float width = 4.0f;
    core::Rgba8 color{255, 60, 60, 255};
};

enum class PenMode : std::uint8_t { Pen, Highlighter, Eraser };

struct ShapeStyle {
    float stroke_width = 4.0f;
    core::Rgba8 stroke_color{255, 60, 60, 255};
    core::Rgba8 fill_color{255, 60, 60, 72};
    float arrowhead = 18.0f;
    Tool last_shape_tool = Tool::Rect;
    bool filled = false;
};

struct BadgeStyle {
    std::uint32_t next = 1;
    float size = 36.0f;
    core::Rgba8 color{255, 60, 60, 255};
    core::Rgba8 text_color{255, 255, 255, 255};
};

enum class EffectMode : std::uint8_t { Mosaic, Blur };

struct EffectStyle {
    std::uint32_t block = 12;
    std::uint32_t radius = 12;
    EffectMode mode = EffectMode::Mosaic;
};

// Every tool's style, as the options panel edits them.
struct ToolStyles {
    core::TextProps text = default_text_style();
    StrokeStyle pen{4.0f, {255, 60, 60, 255}};
    StrokeStyle highlighter{22.0f, {255, 221, 0, 110}};
    float eraser_width = 24.0f;  // the eraser has no colour
    PenMode pen_mode = PenMode::Pen;
    ShapeStyle shape;
    BadgeStyle badge;
    EffectStyle effect;

    static core::TextProps default_text_style();
};

// The width the Pen tool draws or erases with in its current mode.
float& current_stroke_width(ToolStyles& styles);
float current_stroke_width(const ToolStyles& styles);
// The colour the Pen tool draws with in its current mode; the eraser has none.
std::optional<core::Rgba8> current_stroke_color(const ToolStyles& styles);
// What a shape of this style is rasterised with.
core::ShapeParams shape_params(const ShapeStyle& style);

}  // namespace kestro
