#pragma once
// Editing a text layer in place: the caret and selection follow the
// layer's own text layout (font, size, alignment, rotation), typing goes
// through our UTF-8 editor, and the layer is re-rendered after each change.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/canvas/canvas.hpp"
#include "core/text.hpp"

namespace kestro {

struct App;
struct ToolFrame;

// The edited layer's caret layout and where its text box sits. Box
// coordinates start at the top-left corner of the unrotated text box; the
// layer image is the rotated box, with the unrotated one centred in it.
struct TextBoxPlacement {
    core::TextLayout layout;
    PointF position;  // the layer's top-left corner, image pixels

    PointF to_image(PointF box) const;
    PointF to_box(PointF image) const;
    // The character index nearest to an image point.
    std::size_t index_at(PointF image) const;
};

// The layout of the layer being edited; none when no edit is in progress
// or the layer cannot be laid out.
std::optional<TextBoxPlacement> edited_text_box(const App& app);

// The pointer while an edit is in progress: a press in the text box (grown
// by 4 pixels) puts the caret there (Shift extends the selection) and a drag
// from it selects.
void text_edit_pointer(ToolFrame& frame);

// Once a frame while an edit is in progress: ends an edit whose layer is
// gone or no longer active, then hands the frame's keys, text and input
// method events to the editor and re-renders the layer when its text
// changed.
void text_edit_keys(ToolFrame& frame);

// The selection, the blinking caret and the input method's composition,
// and the input method's caret rectangle. Needs frame.dl.
void paint_text_edit(ToolFrame& frame);

}  // namespace kestro
