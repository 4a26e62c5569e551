/*
 * Draws the body of a popup that searches and lists font families, and applies the family picked
 * there. Each frame font_picker folds the query, matches it against a folded name list built once,
 * and draws the visible rows through font_row, which renders missing samples within a budget
 * shared by the whole frame and keeps them in the app's preview cache. The picker only returns the
 * choice; choose_font is the separate step that changes the text style and the saved recent fonts.
 * The define below has to precede the first ImGui header, since the ImVec2 sums here rely on it.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/font_picker.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/panels/tool_options.hpp"
#include "app/ui/case_fold.hpp"
#include "app/ui/line_breaks.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/font_face.hpp"
#include "core/fonts.hpp"
#include "core/text.hpp"

namespace kestro {
namespace {

// Both the clipper and the list height count on this, so it has to equal the distance from one
// drawn row to the next; otherwise the rows drift from the scroll position.
constexpr float kRowHeight = 28.0f;
// Matches past this can't be scrolled to; a narrower query brings them up.
constexpr std::size_t kMaxRows = 600;

// Keeps the order of font_families(), so one index serves both lists: the search runs on the
// folded name and the row shows the real one.
const std::vector<std::string>& folded_families() {
    static const std::vector<std::string> folded = [] {
        std::vector<std::string> out;
        out.reserve(font_families().size());
        for (const std::string& name : font_families()) out.push_back(fold_case(name));
        return out;
    }();
    return folded;
}

// The binary search needs the families sorted by plain string comparison, and the name must match
// exactly, case included.
bool installed(const std::string& family) {
    const auto& all = font_families();
    return std::binary_search(all.begin(), all.end(), family);
}

// The family's sample and glyph marks; an entry without a texture when the
// face cannot be found, parsed or rendered.
FontPreview make_preview(const std::string& family, FrameContext& ctx) {
    // Every early return hands back this entry, which font_row caches like any other, so a family
    // that fails is not tried again on each frame.
    FontPreview preview;
    const std::optional<core::FaceData> face = core::resolve_font(family);
    if (!face) return preview;
    auto parsed = core::ParsedFace::parse_cached(*face);
    if (!parsed) return preview;
    core::TextProps props;
    props.text = "Aa";
    // Rendered in physical pixels: at 2 pixels per point the text is 30 pixels high, and font_row
    // divides by the same scale to draw it at 15 points.
    props.size = 15.0f * ctx.input().pixels_per_point;
    // White lets font_row tint one texture with the name's colour, selected or not.
    props.color = {255, 255, 255, 255};
    props.font_family = family;
    auto image = core::rasterize_text(props, *face);
    if (!image) return preview;
    // Glyph index 0 means the face has no glyph for the character. One syllable and one hiragana
    // letter are the test for the whole script.
    preview.has_hangul = (*parsed)->glyph_index(U'\uAC00') != 0;
    preview.has_kana = (*parsed)->glyph_index(U'\u3042') != 0;
    preview.width = image->width;
    preview.height = image->height;
    preview.texture = ctx.create_texture(*image, false);
    return preview;
}

}  // namespace

const std::vector<std::string>& font_families() {
    static const std::vector<std::string> families = core::list_font_families();
    return families;
}

std::vector<std::size_t> matching_families(std::span<const std::string> families,
                                           std::span<const std::string> folded_names, std::string_view folded_query) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < families.size() && i < folded_names.size(); ++i) {
        // The query may sit anywhere in the name, not just at its start.
        if (folded_query.empty() || folded_names[i].find(folded_query) != std::string::npos) out.push_back(i);
    }
    return out;
}

void choose_font(App& app, const FontChoice& choice) {
    app.tools.styles.text.font_family = choice.family;
    // Choosing the default font leaves the recent list alone and saves nothing.
    if (!choice.family) return;
    std::vector<std::string>& recent = app.settings.recent_fonts;
    // Erasing first turns a repeat into a move: with A, B, C stored, choosing C gives C, A, B. A
    // new name on a full list pushes the last one out.
    std::erase(recent, *choice.family);
    recent.insert(recent.begin(), *choice.family);
    if (recent.size() > kMaxRecentFonts) recent.resize(kMaxRecentFonts);
    save_settings(app.settings);
}

bool font_row(App& app, FrameContext& ctx, const std::optional<std::string>& family, bool selected, int& sample_budget,
              const Palette& p) {
    const Response r = options_list_row(family ? std::string_view(*family) : std::string_view("##default"), selected, p);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = kit::centre(r).y;
    const core::Rgba8 name_colour = selected ? p.on_accent : p.text;
    // The right edge still free. The marks and the sample are laid from right to left, each taking
    // its width plus a gap of 6, and the name gets what remains.
    float right = r.max.x - 8.0f;
    if (family) {
        auto& previews = app.caches.font_previews.previews;
        auto it = previews.find(*family);
        // The budget is the caller's, shared by all rows of the frame. With 3 per frame, ten
        // uncached visible rows fill in over four frames.
        if (it == previews.end() && sample_budget > 0) {
            --sample_budget;
            it = previews.emplace(*family, make_preview(*family, ctx)).first;
        } else if (it == previews.end()) {
            ctx.request_repaint();  // the next frame renders it
        }
        if (it != previews.end() && it->second.texture != 0) {
            const FontPreview& preview = it->second;
            const KitFont mark = kit_font(FontFamily::Proportional, 12.0f);
            const core::Rgba8 mark_colour = list_row_muted(selected, p);
            for (const auto& [has, glyph] : {std::pair{preview.has_kana, "あ"}, std::pair{preview.has_hangul, "가"}}) {
                if (!has) continue;
                const float w = text_width(mark, glyph);
                kit::text_at(dl, mark, right - w, cy, mark_colour, glyph);
                right -= w + 6.0f;
            }
            // The floor keeps the division below from meeting a scale of zero.
            const float ppp = std::max(ctx.input().pixels_per_point, 0.01f);
            const ImVec2 size(static_cast<float>(preview.width) / ppp, static_cast<float>(preview.height) / ppp);
            const ImVec2 at(std::round(right - size.x), std::round(cy - size.y * 0.5f));
            dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(preview.texture)), at, at + size,
                         ImVec2(0, 0), ImVec2(1, 1), to_imgui(name_colour));
            right -= size.x + 6.0f;
        }
    }
    const KitFont font = kit_font(FontFamily::Proportional, 13.0f);
    // In a row 300 points wide without marks or sample, right is 292 and the name gets 292 - 26 -
    // 32 = 234 points. The floor of 20 covers very narrow rows.
    const float room = std::max(right - (r.min.x + 26.0f) - 32.0f, 20.0f);
    const std::string name = layout_text(font, family ? std::string_view(*family) : tr("Default font"), room);
    kit::text_at(dl, font, r.min.x + 26.0f, cy, name_colour, name);
    return r.clicked;
}

std::vector<FooterLine> font_footer_lines(float width) {
    const KitFont small = kit_font(FontFamily::Proportional, 11.0f);
    const std::string hint = tr_fmt("↑↓ to move · {} to pick", "Enter");
    const std::string_view legend = tr("가 あ = has the glyphs");
    // The null test comes first because the wrapping below reads the font's own size through the
    // pointer.
    if (small.font == nullptr || text_width(small, hint) + 12.0f + text_width(small, legend) <= width) {
        return {{hint, std::string(legend)}};
    }
    std::vector<FooterLine> lines;
    std::string_view rest;
    // The views in the loop point into this string, so it has to outlive them.
    const std::string wrapped = wrapped_lines(small.font, small.size / small.font->FontSize, hint, width);
    for (rest = wrapped; !rest.empty();) {
        const std::size_t br = rest.find('\n');
        lines.push_back({layout_text(small, rest.substr(0, br), width), {}});
        rest.remove_prefix(br == std::string_view::npos ? rest.size() : br + 1);
    }
    lines.push_back({layout_text(small, legend, width), {}});
    return lines;
}

namespace {

constexpr float kFooterLine = 15.0f;

float footer_height(const std::vector<FooterLine>& lines) {
    // One line gives 15 + 9 = 24 points, three give 54. The picker uses the same figure to reserve
    // room before the footer is drawn.
    return std::max(24.0f, static_cast<float>(lines.size()) * kFooterLine + 9.0f);
}

// Under a line across the popup, the footer's lines at 11 points.
void footer(float content, const std::vector<FooterLine>& lines, const Palette& p) {
    const ImVec2 line = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(line, line + ImVec2(content, 1.0f), to_imgui(p.panel_edge));
    ImGui::Dummy(ImVec2(content, 1.0f));
    constexpr float kLine = kFooterLine;
    const float height = footer_height(lines);
    const Response r = kit::claim({}, ImVec2(content, height), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const KitFont small = kit_font(FontFamily::Proportional, 11.0f);
    // Centres the block of lines: with three, the first sits 15 points above the middle. The list
    // must not be empty, as size() - 1 would wrap round.
    float cy = kit::centre(r).y - static_cast<float>(lines.size() - 1) * kLine * 0.5f;
    for (const FooterLine& l : lines) {
        kit::text_at(dl, small, r.min.x, cy, p.text_muted, l.left);
        kit::text_at(dl, small, r.max.x - text_width(small, l.right), cy, p.text_muted, l.right);
        cy += kLine;
    }
}

}  // namespace

std::optional<FontChoice> font_picker(float width, App& app, std::string& query, bool& focus_pending,
                                      FrameContext& ctx, const Palette& p) {
    const float content = width - 16.0f;
    const auto& families = font_families();
    ImGui::Dummy(ImVec2(content, 0.0f));
    // The exchange clears the caller's flag as it is read, so focus is asked for once and not on
    // every frame.
    const Response search =
        search_field("##font_search", query, tr_fmt("Search {} fonts", families.size()),
                     std::exchange(focus_pending, false), p.field_bg, p.text_muted, ctx, p);
    const std::string folded = fold_case(query);
    std::vector<std::size_t> matches = matching_families(families, folded_families(), folded);
    std::optional<FontChoice> chosen;
    // Enter takes the first match, but only with a query typed. A row clicked in the same frame
    // replaces this choice further down.
    if (search.submitted && !query.empty() && !matches.empty()) chosen = FontChoice{families[matches.front()]};
    if (matches.size() > kMaxRows) matches.resize(kMaxRows);

    // These point into the settings, so the recent list must not change while the rows are drawn.
    // Families no longer installed are left out here but stay stored.
    std::vector<const std::string*> recent;
    if (query.empty()) {
        for (const std::string& name : app.settings.recent_fonts) {
            if (installed(name)) recent.push_back(&name);
        }
    }
    // Has to add up to what is drawn below. With no query, 100 families and 2 recent fonts: 2800 +
    // 52 + 85 = 2937 points, which the cap then cuts to 320.
    float height = static_cast<float>(matches.size()) * kRowHeight;
    if (query.empty()) {
        height += 24.0f + kRowHeight;
        if (!recent.empty()) height += 24.0f + static_cast<float>(recent.size()) * kRowHeight + 5.0f;
    }
    const std::optional<std::string>& current = app.tools.styles.text.font_family;
    int budget = kSamplesPerFrame;
    // A query that matches nothing leaves no list: a child of height 0
    // would fill the rest of the window.
    // The list gives way so that the popup, footer included, ends inside the
    // window (a short window, a footer on several lines).
    const std::vector<FooterLine> footer_lines = font_footer_lines(content);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float room = viewport->WorkPos.y + viewport->WorkSize.y - 8.0f - 8.0f - 1.0f - footer_height(footer_lines) -
                       ImGui::GetCursorScreenPos().y;
    // A single match shrinks the list to 28 points. When the window leaves little room, the list
    // still keeps up to three rows, 84 points, and scrolls.
    const float list_height = std::min({height, 320.0f, std::max(room, 3.0f * kRowHeight)});
    if (height > 0.0f) ImGui::BeginChild("##font_list", ImVec2(content, list_height), false);
    if (query.empty()) {
        if (!recent.empty()) {
            caption_text(tr("Recent"), p);
            // A recent family appears again under All fonts; the extra scope keeps the two rows'
            // ids apart.
            ImGui::PushID("recent");
            for (const std::string* name : recent) {
                if (font_row(app, ctx, *name, current == *name, budget, p)) chosen = FontChoice{*name};
            }
            ImGui::PopID();
            ImGui::Dummy(ImVec2(0.0f, 4.0f));
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddRectFilled(at, at + ImVec2(ImGui::GetContentRegionAvail().x, 1.0f),
                                                      to_imgui(p.panel_edge));
            ImGui::Dummy(ImVec2(0.0f, 1.0f));
        }
        caption_text(tr("All fonts"), p);
        if (font_row(app, ctx, std::nullopt, !current.has_value(), budget, p)) chosen = FontChoice{};
    }
    ImGuiListClipper clipper;
    // Only rows in view are submitted, so families scrolled out of sight use up none of the sample
    // budget.
    clipper.Begin(static_cast<int>(matches.size()), kRowHeight);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const std::string& name = families[matches[static_cast<std::size_t>(i)]];
            if (font_row(app, ctx, name, current == name, budget, p)) chosen = FontChoice{name};
        }
    }
    // Must test the same condition as BeginChild above, since ImGui needs the two calls paired.
    if (height > 0.0f) ImGui::EndChild();

    footer(content, footer_lines, p);
    return chosen;
}

}  // namespace kestro
