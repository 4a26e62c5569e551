// The unsaved-changes prompt: Save, Don't Save or Cancel before the
// document is closed or the program quits.

#include <imgui.h>

#include <string>

#include "app/app.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/platform/window.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

std::optional<PromptAnswer> prompt_answer(std::optional<PromptAnswer> clicked, bool enter, bool escape) {
    if (escape) return PromptAnswer::Cancel;
    if (enter) return PromptAnswer::Save;
    return clicked;
}

namespace {

// The answer has let the work go: open the file that waited for it, or
// close the document or the program.
void leave(App& app, FrameContext& ctx, UnsavedPrompt& d) {
    if (d.open_after) {
        open_waiting(app, std::move(*d.open_after));
        return;
    }
    if (d.close_after) {
        discard_document(app);
        return;
    }
    app.window.quit_confirmed = true;
    ctx.close();
}

std::optional<PromptAnswer> prompt_body(App& app, FrameContext& ctx, const Palette& p, bool waiting) {
    const std::string& name = app.session.document_name;
    const std::size_t layers = app.session.document.layers.size();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 icon_min(start.x + std::round((avail - 48.0f) * 0.5f), start.y);
    ImGui::Dummy(ImVec2(avail, 48.0f));
    paint_app_icon(ImGui::GetWindowDrawList(), app.caches.icons, ctx, icon_min,
                   ImVec2(icon_min.x + 48.0f, icon_min.y + 48.0f), ctx.input().pixels_per_point);
    const std::string question = tr_fmt("Save changes to “{}”?", name.empty() ? std::string("Kestro") : name);
    centred_text(RichText{question, FontFamily::SansSemibold, 13.0f, p.text});
    const std::string detail = tr_plural(layers, "1 layer has unsaved edits. Closing without saving discards them.",
                                         "{} layers have unsaved edits. Closing without saving discards them.", layers);
    centred_text(RichText{detail, FontFamily::Proportional, 12.0f, p.text_secondary});
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();

    std::optional<PromptAnswer> clicked;
    RightButtons buttons(p);
    // While a save dialog is being answered the buttons wait for it.
    if (pill_button("prompt_dont_save", tr("Don't Save"), {}, !waiting, false, p).clicked) {
        clicked = PromptAnswer::DontSave;
    }
    if (buttons.pill("prompt_save", tr("Save"), {}, !waiting, true)) clicked = PromptAnswer::Save;
    if (buttons.pill("prompt_cancel", tr("Cancel"), {}, !waiting, false)) clicked = PromptAnswer::Cancel;
    return clicked;
}

}  // namespace

bool visit_unsaved_prompt(App& app, FrameContext& ctx, UnsavedPrompt& d, const Palette& p, const DialogKeys& keys) {
    // Asked while the save dialog of a Save is open (the window closed
    // during Ctrl+S): that dialog's answer is the prompt's Save.
    if (!d.awaiting_save && app.dialogs.file_dialog &&
        app.dialogs.file_dialog->purpose == PendingFileDialog::Purpose::SaveProject) {
        d.awaiting_save = true;
    }
    // A save started by this prompt may be waiting for its native dialog.
    if (d.awaiting_save) {
        if (app.dialogs.file_dialog) {
            begin_dialog_window(app, ctx, DialogWindow{"unsaved", 380.0f, {}, {}, std::nullopt}, p);
            prompt_body(app, ctx, p, true);
            end_dialog_window();
            return true;
        }
        d.awaiting_save = false;
        if (!app.session.history.modified()) {
            leave(app, ctx, d);
            return false;
        }
    }
    begin_dialog_window(app, ctx, DialogWindow{"unsaved", 380.0f, {}, {}, std::nullopt}, p);
    const std::optional<PromptAnswer> clicked = prompt_body(app, ctx, p, false);
    end_dialog_window();
    const std::optional<PromptAnswer> answer = prompt_answer(clicked, keys.enter, keys.escape);
    if (!answer) return true;
    switch (*answer) {
        case PromptAnswer::Save:
            // The file gets the document, not a colour preview still open.
            apply_adjustment(app, false);
            save_project_file(app, false);
            if (app.dialogs.file_dialog) {
                d.awaiting_save = true;
                return true;
            }
            if (app.session.history.modified()) return true;
            leave(app, ctx, d);
            return false;
        case PromptAnswer::DontSave:
            leave(app, ctx, d);
            return false;
        case PromptAnswer::Cancel:
            return false;
    }
    return true;
}

}  // namespace kestro
