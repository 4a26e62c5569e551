#pragma once
// The layered document and its structural operations. Operations given an
// index or group id that names nothing do nothing; none of them can fail.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image.hpp"

namespace kestro::core {

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class ShapeKind : std::uint8_t { Rect = 0, Ellipse = 1, Line = 2, Arrow = 3 };

enum class BlendMode : std::uint8_t {
    Normal = 0,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
    Add,
};
inline constexpr int kBlendModeCount = 13;

// The variant name ("Normal", "ColorDodge", ...).
std::string_view blend_mode_name(BlendMode mode);
std::optional<BlendMode> blend_mode_from_name(std::string_view name);
std::string_view text_align_name(TextAlign align);
std::optional<TextAlign> text_align_from_name(std::string_view name);
std::string_view shape_kind_name(ShapeKind kind);
std::optional<ShapeKind> shape_kind_from_name(std::string_view name);

struct TextProps {
    std::string text;
    float size = 32.0f;
    Rgba8 color{0, 0, 0, 255};
    std::optional<std::string> font_family;
    TextAlign align = TextAlign::Left;
    bool bold = false;
    float outline = 0.0f;
    Rgba8 outline_color{255, 255, 255, 255};
    std::optional<Rgba8> background;
    float rotation = 0.0f;
    bool operator==(const TextProps&) const = default;
};

// What made a layer: plain pixels, a shape tool, or a text layer carrying its
// properties.
class LayerKind {
public:
    enum class Type : std::uint8_t { Raster, Shape, Text };

    static LayerKind raster() { return LayerKind(Type::Raster); }
    static LayerKind shape() { return LayerKind(Type::Shape); }
    static LayerKind text(TextProps props) {
        LayerKind k(Type::Text);
        k.text_ = std::move(props);
        return k;
    }

    Type type() const { return type_; }
    bool is_raster() const { return type_ == Type::Raster; }
    bool is_shape() const { return type_ == Type::Shape; }
    bool is_text() const { return type_ == Type::Text; }
    // Null unless this is a text layer.
    const TextProps* text_props() const { return text_ ? &*text_ : nullptr; }
    TextProps* text_props() { return text_ ? &*text_ : nullptr; }
    bool operator==(const LayerKind&) const = default;

private:
    explicit LayerKind(Type t) : type_(t) {}
    Type type_;
    std::optional<TextProps> text_;
};

struct Layer {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::uint64_t> group;
    SharedImage image;
    LayerKind kind = LayerKind::raster();
    std::uint64_t revision = 0;
    float opacity = 1.0f;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool visible = true;
    BlendMode blend = BlendMode::Normal;

    std::uint32_t width() const { return image ? image->width : 0; }
    std::uint32_t height() const { return image ? image->height : 0; }
    // The layer's rectangle on the canvas, edges in 64 bits.
    Span64 span() const { return {x, y, std::int64_t{x} + width(), std::int64_t{y} + height()}; }
};

struct Group {
    std::uint64_t id = 0;
    std::string name;
    bool visible = true;
    float opacity = 1.0f;
    bool collapsed = false;
    bool operator==(const Group&) const = default;
};

struct Document {
    std::vector<Layer> layers;  // index 0 at the bottom
    std::vector<Group> groups;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::size_t> active;
    std::optional<std::uint64_t> selected_group;
    std::uint64_t next_id = 1;

    // Reads next_id and increments it.
    std::uint64_t take_id() { return next_id++; }
    const Group* find_group(std::uint64_t id) const;
    Group* find_group(std::uint64_t id);
    // The index of the layer with `id`, none when no layer has it.
    std::optional<std::size_t> layer_index(std::uint64_t id) const;
    // The active layer, or null when none (or out of range).
    const Layer* active_layer() const;
    Layer* active_layer();
};

// Groups by id for a walk that looks up the group of many layers: built
// once in O(groups), each lookup O(log groups), the first of a repeated id
// found as Document::find_group finds it. Valid while the document's
// groups are unchanged.
class GroupIndex {
public:
    explicit GroupIndex(const Document& doc);
    const Group* find(std::uint64_t id) const;
    // The layer's group; null when it has none or its id names no group.
    const Group* group_of(const Layer& layer) const { return layer.group ? find(*layer.group) : nullptr; }

private:
    const std::vector<Group>& groups_;
    // (id, index) in id order; left empty while the groups are already in
    // strictly ascending id order, as new documents make them.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_id_;
};

std::uint64_t insert_layer(Document& doc, RgbaImage image, std::string name, std::int32_t x, std::int32_t y,
                           LayerKind kind);
Layer clone_layer(const Layer& layer);
Document clone_document(const Document& doc);
void set_layer_image(Layer& layer, RgbaImage image);
// Installs an already shared image (same rules as set_layer_image).
void set_layer_image(Layer& layer, SharedImage image);
void remove_layer(Document& doc, std::size_t index);
void duplicate_layer(Document& doc, std::size_t index);
void move_layer_step(Document& doc, std::size_t index, bool up);
void move_layer_to(Document& doc, std::size_t from, std::size_t to, std::optional<std::uint64_t> group);
void move_group(Document& doc, std::uint64_t group_id, bool up);
void delete_group(Document& doc, std::uint64_t group_id);
void select_group(Document& doc, std::uint64_t group_id);
// (first, end) of a group's members; none when the group has no layer.
std::optional<std::pair<std::size_t, std::size_t>> group_layer_range(const std::vector<Layer>& layers,
                                                                     std::uint64_t group_id);
std::optional<PixelRect> group_bounds(const std::vector<Layer>& layers, std::uint64_t group_id);
void normalize_layers(Document& doc);

}  // namespace kestro::core
