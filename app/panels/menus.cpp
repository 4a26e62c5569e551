#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/menus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/i18n.hpp"
#include "app/ui/text_editor.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

const ImVec2 kMenuPadding(6.0f, 6.0f);

ImGuiID main_menu_id() { return ImHashStr(kMainMenuPopup); }

// The level of the main menu in the toolkit's popup stack, when open.
std::optional<int> main_menu_level() {
    const ImGuiContext& g = *GImGui;
    const ImGuiID id = main_menu_id();
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
        if (g.OpenPopupStack[i].PopupId == id) return i;
    }
    return std::nullopt;
}

void close_menu_chain() {
    if (const auto level = main_menu_level()) ImGui::ClosePopupToLevel(*level, true);
}

// One keyboard stop of an open menu: a row that runs an action or the entry
// of a sub-menu.
struct NavItem {
    ImGuiID id = 0;
    std::optional<Action> action;
    std::optional<ImGuiID> submenu;  // the sub-menu's popup id
};

// What one open menu collects while it draws, and where it was opened from.
struct MenuPass {
    App& app;
    FrameContext& ctx;
    const Palette& p;
    std::optional<Action>& chosen;
    std::vector<NavItem> items{};
    ImGuiWindow* parent = nullptr;  // none for the main menu itself
    ImGuiID parent_entry = 0;
};

void focus_item(ImGuiID id, FrameContext& ctx) {
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    GImGui->NavDisableHighlight = false;
    ctx.request_repaint();
}

// The mouse and the keyboard share one highlighted row.
// A plain row hovered closes a sub-menu open beside it.
void follow_hover(const Response& r) {
    ImGuiContext& g = *GImGui;
    if (!r.hovered || (g.IO.MouseDelta.x == 0.0f && g.IO.MouseDelta.y == 0.0f)) return;
    if (g.NavId != r.id) ImGui::SetFocusID(r.id, ImGui::GetCurrentWindow());
    if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
}

void choose(MenuPass& pass, Action action) {
    close_menu_chain();
    pass.chosen = action;
}

void open_submenu(MenuPass& pass, ImGuiID popup_id) {
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
    pass.ctx.request_repaint();
}

// Up and Down move the highlight (wrapping), Enter runs the row or opens the
// sub-menu, Right opens a sub-menu, Left and Escape close this level. Only
// the innermost open menu reads the keys.
void menu_keys(MenuPass& pass) {
    ImGuiContext& g = *GImGui;
    if (g.OpenPopupStack.empty() || g.OpenPopupStack.back().Window != g.CurrentWindow || pass.items.empty()) return;
    FrameInput& input = pass.ctx.input();
    const Modifiers none{};
    const std::size_t n = pass.items.size();
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < n; ++i) {
        if (pass.items[i].id == g.NavId) current = i;
    }
    if (consume_key(input, none, Key::Down)) {
        focus_item(pass.items[current ? (*current + 1) % n : 0].id, pass.ctx);
    } else if (consume_key(input, none, Key::Up)) {
        focus_item(pass.items[current ? (*current + n - 1) % n : n - 1].id, pass.ctx);
    } else if (consume_key(input, none, Key::Enter) && current) {
        const NavItem& item = pass.items[*current];
        if (item.submenu) {
            open_submenu(pass, *item.submenu);
        } else if (item.action) {
            choose(pass, *item.action);
        }
    } else if (consume_key(input, none, Key::Right) && current && pass.items[*current].submenu) {
        open_submenu(pass, *pass.items[*current].submenu);
    } else if ((consume_key(input, none, Key::Escape) || (pass.parent != nullptr && consume_key(input, none, Key::Left)))) {
        ImGui::ClosePopupToLevel(g.BeginPopupStack.Size - 1, true);
        if (pass.parent != nullptr) {
            ImGui::SetFocusID(pass.parent_entry, pass.parent);
            g.NavDisableHighlight = false;
        }
        pass.ctx.request_repaint();
    }
}

// A row that runs an action (or, disabled, only shows it).
void action_row(MenuPass& pass, std::string_view id, std::string_view label, std::string_view shortcut, Action action,
                bool enabled, bool checked, bool check_column) {
    const Response r = labelled_row(id, label, shortcut, enabled, checked, check_column, pass.p);
    if (!enabled) return;
    pass.items.push_back(NavItem{r.id, action, std::nullopt});
    follow_hover(r);
    if (r.clicked) choose(pass, action);
}

// The width a row needs for its label and shortcut, as the kit lays it out.
float row_width(std::string_view label, std::string_view shortcut, bool check_column) {
    const KitFont label_font = kit_font(FontFamily::Proportional, 13.0f);
    float w = 8.0f + (check_column ? 18.0f : 0.0f) + text_width(label_font, label);
    if (shortcut.empty()) return w + 8.0f;
    return w + shortcut_room(shortcut);
}

// No item spacing; at least `min_width` wide and wide enough for `needed`.
// Rounded up: the toolkit sizes a window in whole points, and a row a
// fraction short cuts its label (at scale 2 text widths come in halves).
void begin_menu_body(float min_width, float needed) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::Dummy(ImVec2(std::max(min_width, std::ceil(needed)), 0.0f));
}

void end_menu_body(MenuPass& pass) {
    menu_keys(pass);
    ImGui::PopStyleVar();
}

// A sub-menu entry in the "small" style with a chevron; hovering or
// clicking it opens its menu, drawn by `body` beside the entry. In a menu
// with a check column its label lines up with the other rows' labels.
template <class Body>
void submenu(MenuPass& pass, std::string_view key, std::string_view label, core::Rgba8 colour, bool check_column,
             Body&& body) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const std::string popup_name = "##submenu_" + std::string(key);
    const ImGuiID popup_id = window->GetID(popup_name.c_str());
    const bool was_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
    const Response r = kit::claim(popup_name + "_entry", ImVec2(ImGui::GetContentRegionAvail().x, 26.0f),
                                  kit::Sense::Click);
    pass.items.push_back(NavItem{r.id, std::nullopt, popup_id});
    const bool pointer_moved = g.IO.MouseDelta.x != 0.0f || g.IO.MouseDelta.y != 0.0f;
    if (r.hovered && pointer_moved && g.NavId != r.id) ImGui::SetFocusID(r.id, window);
    if (!was_open && (r.clicked || (r.hovered && pointer_moved))) open_submenu(pass, popup_id);

    ImDrawList* dl = window->DrawList;
    const bool nav_focus = g.NavId == r.id && !g.NavDisableHighlight;
    if (r.hovered || was_open || nav_focus) kit::fill(dl, r.min, r.max, 5.0f, pass.p.row_hover);
    const TextStyleFont& style = text_style_font(TextStyle::SmallNamed);
    const KitFont font = kit_font(style.family, style.size);
    const float cy = kit::centre(r).y;
    const float indent = 8.0f + (check_column ? 18.0f : 0.0f);
    kit::text_at(dl, font, r.min.x + indent, cy, colour, layout_text(font, label, r.max.x - r.min.x - indent - 28.0f));
    paint_icon(dl, pass.app.caches.icons, pass.ctx, IconId::ChevRight, ImVec2(r.max.x - 22.0f, cy - 7.0f),
               ImVec2(r.max.x - 8.0f, cy + 7.0f), pass.ctx.input().pixels_per_point, pass.p.text_secondary);

    ImGui::SetNextWindowPos(ImVec2(r.max.x + kMenuPadding.x, r.min.y - kMenuPadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kMenuPadding);
    const bool open = ImGui::BeginPopupEx(
        popup_id, ImGuiWindowFlags_ChildMenu | ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_AlwaysAutoResize |
                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                      ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar();
    if (!open) return;
    MenuPass inner{pass.app, pass.ctx, pass.p, pass.chosen};
    inner.parent = window;
    inner.parent_entry = r.id;
    body(inner);
    ImGui::EndPopup();
}

void recent_menu(MenuPass& pass, std::vector<std::filesystem::path> recent) {
    const bool empty = recent.empty();
    std::vector<std::string> labels;
    float needed = 0.0f;
    // A name that is not UTF-8 is shown with U+FFFD for its stray bytes.
    const auto shown = [](const std::string& bytes) { return core::encode_utf8(core::decode_utf8_lossy(bytes)); };
    for (const auto& path : recent) {
        const std::string name = path.filename().string();
        labels.push_back(name.empty() ? std::string("?") : shown(name));
        needed = std::max(needed, row_width(labels.back(), {}, false));
    }
    begin_menu_body(260.0f, empty ? row_width(tr("No recent files"), {}, false) : needed);
    if (empty) {
        labelled_row("##no_recent", tr("No recent files"), {}, false, false, false, pass.p);
    }
    for (std::size_t i = 0; i < recent.size() && i < 256; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const Response r = labelled_row("##recent", labels[i], {}, true, false, false, pass.p);
        pass.items.push_back(NavItem{r.id, Action{Tag::Recent, static_cast<std::uint8_t>(i)}, std::nullopt});
        follow_hover(r);
        shortcut_tooltip(r, shown(recent[i].string()), {}, pass.p, pass.ctx);
        if (r.clicked) choose(pass, Action{Tag::Recent, static_cast<std::uint8_t>(i)});
        ImGui::PopID();
    }
    end_menu_body(pass);
}

void appearance_menu(MenuPass& pass) {
    constexpr std::array<ThemeMode, 3> modes{ThemeMode::System, ThemeMode::Light, ThemeMode::Dark};
    float needed = 0.0f;
    for (ThemeMode m : modes) needed = std::max(needed, row_width(theme_label(m), {}, true));
    begin_menu_body(180.0f, needed);
    for (ThemeMode m : modes) {
        ImGui::PushID(static_cast<int>(m));
        action_row(pass, "##theme", theme_label(m), {}, Action{Tag::ThemeSet, static_cast<std::uint8_t>(m)}, true,
                   pass.app.settings.theme == m, true);
        ImGui::PopID();
    }
    end_menu_body(pass);
}

void language_menu(MenuPass& pass) {
    float needed = 0.0f;
    for (std::size_t i = 0; i < kLangCount; ++i) {
        needed = std::max(needed, row_width(lang_native_name(static_cast<Lang>(i)), {}, true));
    }
    begin_menu_body(180.0f, needed);
    for (std::size_t i = 0; i < kLangCount; ++i) {
        const Lang lang = static_cast<Lang>(i);
        ImGui::PushID(static_cast<int>(i));
        action_row(pass, "##lang", lang_native_name(lang), {}, Action{Tag::Lang, static_cast<std::uint8_t>(i)}, true,
                   current_lang() == lang, true);
        ImGui::PopID();
    }
    end_menu_body(pass);
}

bool row_checked(const App& app, Action action) {
    switch (action.tag) {
        case Tag::ToggleTheme: return !current_palette(app).is_light;
        case Tag::TogglePanel: return app.settings.panel_open;
        case Tag::ToggleThirds: return app.settings.show_thirds;
        case Tag::ToggleGrid: return app.settings.show_grid;
        case Tag::ToggleSnap: return app.settings.snap;
        case Tag::Lang: return action.param == static_cast<std::uint8_t>(current_lang());
        case Tag::ThemeSet: return action.param == static_cast<std::uint8_t>(app.settings.theme);
        default: return false;
    }
}

void menu_items(MenuPass& pass, const Menu& menu, bool check_column) {
    const Bindings& bindings = pass.app.settings.keymap.bindings;
    float needed = 0.0f;
    for (Action a : menu.entries) {
        if (!is_separator(a)) needed = std::max(needed, row_width(action_label(a), shortcut_text(bindings, a), check_column));
    }
    begin_menu_body(250.0f, needed);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
        const Action a = menu.entries[i];
        ImGui::PushID(static_cast<int>(i));
        if (is_separator(a)) {
            const Response r = kit::claim({}, ImVec2(ImGui::GetContentRegionAvail().x, 9.0f), kit::Sense::None);
            const float y = std::floor((r.min.y + r.max.y) * 0.5f);
            kit::fill(dl, ImVec2(r.min.x + 4.0f, y), ImVec2(r.max.x - 4.0f, y + 1.0f), 0.0f, pass.p.panel_edge);
        } else if (a.tag == Tag::OpenRecent) {
            // A copy, so a command that changes the list leaves the open rows alone.
            std::vector<std::filesystem::path> recent = pass.app.settings.recent;
            const core::Rgba8 colour = recent.empty() ? pass.p.text_disabled : pass.p.text;
            submenu(pass, "open_recent", action_label(a), colour, check_column,
                    [&](MenuPass& inner) { recent_menu(inner, std::move(recent)); });
        } else if (a.tag == Tag::Language) {
            submenu(pass, "language", action_label(a), pass.p.text, check_column,
                    [](MenuPass& inner) { language_menu(inner); });
        } else if (a.tag == Tag::Theme) {
            submenu(pass, "theme", action_label(a), pass.p.text, check_column,
                    [](MenuPass& inner) { appearance_menu(inner); });
        } else {
            action_row(pass, "##row", action_label(a), shortcut_text(bindings, a), a, action_enabled(pass.app, a),
                       row_checked(pass.app, a), check_column);
        }
        ImGui::PopID();
    }
    end_menu_body(pass);
}

}  // namespace

bool main_menu_open() { return GImGui != nullptr && main_menu_level().has_value(); }

bool has_check_column(const Menu& menu) {
    return std::any_of(menu.entries.begin(), menu.entries.end(), [](Action a) {
        switch (a.tag) {
            case Tag::ToggleTheme:
            case Tag::TogglePanel:
            case Tag::ToggleThirds:
            case Tag::ToggleGrid:
            case Tag::ToggleSnap:
            case Tag::Lang:
            case Tag::ThemeSet: return !is_separator(a);
            default: return false;
        }
    });
}

const Response& menu_entry(const Response& response, const Bindings& bindings, Action action, const Palette& palette,
                           FrameContext& ctx) {
    const std::string label = action_label(action);
    return shortcut_tooltip(response, without_trailing_ellipsis(label), shortcut_text(bindings, action), palette, ctx);
}

std::optional<Action> main_menu_contents(App& app, FrameContext& ctx, const Palette& palette) {
    std::optional<Action> chosen;
    MenuPass pass{app, ctx, palette, chosen};
    GImGui->NavDisableHighlight = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::Dummy(ImVec2(200.0f, 0.0f));
    for (const Menu& menu : menus()) {
        const bool check_column = has_check_column(menu);
        submenu(pass, menu.title, menu_title(menu.title), palette.text, false,
                [&](MenuPass& inner) { menu_items(inner, menu, check_column); });
    }
    // The highlighted row stays shown while the menu is open (the pointer
    // moves it too), so the keyboard can go on from it and the frame's
    // keyboard step leaves the arrows, Enter and Escape to the menu.
    if (ImGui::IsWindowAppearing() && !pass.items.empty()) focus_item(pass.items.front().id, ctx);
    GImGui->NavDisableHighlight = false;
    menu_keys(pass);
    ImGui::PopStyleVar();
    return chosen;
}

}  // namespace kestro
