// About: the application icon, name, version line and description, with
// the feedback page one click away.

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/commands/file.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/platform/system.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {
namespace {

// Goes first on the version line, ahead of the size of the program file and the platform name.
constexpr std::string_view kProgramVersion = "0.1.0";

// The size of the program file, or empty when it cannot be read.
std::string program_size_text() {
    const auto exe = executable_path();
    if (!exe) return {};
    // With an error code file_size reports failure here instead of throwing, so a file that cannot
    // be read costs the dialog its size text and nothing more.
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(*exe, ec);
    if (ec) return {};
    return format_estimate(bytes);
}

}  // namespace

// Decimal units: up to 999,999 bytes in whole KB, beyond that in MB with one decimal. 1,500 bytes
// give "2 KB", and 2,540,000 give "2.5 MB". The lower bound of 1 keeps a tiny or empty file from
// showing as "0 KB".
std::string format_estimate(std::uint64_t bytes) {
    char text[64];
    if (bytes <= 999999) {
        const double kb = std::max(std::round(static_cast<double>(bytes) / 1000.0), 1.0);
        std::snprintf(text, sizeof text, "%.0f KB", kb);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1000000.0);
    }
    return text;
}

bool visit_about_dialog(App& app, FrameContext& ctx, AboutDialog& d, const Palette& p, const DialogKeys& keys) {
    // Composed on the first frame and kept in the dialog, so the program file is not looked up
    // again on each repaint.
    if (!d.version_line) {
        d.version_line = tr_fmt("Version {} · {} · {}", std::string(kProgramVersion), program_size_text(),
                                std::string("Linux"));
    }
    bool feedback = false, close = false;
    begin_dialog_window(app, ctx, DialogWindow{"about", 360.0f, {}, {}, std::nullopt}, p);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Rounded so that the centred icon starts on a whole coordinate: a width of 329 gives 132.5,
    // which becomes 133.
    const ImVec2 icon_min(start.x + std::round((avail - 64.0f) * 0.5f), start.y);
    // The icon is painted straight into the draw list, which moves no cursor; this item reserves
    // its 64 points so that the name starts below it.
    ImGui::Dummy(ImVec2(avail, 64.0f));
    paint_app_icon(ImGui::GetWindowDrawList(), app.caches.icons, ctx, icon_min, ImVec2(icon_min.x + 64.0f, icon_min.y + 64.0f),
                   ctx.input().pixels_per_point);
    centred_text(RichText{"Kestro", FontFamily::SansSemibold, 15.0f, p.text});
    centred_text(RichText{*d.version_line, FontFamily::Proportional, 12.0f, p.text_muted});
    centred_text(RichText{tr("A lightweight image editor for cropping, resizing and quick annotation."),
                          FontFamily::Proportional, 12.0f, p.text_secondary});
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    RightButtons buttons(p);
    const Response send = pill_button("about_feedback", tr("Send feedback…"), {}, true, false, p);
    shortcut_tooltip(send, kFeedbackAddress, {}, p, ctx);
    feedback = send.clicked;
    close = buttons.pill("about_close", tr("Close"), {}, true, true);
    end_dialog_window();

    if (feedback) open_url(app, kFeedbackAddress);
    // False on Close or Escape. A click on the feedback pill opens the page and leaves the dialog
    // up.
    return !(close || keys.escape);
}

}  // namespace kestro
