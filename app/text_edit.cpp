/*
 * Closes the canvas text edit by clearing the app's edit state, then drops the edited layer if its
 * text was left empty.
 */
#include "app/text_edit.hpp"

#include "app/app.hpp"

namespace kestro {

bool end_text_edit(App& app) {
    if (!app.text_edit) return false;
    // Copied before the reset, since the id is still needed below to find the layer.
    const std::uint64_t id = *app.text_edit;
    app.text_edit.reset();
    app.text_caret.reset();
    app.text_edit_focus = false;
    app.text_edit_created = false;
    app.text_edit_undo_pushed = false;
    auto& layers = app.document.layers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const core::TextProps* props = layers[i].kind.text_props();
        if (layers[i].id == id && props != nullptr && props->text.empty()) {
            core::remove_layer(app.document, i);
            post_status(app, std::string(tr("Empty text layer removed")), StatusKind::Plain);
            break;
        }
    }
    return true;
}

}  // namespace kestro
