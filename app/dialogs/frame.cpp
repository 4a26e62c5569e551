// Screenshot frame: the whole image on padding with rounded corners, an
// optional border, drop shadow and background; Apply flattens the document
// into the framed layers and remembers the options.

#include "app/dialogs/frame.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "app/app.hpp"
#include "app/canvas/textures.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/settings.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

constexpr core::Rgba8 kDefaultBackground{236, 239, 244, 255};
constexpr float kPreviewWidth = 170.0f;
constexpr float kPreviewHeight = 200.0f;
// Taken off each dimension once, so the centred picture keeps at least 8 points free on every
// side.
constexpr float kPreviewInset = 16.0f;

ImTextureID texture_id(std::uint64_t texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

std::string rounded(float value, std::string_view unit) {
    return std::to_string(core::saturate_cast<std::int64_t>(std::round(value))) + std::string(unit);
}

// The rows' label column and slider width: the column fits the longest
// label ("Innenabstand", "Marge intérieure"), so every slider starts at one
// x, and the sliders give way by what it takes beyond 64 points, so the
// rows keep their width.
struct FrameColumns {
    float label = 64.0f;
    float slider = 110.0f;
};

FrameColumns frame_columns() {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    FrameColumns c;
    for (std::string_view label : {"Padding", "Corners", "Border", "Shadow", "Size", "Darkness"}) {
        c.label = std::max(c.label, std::ceil(text_width(font, tr(label))));
    }
    // Label and slider share 174 points: a label of 90 leaves the slider 84. From a label of 104
    // on, the slider stays at 70 and the row grows instead.
    c.slider = std::max(70.0f, 174.0f - c.label);
    return c;
}

// Label, slider and value in the dialog's column.
bool frame_slider(std::string_view id, std::string_view label, float& value, float min, float max,
                  std::string_view unit, const FrameColumns& c, const Palette& p) {
    return slider_line(id, label, value, min, max, c.label, c.slider, [&](float v) { return rounded(v, unit); }, p);
}

void draw_preview(App& app, const FrameDialog& d, const Palette& p) {
    const Response area = kit::claim("frame_preview", ImVec2(kPreviewWidth, kPreviewHeight), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, area.min, area.max, 8.0f, p.card_bg);
    // Without a texture only the card shows; the zero tests also protect the divisions below.
    if (d.preview_textures.empty() || d.preview_width == 0 || d.preview_height == 0) return;
    const float w = static_cast<float>(d.preview_width);
    const float h = static_cast<float>(d.preview_height);
    // The smaller ratio makes both sides fit: a preview of 800 × 600 gets min(154 / 800, 184 /
    // 600) = 0.1925 and is drawn 154 × 115.5. The scale is not capped at 1, so a tiny image is
    // enlarged.
    const float s = std::min((kPreviewWidth - kPreviewInset) / w, (kPreviewHeight - kPreviewInset) / h);
    const ImVec2 size(w * s, h * s);
    const ImVec2 c = kit::centre(area);
    const ImVec2 a(std::round(c.x - size.x * 0.5f), std::round(c.y - size.y * 0.5f));
    const ImVec2 b(a.x + size.x, a.y + size.y);
    const std::uint64_t checker = checker_texture(app.caches, p.checker_dark, p.checker_light);
    begin_premultiplied(dl);
    // Drawn first, so it shows through the transparent parts of the frame. The texture coordinates
    // advance by 1 per 16 points, which keeps the checker's squares the same size for every
    // preview.
    dl->AddImage(texture_id(checker), a, b, ImVec2(0.0f, 0.0f), ImVec2(size.x / 16.0f, size.y / 16.0f),
                 premultiplied_vertex_colour({255, 255, 255, 255}));
    dl->AddImage(texture_id(d.preview_textures.front()), a, b, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                 premultiplied_vertex_colour({255, 255, 255, 255}));
    end_premultiplied(dl);
}

// Edits the dialog's options in place, with no copy to commit: refresh_frame_preview notices the
// difference on the next visit and remakes the picture.
void frame_controls(App& app, FrameContext& ctx, core::FrameOpts& o, const Palette& p) {
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    const FrameColumns c = frame_columns();

    float padding = static_cast<float>(o.padding);
    // The option is a whole number while the slider works on a float copy, so it is written back,
    // rounded, only when the slider reports a change.
    if (frame_slider("frame_padding", tr("Padding"), padding, 0.0f, 300.0f, " px", c, p)) {
        o.padding = core::saturate_cast<std::uint32_t>(std::round(padding));
    }
    frame_slider("frame_radius", tr("Corners"), o.radius, 0.0f, 80.0f, " px", c, p);

    text_line(RichText{tr("Border"), FontFamily::Proportional, 12.0f, p.text_secondary}, c.label);
    ImGui::SameLine();
    slider_row("frame_border", o.border, 0.0f, 24.0f, c.slider, p);
    ImGui::SameLine();
    // The slider above has already written this frame's width, so the colour unlocks as soon as
    // the border leaves 0.
    ImGui::BeginDisabled(o.border == 0.0f);
    color_button("frame_border_color", o.border_color, true, 24.0f, p, ctx, app.dialogs.color_picker);
    ImGui::EndDisabled();

    text_line(RichText{tr("Shadow"), FontFamily::Proportional, 12.0f, p.text_secondary}, c.label);
    ImGui::SameLine();
    // The shadow's size doubles as its switch: 0 is off, and turning it on starts at 24 whatever
    // the size was before.
    bool shadow = o.shadow > 0.0f;
    if (toggle_switch("frame_shadow", shadow, app.window.switch_travel, ctx, p).changed) o.shadow = shadow ? 24.0f : 0.0f;
    if (o.shadow > 0.0f) {
        // The range starts at 1, not 0: a size of 0 would count as switched off and take these
        // rows away in the middle of a drag.
        frame_slider("frame_shadow_size", tr("Size"), o.shadow, 1.0f, 80.0f, " px", c, p);
        // Stored as a fraction, shown as a percentage: 0.5 reads 50%.
        float darkness = o.shadow_opacity * 100.0f;
        if (frame_slider("frame_darkness", tr("Darkness"), darkness, 0.0f, 100.0f, "%", c, p)) {
            o.shadow_opacity = darkness / 100.0f;
        }
    }

    // The choice does not fit beside its label in the column: it goes below.
    text_line(RichText{tr("Background"), FontFamily::Proportional, 12.0f, p.text_secondary}, 64.0f);
    const std::array<std::string_view, 2> fills = {tr("Transparent"), tr("Color")};
    const Choice fill = segmented_control("frame_background", fills, o.background ? 1 : 0, false, p);
    // The optional itself records the choice, empty meaning transparent. A change to Color starts
    // from the default colour, as the earlier one went with the optional.
    if (fill.first) o.background = fill.second == 1 ? std::optional(kDefaultBackground) : std::nullopt;
    if (o.background) {
        ImGui::SameLine();
        color_button("frame_background_color", *o.background, true, 24.0f, p, ctx, app.dialogs.color_picker);
    }

    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

}  // namespace

// Scales only what is measured in pixels; colours and shadow opacity are copied. At a scale of
// 0.25, a padding of 64 becomes 16 and a border of 1 becomes 0.5 rather than 0.25, while a border
// of 0 stays 0 and so stays off.
core::FrameOpts preview_frame_opts(const core::FrameOpts& opts, float scale) {
    core::FrameOpts o = opts;
    o.padding = core::saturate_cast<std::uint32_t>(std::round(scale * static_cast<float>(opts.padding)));
    o.radius = opts.radius * scale;
    o.shadow = opts.shadow * scale;
    o.border = opts.border > 0.0f ? std::max(opts.border * scale, 0.5f) : opts.border;
    return o;
}

// Both operands are widened before the sum: a width of 4294967295 with a padding of 1 gives
// 4294967297, where 32-bit arithmetic would give 1.
std::pair<std::uint64_t, std::uint64_t> framed_size(std::uint32_t width, std::uint32_t height, std::uint32_t padding) {
    return {std::uint64_t{width} + 2 * std::uint64_t{padding}, std::uint64_t{height} + 2 * std::uint64_t{padding}};
}

// Only forgets the handles. The host frees the textures itself at the end of show_dialogs, when it
// finds that a preview it recorded is no longer held by the dialog. preview_opts stays as it is,
// so a release alone does not cause a remake.
void release_frame_preview(FrameDialog& d) {
    d.preview_textures.clear();
    d.preview_width = d.preview_height = 0;
}

void refresh_frame_preview(FrameDialog& d, FrameContext& ctx) {
    // Also when the last attempt at these options failed: no retry each frame.
    if (d.preview_opts == d.opts) return;
    release_frame_preview(d);
    // Recorded before anything below can return or throw, which is what makes the test above cover
    // failed attempts too.
    d.preview_opts = d.opts;
    if (!d.preview) return;
    try {
        core::Document scratch;
        scratch.width = d.preview->width;
        scratch.height = d.preview->height;
        core::insert_layer(scratch, *d.preview, "Image", 0, 0, core::LayerKind::raster());
        // The same call that Apply makes on the real document, here on a one-layer scratch
        // document with scaled options, so preview and result follow the same rules.
        core::frame_as_layers(scratch, preview_frame_opts(d.opts, d.preview_scale));
        // The rectangle is read after the framing, so it takes in whatever the padding added to
        // the scratch document's size.
        core::RgbaImage framed =
            core::composite_document(scratch, core::PixelRect{0, 0, scratch.width, scratch.height});
        // draw_preview paints this texture in premultiplied mode, so the pixels have to be
        // converted before the upload.
        premultiply(framed);
        d.preview_textures.push_back(ctx.create_texture(framed, false));
        d.preview_width = framed.width;
        d.preview_height = framed.height;
    } catch (const core::ImageAllocError&) {
        // Options far beyond the sliders' range (from the settings file):
        // no preview until they change.
    } catch (const std::bad_alloc&) {
    }
}

// Draws everything first and only notes the clicks; they are carried out after end_dialog_window,
// so no return can leave the window or its style stack open. Returning false makes the host drop
// the dialog's state, while true puts it back for the next frame.
bool visit_frame_dialog(App& app, FrameContext& ctx, FrameDialog& d, const Palette& p, const DialogKeys& keys) {
    refresh_frame_preview(d, ctx);
    const core::Document& doc = app.session.document;
    // For an 800 × 600 document and a padding of 64 the subtitle reads 928 × 728.
    const auto [out_w, out_h] = framed_size(doc.width, doc.height, d.opts.padding);
    DialogWindow window{"frame", 480.0f, std::string(tr("Screenshot frame")),
                        tr_fmt("Output {} × {} px · flattens the layers", out_w, out_h), IconId::Frame};
    bool defaults = false, apply = false, cancel = false;
    begin_dialog_window(app, ctx, window, p);
    // The wide gap applies only between the preview and the controls, and is popped before the
    // controls are laid out.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16.0f, ImGui::GetStyle().ItemSpacing.y));
    draw_preview(app, d, p);
    ImGui::SameLine();
    ImGui::PopStyleVar();
    frame_controls(app, ctx, d.opts, p);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    defaults = pill_button("frame_defaults", tr("Defaults"), {}, true, false, p).clicked;
    ImGui::SameLine();
    // Places its pills from the right edge leftwards, so Apply, asked for first, ends up
    // rightmost.
    RightButtons buttons(p);
    apply = buttons.pill("frame_apply", tr("Apply"), {}, true, true);
    cancel = buttons.pill("frame_cancel", tr("Cancel"), {}, true, false);
    end_dialog_window();

    // Tested before Apply. The dialog's changes live in d.opts alone, so leaving here needs no
    // undo and the saved settings keep their values.
    if (keys.escape || cancel) {
        release_frame_preview(d);
        return false;
    }
    // Resets the dialog's options only; the settings change when Apply is pressed.
    if (defaults) d.opts = core::FrameOpts{};
    if (apply) {
        const core::FrameOpts opts = d.opts;
        // dialog_document_edit also returns false for a document without layers, which would look
        // like a refusal here. Testing first lets an empty document skip the edit, and the options
        // are still saved.
        if (!app.session.document.layers.empty()) {
            // A frame too large to allocate is refused; the dialog stays.
            if (!dialog_document_edit(app, [&](core::Document& target) { core::frame_as_layers(target, opts); })) {
                return true;
            }
            set_status(app.status, tr("Framed"));
        }
        // Reached after a successful edit or with nothing to frame, so options that were refused
        // are not remembered.
        app.settings.frame = opts;
        save_settings(app.settings);
        release_frame_preview(d);
        return false;
    }
    // The preview follows on the next frame.
    if (d.preview_opts != d.opts) ctx.request_repaint();
    return true;
}

}  // namespace kestro
