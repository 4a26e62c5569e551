#pragma once
// Panel state held by the App, and the panels' entry points.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kestro {

struct App;
class FrameContext;

// The layers list's drag: the layer (by index) or the group (by id) being
// dragged; at most one is set.
struct RowsDrag {
    std::optional<std::size_t> layer;
    std::optional<std::uint64_t> group;
    // The drag was ended before its release (the document changed under
    // it): the press still held starts no new one.
    bool spent = false;

    bool active() const { return layer || group; }
    void cancel() {
        if (active()) *this = RowsDrag{std::nullopt, std::nullopt, true};
    }
};

// The layers list's inline rename.
struct RenameState {
    std::string text;
    std::uint64_t id = 0;
    bool focus_requested = false;
};

// A family's "Aa" sample in the font picker, and whether the face has 가
// and あ; no texture when the face could not be loaded or rendered.
struct FontPreview {
    std::uint64_t texture = 0;
    std::uint32_t width = 0, height = 0;  // pixels
    bool has_hangul = false;
    bool has_kana = false;
};

// Font picker previews by family name.
struct FontPreviewCache {
    std::map<std::string, FontPreview> previews;
};

void top_bar(App& app, FrameContext& ctx);
void status_bar(App& app, FrameContext& ctx);
void tool_palette(App& app, FrameContext& ctx);
// `width` is read as the starting width and written back with the width
// the user dragged the panel to.
void inspector_panel(App& app, float& width, FrameContext& ctx);

}  // namespace kestro
