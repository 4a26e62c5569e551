// The App's per-frame update: housekeeping, drops, keyboard, close request,
// window chrome, canvas, dialogs, cache pruning, status expiry, title and
// the QA step, in that order.

#include <algorithm>
#include <atomic>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keyboard.hpp"
#include "app/app.hpp"
#include "app/canvas/textures.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/commands/text.hpp"
#include "app/panels/menus.hpp"
#include "app/panels/tool_palette.hpp"
#include "app/panels/top_bar.hpp"
#include "app/platform/frame_stats.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "app/ui/theme.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"
#include "core/ops/composite.hpp"
#include "core/pixel_memory.hpp"

namespace kestro {

namespace {

constexpr float kStatusBarHeight = 24.0f;
constexpr float kOptionsBarHeight = 40.0f;
constexpr float kInspectorMinWidth = 220.0f;
constexpr float kInspectorMaxWidth = 400.0f;
constexpr float kInspectorMinWindow = 860.0f;
// Freed pixel memory is kept for the next image while work goes on, and
// given back to the system once no image was made or freed for this long.
constexpr auto kGiveBackMemoryAfter = std::chrono::seconds(5);
// A settings save that met another editor's save tries again this often,
// waiting no more than a moment each time.
constexpr auto kSettingsRetryEvery = std::chrono::milliseconds(100);
constexpr auto kSettingsRetryPatience = std::chrono::milliseconds(5);

// A separator along a panel edge, across the margins the content clips to.
// a and b are the centre of a horizontal or vertical line, on half points. A
// filled point-wide rectangle covers exactly one pixel (the toolkit's own
// lines add another half point and land between two).
void edge_line(ImVec2 a, ImVec2 b, ImU32 color) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    const ImVec2 half = a.x == b.x ? ImVec2(0.5f, 0.0f) : ImVec2(0.0f, 0.5f);
    dl->AddRectFilled(ImVec2(a.x - half.x, a.y - half.y), ImVec2(b.x + half.x, b.y + half.y), color);
    dl->PopClipRect();
}

// Palette colours are premultiplied; the toolkit's are straight.
ImU32 to_imgui(core::Rgba8 premultiplied) {
    const core::Rgba8 c = unpremultiply(premultiplied);
    return IM_COL32(c[0], c[1], c[2], c[3]);
}
ImVec4 to_vec4(core::Rgba8 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

void collect_probe(App& app) {
    if (!app.workers.clipboard_probe) return;
    const std::shared_ptr<ClipboardProbe> hold = app.workers.clipboard_probe;  // outlives the lock below
    ClipboardProbe& slot = *hold;
    std::lock_guard lock(slot.mutex);
    // The worker wakes the window when it has the answer.
    if (slot.state == ClipboardProbe::kPending || slot.broken) return;
    if (slot.state == 1) {
        app.workers.clipboard_image = std::make_pair(slot.width, slot.height);
    } else {
        app.workers.clipboard_image.reset();
    }
    app.workers.clipboard_probe.reset();
}

void maybe_start_probe(App& app, const FrameInput& input) {
    WorkerSlots& workers = app.workers;
    if (app.qa_runner || !app.session.document.layers.empty() || workers.clipboard_probe) return;
    const bool gained_focus = std::any_of(input.events.begin(), input.events.end(), [](const InputEvent& e) {
        const auto* f = std::get_if<FocusEvent>(&e);
        return f != nullptr && f->gained;
    });
    if (workers.probe_started && !gained_focus) return;
    workers.probe_started = true;
    auto slot = std::make_shared<ClipboardProbe>();
    if (start_worker([slot] { clipboard_probe_worker(slot); })) workers.clipboard_probe = slot;
}

void take_eyedropper_request(App& app) {
    if (!app.dialogs.color_picker.take_eyedropper_request()) return;
    set_tool(app, Tool::Eyedropper);
}

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// Opens a fixed panel window with its fill and inner margins (left, top,
// right, bottom); the caller ends it.
void begin_panel(const char* id, ImVec2 pos, ImVec2 size, core::Rgba8 fill, ImVec4 margins) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(fill));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin(id, nullptr, kPanelFlags);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(margins.x, margins.y));
    ImGui::BeginGroup();
    ImGui::PushClipRect(ImVec2(pos.x + margins.x, pos.y + margins.y),
                        ImVec2(pos.x + size.x - margins.z, pos.y + size.y - margins.w), true);
}

void end_panel() {
    ImGui::PopClipRect();
    ImGui::EndGroup();
    ImGui::End();
}

void window_chrome(App& app, FrameContext& ctx) {
    const Palette& colors = current_palette(app);
    const FrameInput& input = ctx.input();
    const float w = input.width;
    const float h = input.height;
    const ImU32 separator = to_imgui(colors.panel_edge);

    begin_panel("##top_bar", ImVec2(0, 0), ImVec2(w, kTopBarHeight), colors.top_bar_bg, ImVec4(0, 0, 0, 0));
    top_bar(app, ctx);
    end_panel();

    const float status_y = h - kStatusBarHeight;
    begin_panel("##status_bar", ImVec2(0, status_y), ImVec2(w, kStatusBarHeight), colors.status_bar_bg,
                ImVec4(14, 0, 14, 0));
    edge_line(ImVec2(0, status_y + 0.5f), ImVec2(w, status_y + 0.5f), separator);
    status_bar(app, ctx);
    end_panel();

    const float middle_top = kTopBarHeight;
    const float middle_h = std::max(0.0f, status_y - middle_top);
    begin_panel("##tool_palette", ImVec2(0, middle_top), ImVec2(kToolPaletteWidth, middle_h), colors.side_panel_bg,
                ImVec4(0, 10, 0, 12));
    edge_line(ImVec2(kToolPaletteWidth - 0.5f, middle_top),
                                        ImVec2(kToolPaletteWidth - 0.5f, middle_top + middle_h), separator);
    tool_palette(app, ctx);
    end_panel();

    float right = w;
    if (app.settings.panel_open && w >= kInspectorMinWindow) {
        float width = std::clamp(app.settings.panel_width, kInspectorMinWidth, kInspectorMaxWidth);
        const float x = w - width;
        begin_panel("##inspector", ImVec2(x, middle_top), ImVec2(width, middle_h), colors.side_panel_bg,
                    ImVec4(0, 0, 0, 0));
        // The left edge is the resize handle.
        ImGui::SetCursorScreenPos(ImVec2(x, middle_top));
        ImGui::InvisibleButton("##inspector_edge", ImVec2(4.0f, std::max(1.0f, middle_h)));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsItemActive()) {
            width = std::clamp(width - ImGui::GetIO().MouseDelta.x, kInspectorMinWidth, kInspectorMaxWidth);
        }
        ImGui::SetCursorScreenPos(ImVec2(x, middle_top));
        inspector_panel(app, width, ctx);
        end_panel();
        width = std::clamp(width, kInspectorMinWidth, kInspectorMaxWidth);
        if (std::fabs(width - app.settings.panel_width) > 0.5f) {
            app.settings.panel_width = width;
            save_settings(app.settings);
        }
        right = w - width;
    }

    const float left = kToolPaletteWidth;
    const float options_w = std::max(0.0f, right - left);
    begin_panel("##options_bar", ImVec2(left, middle_top), ImVec2(options_w, kOptionsBarHeight), colors.options_bar_bg,
                ImVec4(12, 0, 12, 0));
    const float line_y = middle_top + kOptionsBarHeight - 0.5f;
    edge_line(ImVec2(left, line_y), ImVec2(right, line_y), separator);
    options_panel(app, ctx);
    end_panel();

    const float canvas_top = middle_top + kOptionsBarHeight;
    // The canvas paints its own ground, leaving out what the image covers.
    begin_panel("##canvas", ImVec2(left, canvas_top), ImVec2(options_w, std::max(0.0f, status_y - canvas_top)),
                core::Rgba8{0, 0, 0, 0}, ImVec4(0, 0, 0, 0));
    canvas_ui(app, ctx);
    end_panel();
}

// What the panels drawn early in a frame show. When a command, a worker's
// answer or a popup changes it later in the frame, one more frame shows the
// change; the loop would otherwise sleep with a stale screen until the
// pointer moves.
struct ShownState {
    std::size_t undo = 0, redo = 0, layers = 0;
    bool modified = false;
    std::optional<std::size_t> active;
    std::optional<std::uint64_t> group;
    std::uint32_t width = 0, height = 0;
    float zoom = 0.0f, pan_x = 0.0f, pan_y = 0.0f;
    bool fit_requested = false;
    Tool tool = Tool::Move;
    Clock::time_point status_posted;
    std::size_t status_length = 0;
    std::size_t modal = 0;  // one bit for each open dialog
    bool size_picker = false, font_picker = false, rotate_panel = false, rename = false;
    std::optional<std::pair<CropRect, core::BatchCrop>> crop;  // the inspector's Output readout
    std::optional<Selection> selection;
    std::optional<PointF> pointer;  // the status bar's readout
    bool operator==(const ShownState&) const = default;
};

ShownState shown_state(const App& app) {
    const core::Document& doc = app.session.document;
    ShownState s;
    s.undo = app.session.history.undo_count();
    s.redo = app.session.history.redo_count();
    s.layers = doc.layers.size();
    s.modified = app.session.history.modified();
    s.active = doc.active;
    s.group = doc.selected_group;
    s.width = doc.width;
    s.height = doc.height;
    s.zoom = app.view.zoom;
    s.pan_x = app.view.pan.x;
    s.pan_y = app.view.pan.y;
    s.fit_requested = app.view.fit_requested;
    s.tool = app.tools.tool;
    s.status_posted = app.status.posted_at;
    s.status_length = app.status.text.size();
    const DialogState& dl = app.dialogs;
    s.modal = 0;
    for (const bool open : {dl.export_state.has_value(), dl.resize_state.has_value(), dl.canvas_size_state.has_value(),
                            dl.frame_state.has_value(), dl.adjust_state.has_value(), dl.batch_state.has_value(),
                            dl.shortcuts_state.has_value(), dl.about_open, dl.unsaved_prompt.has_value()}) {
        s.modal = s.modal * 2 + (open ? 1 : 0);
    }
    s.size_picker = app.dialogs.size_picker_open;
    s.font_picker = app.dialogs.font_picker_open;
    s.rotate_panel = app.tools.rotate_panel.has_value();
    if (app.tools.crop) s.crop.emplace(app.tools.crop->rect(), app.tools.crop->target);
    s.rename = app.dialogs.rename.has_value();
    s.selection = app.tools.selection;
    s.pointer = app.tools.pointer_image_pos;
    return s;
}

// The open popups, as many and the top one. A popup opened or closed after
// its place in the frame's drawing shows the change from the next frame.
std::pair<int, ImGuiID> open_popups() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const int n = g.OpenPopupStack.Size;
    return {n, n > 0 ? g.OpenPopupStack[n - 1].PopupId : 0};
}

// The toolkit lays a new window, popup or tooltip out hidden for one frame
// and shows it from the next; and it finds what lies under the pointer
// from the windows of the frame before, so a window that came or went
// leaves the hover of what was below it a frame behind.
bool windows_settling() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return std::any_of(g.Windows.begin(), g.Windows.end(), [](const ImGuiWindow* w) {
        if (w->IsFallbackWindow) return false;  // begun every frame, shown never
        return w->Active != w->WasActive || (w->Active && w->HiddenFramesCannotSkipItems > 0);
    });
}

// Tab, Shift+Tab, and Space or Enter on a focused button, before anything
// else reads the keys. The shortcut recorder, the canvas text editor and the
// main menu (its own arrow keys) keep them.
void keyboard_focus_keys(const App& app, FrameContext& ctx, const KeyboardOwners& owners) {
    FrameInput& input = ctx.input();
    const bool tab_keys = !owners.recording && !app.tools.text_edit.layer && !main_menu_open();
    const bool shown = kit::keyboard_focus_shown();
    // A field that Tab reaches takes the typing focus as it draws and shows
    // it from the next frame; a ring hidden by Escape goes at once.
    if (kit::focus_keys(input, tab_keys) || kit::keyboard_focus_shown() != shown) ctx.request_repaint();
}

// One ring for whichever widget holds the keyboard focus (Tab moves it),
// drawn on that widget's own window, within it. A field being edited draws
// its own.
void keyboard_focus_ring(const App& app, const FrameInput& input) {
    const std::optional<kit::FocusRing> ring = kit::end_focus_frame();
    if (!input.focused || !ring) return;
    ImDrawList* dl = ring->window->DrawList;
    dl->PushClipRect(ring->window->OuterRectClipped.Min, ring->window->OuterRectClipped.Max, false);
    kit::focus_ring(dl, ring->min, ring->max, current_palette(app).focus_ring);
    dl->PopClipRect();
}

void prune_textures(App& app) {
    Caches& caches = app.caches;
    std::vector<std::uint64_t> live;
    live.reserve(app.session.document.layers.size() + 1);
    for (const auto& layer : app.session.document.layers) live.push_back(layer.id);
    if (core::has_blended_layer(app.session.document) || caches.composite.replaces_layers) {
        live.push_back(kCompositeTextureId);
        if (caches.composite_above.image) live.push_back(kAboveCompositeTextureId);
    } else {
        if (caches.adjust_preview.request || caches.adjust_preview.current) live.push_back(kAdjustPreviewTextureId);
        caches.composite = CompositeCache{};
        caches.composite_above = CompositeCache{};
    }
    // The cache is in id order: one merge walk over the sorted live ids.
    if (!std::is_sorted(live.begin(), live.end())) std::sort(live.begin(), live.end());
    auto next_live = live.begin();
    for (auto it = caches.textures.layers.begin(); it != caches.textures.layers.end();) {
        next_live = std::lower_bound(next_live, live.end(), it->first);
        if (next_live == live.end() || *next_live != it->first) {
            for (const auto& tile : it->second.tiles) release_tile_textures(caches, tile);
            it = caches.textures.layers.erase(it);
        } else {
            ++it;
        }
    }
    prune_transform_sources(app.session.transform_sources);
}

void finish_waiting_settings_save(FrameContext& ctx) {
    if (!settings_save_waiting()) return;
    retry_settings_save(kSettingsRetryPatience);
    if (settings_save_waiting()) ctx.request_repaint_after(kSettingsRetryEvery);
}

// One wake when the time comes, never a frame of its own before it: an idle
// window stays asleep once the memory is given back.
void give_back_idle_memory(FrameContext& ctx) {
    const auto since = core::pixel_memory_unreturned_since();
    if (!since) return;
    const auto due = *since + kGiveBackMemoryAfter;
    const auto now = Clock::now();
    if (now >= due) {
        core::give_back_pixel_memory();
    } else {
        ctx.request_animation_after(std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }
}

}  // namespace

void prune_transform_sources(std::vector<TransformSource>& sources) {
    std::erase_if(sources, [](const TransformSource& s) { return s.current.expired(); });
}

void update(App& app, FrameContext& ctx) {
    FrameInput& input = ctx.input();
    const ShownState shown_before = shown_state(app);
    const auto popups_before = open_popups();
    if (!app.window.first_frame_logged) {
        app.window.first_frame_logged = true;
        auto log = core::logger("kestro::app");
        if (log->should_log(spdlog::level::info)) {
            log->info("first frame after {:.1f}ms since app init",
                      std::chrono::duration<double, std::milli>(Clock::now() - app.window.app_started).count());
        }
    }
    if (!app.qa_runner) {
        const bool dark = ctx.os_dark().value_or(false);
        if (dark != app.window.os_dark) {
            app.window.os_dark = dark;
            apply_theme(app, ctx);
        }
    }
    collect_probe(app);
    maybe_start_probe(app, input);
    // The Batch dialog takes drops itself.
    if (!app.dialogs.batch_state && !input.dropped.empty()) open_dropped(app, input.dropped);
    const KeyboardOwners owners = keyboard_owners(app);
    keyboard_focus_keys(app, ctx, owners);
    keyboard_step(app, ctx, owners);

    if (input.close_requested && app.session.history.modified() && !app.window.quit_confirmed) {
        ctx.cancel_close();
        show_unsaved_prompt(app, false);
    }
    take_eyedropper_request(app);
    poll_file_dialog(app, ctx);
    poll_openings(app, ctx);

    for (std::uint64_t tex : app.caches.released_textures) ctx.free_texture(tex);
    app.caches.released_textures.clear();

    // The font atlas may change only here, before the toolkit's frame.
    set_font_pixels_per_point(input.pixels_per_point);
    rebuild_fonts_if_needed();
    ctx.begin_ui();
    window_chrome(app, ctx);
    show_dialogs(app, ctx);
    keyboard_focus_ring(app, input);
    sync_text_input();
    prune_textures(app);
    for (std::uint64_t tex : app.caches.released_textures) ctx.free_texture(tex);
    app.caches.released_textures.clear();

    note_history_budget(app);
    give_back_idle_memory(ctx);
    finish_waiting_settings_save(ctx);
    tell_settings_problem(app);
    if (status_expired(app.status, Clock::now())) {
        app.status.text.clear();
        app.status.kind = StatusKind::Plain;
    }
    std::string title = window_title_for(app);
    if (title != app.window.title) {
        ctx.set_title(title);
        app.window.title = std::move(title);
    }
    if (shown_state(app) != shown_before || open_popups() != popups_before || windows_settling()) {
        ctx.request_repaint();
    }
    if (app.qa_runner) run_qa_frame(app, ctx);
    note_screen_texts(app, ctx);
    note_frame_figures(app.caches.icons.rasterisations, app.qa_runner ? app.qa_runner->next : 0);
}

}  // namespace kestro
