/*
 * Creates text layers and keeps three copies of a text in step: the layer's own properties, the
 * tool options in `tools.styles.text` and the canvas editor's buffer. Options flow into the active
 * layer through apply_text_style, and back out of it through sync_text_options. An edit opens with
 * edit_text_layer and closes with end_text_edit, which drops a layer left blank. The `undo_pushed`
 * flag ties these together: while it is set, further typing joins the undo step already taken.
 */
#include "app/commands/text.hpp"

#include <cmath>

#include "app/app.hpp"
#include "app/canvas/textures.hpp"
#include "app/commands/layer.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

// Covers the Unicode White_Space code points, so a text of no-break (0xA0) or ideographic (0x3000)
// spaces counts as blank too.
bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string trimmed(std::u32string_view s) {
    // `b` is one past the last kept character. On all-blank input the first loop runs `a` up to
    // `b` and the result is empty.
    std::size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

}  // namespace

// Cuts by code point, not by byte, so the limit of 24 never splits a UTF-8 sequence. Only the
// first line counts: "\nHello" is named "Text".
std::string text_layer_name(std::string_view text) {
    const std::u32string all = core::decode_utf8_lossy(text);
    const std::u32string line = trimmed(std::u32string_view(all).substr(0, all.find(U'\n')));
    if (line.empty()) return "Text";
    return core::encode_utf8(std::u32string_view(line).substr(0, 24));
}

std::optional<std::uint64_t> add_text_layer(App& app, float x, float y, bool centred) {
    const core::TextProps& style = app.tools.styles.text;
    auto image = core::render_text_layer(style);
    if (!image) {
        set_status_error(app.status, tr_fmt("Text render failed: {}", image.error().message()));
        return std::nullopt;
    }
    // The render comes before this, so a failure returns with neither the document nor the history
    // touched.
    push_undo(app);
    const std::int64_t w = image->width, h = image->height;
    std::int32_t left, top;
    if (centred) {
        // Widened to 64 bits so the subtraction cannot overflow before the clamp. With x 200 and a
        // width of 101, left is 200 - 50 = 150.
        left = core::clamp_to_i32(std::int64_t{core::round_to<std::int32_t>(x)} - w / 2);
        top = core::clamp_to_i32(std::int64_t{core::round_to<std::int32_t>(y)} - h / 2);
    } else {
        left = core::clamp_to_i32(std::int64_t{core::round_to<std::int32_t>(x)} - 4);
        // The point lies 0.7 of the font size below the layer's top: y 100 at size 40 gives top
        // 72.
        top = core::round_to<std::int32_t>(y - 0.7f * style.size);
    }
    const std::uint64_t id = core::insert_layer(app.session.document, std::move(image.value()),
                                                text_layer_name(style.text), left, top, core::LayerKind::text(style));
    // The next style change takes its own undo step, unless edit_text_layer is called with
    // `created` and sets the flag again.
    app.tools.text_edit.undo_pushed = false;
    set_status(app.status, tr("Text layer added"));
    return id;
}

void edit_text_layer(App& app, std::uint64_t id, bool created) {
    TextEditState& edit = app.tools.text_edit;
    // Already editing this layer: only the focus is asked for, so the caret and drag anchor
    // survive.
    if (edit.layer == id) {
        edit.focus = true;
        return;
    }
    core::Document& doc = app.session.document;
    std::optional<std::size_t> i = doc.layer_index(id);
    if (!i || !doc.layers[*i].kind.is_text()) return;
    if (edit.layer) {
        end_text_edit(app);
        // Ending the other edit may have removed a layer and shifted the positions, so the index
        // is looked up again.
        i = doc.layer_index(id);
        if (!i) return;
    }
    make_layer_active(app, *i);
    // For a new layer the step that added it also serves the typing, so one undo takes back both.
    edit.undo_pushed = created;
    edit.layer = id;
    edit.created = created;
    // The caret starts after the last character.
    edit.synced = app.tools.styles.text.text;
    edit.editor.set_text(edit.synced);
    edit.drag_anchor.reset();
    edit.focus = true;
    if (app.tools.tool != Tool::Text) {
        app.tools.tool = Tool::Text;
        app.tools.crop.reset();
    }
}

TextEditEnd end_text_edit(App& app) {
    TextEditState& edit = app.tools.text_edit;
    const std::optional<std::uint64_t> id = edit.layer;
    const bool created = edit.created;
    const bool undo_pushed = edit.undo_pushed;
    // Cleared before any return below, so the edit is over on every path; the values still needed
    // were copied above.
    edit = TextEditState{};
    if (!id) return TextEditEnd::None;
    core::Document& doc = app.session.document;
    const std::optional<std::size_t> i = doc.layer_index(*id);
    if (!i) return TextEditEnd::Ended;
    const core::TextProps* props = doc.layers[*i].kind.text_props();
    // Text of nothing but whitespace counts as empty here.
    if (props == nullptr || !trimmed(core::decode_utf8_lossy(props->text)).empty()) return TextEditEnd::Ended;
    // Both flags must still hold, as sync_text_options clears them once another step lies on top.
    // If the history cannot discard the step, the layer is removed below as an ordinary undoable
    // change.
    if (created && undo_pushed && app.session.history.discard_newest(doc)) {
        sync_text_options(app);
        return TextEditEnd::RolledBackNewLayer;
    }
    push_undo(app);
    core::remove_layer(doc, *i);
    sync_text_options(app);
    set_status(app.status, tr("Empty text layer removed"));
    return TextEditEnd::Ended;
}

void apply_text_style(App& app) {
    core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr || !layer->kind.is_text()) return;
    const core::TextProps& style = app.tools.styles.text;
    TextEditState& edit = app.tools.text_edit;
    if (edit.layer == layer->id && style.text != edit.synced) {
        // Written by someone other than the canvas editor: the editor follows.
        edit.synced = style.text;
        edit.editor.set_text(style.text);
    }
    const core::TextProps& current = *layer->kind.text_props();
    // Nothing differs, so repeated calls cost no render and no undo step.
    if (current == style) return;
    // Judged before the text is replaced. A layer still named after its old text is renamed with
    // it; one called "Title" by hand keeps that name.
    const bool automatic_name = layer->name == text_layer_name(current.text);
    // Render first: a failed render must leave no empty undo step behind.
    auto image = core::render_text_layer(style);
    if (!image) {
        set_status_error(app.status, tr_fmt("Text render failed: {}", image.error().message()));
        return;
    }
    // Only the first change of an edit takes a step; later ones join it until sync_text_options
    // clears the flag.
    if (!app.tools.text_edit.undo_pushed) {
        push_undo(app);
        app.tools.text_edit.undo_pushed = true;
        layer = app.session.document.active_layer();
    }
    if (automatic_name) layer->name = text_layer_name(style.text);
    layer->kind = core::LayerKind::text(style);
    // Holds on to the old pixels past the replacement, so the two images can be compared.
    const core::SharedImage before = layer->image;
    core::set_layer_image(*layer, std::move(image.value()));
    // A keystroke changes a few glyphs: the layer's textures take only those.
    if (before) carry_layer_tiles(app.caches, layer->id, *before, *layer->image);
    app.session.history.set_modified(true);
}

// Resets both flags even when the active layer is not text; the options then stay as they are.
void sync_text_options(App& app) {
    if (const core::Layer* layer = app.session.document.active_layer()) {
        if (const core::TextProps* props = layer->kind.text_props()) app.tools.styles.text = *props;
    }
    // Another step now lies between the new layer and the typing: undoing
    // the typing would no longer take the layer away.
    app.tools.text_edit.undo_pushed = false;
    app.tools.text_edit.created = false;
}

}  // namespace kestro
