#pragma once
// The drawing tools' styles held by the App.

#include <cstdint>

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
    core::Rgba8 stroke{255, 60, 60, 255};
    core::Rgba8 fill{255, 60, 60, 72};
    float arrowhead = 18.0f;
    Tool last_shape_tool = Tool::Rect;
    bool fill_on = false;
};

struct BadgeStyle {
    std::uint32_t next_number = 1;
    float size = 36.0f;
    core::Rgba8 color{255, 60, 60, 255};
    core::Rgba8 text_color{255, 255, 255, 255};
};

enum class EffectMode : std::uint8_t { Mosaic, Blur };

struct EffectStyle {
    std::uint32_t mosaic_block = 12;
    std::uint32_t blur_radius = 12;
    EffectMode mode = EffectMode::Mosaic;
};

// Every tool's style, as the options panel edits them.
struct ToolStyles {
    core::TextProps text = default_text_style();
    StrokeStyle strokes[3] = {{4.0f, {255, 60, 60, 255}}, {22.0f, {255, 221, 0, 110}}, {24.0f, {0, 0, 0, 0}}};
    PenMode pen_mode = PenMode::Pen;
    ShapeStyle shape;
    BadgeStyle badge;
    EffectStyle effect;

    static core::TextProps default_text_style();
};

// The width and colour the Pen tool draws with in its current mode.
const StrokeStyle& current_stroke(const ToolStyles& styles);
// What a shape of this style is rasterised with.
core::ShapeParams shape_params(const ShapeStyle& style);

}  // namespace kestro
