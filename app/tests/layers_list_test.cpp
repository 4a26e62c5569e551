/*
 * Checks the layers panel at two levels: the functions that turn a document into rows, drop
 * targets, detail text and tooltips, and toolkit frames whose uploads and vertices are read back
 * after drawing. The drag tests derive rows from a small document, hand them to drop_at with a
 * drag and compare the event that comes out; other tests feed such events to apply_row_event and
 * look at the document, undo history and status. Slots count visible rows from the top while layer
 * indices count from the bottom, so the expected numbers run in opposite directions.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

#include "app/app.hpp"
#include "app/panels/layer_properties.hpp"
#include "app/panels/layers_list.hpp"
#include "app/tests/dialog_frames.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {
namespace {

// Bottom to top: bg, a (G), b (G), c (H), d (H), top. Rows, top first:
// top, H, d, c, G, b, a, bg.
struct Fixture {
    core::Document doc;
    std::uint64_t g = 0;
    std::uint64_t h = 0;

    Fixture() {
        doc.width = 8;
        doc.height = 8;
        // G goes in before H, so G is groups[0] and H is groups[1]; the group-moving test relies
        // on these positions.
        g = add_group("G");
        h = add_group("H");
        add("bg", std::nullopt);
        add("a", g);
        add("b", g);
        add("c", h);
        add("d", h);
        add("top", std::nullopt);
        // Index 5 is "top", the last layer added and so the first row.
        doc.active = 5;
    }
    std::uint64_t add_group(std::string name) {
        core::Group group;
        group.id = doc.take_id();
        group.name = std::move(name);
        doc.groups.push_back(group);
        return group.id;
    }
    void add(std::string name, std::optional<std::uint64_t> group) {
        core::Layer layer;
        layer.id = doc.take_id();
        layer.name = std::move(name);
        layer.group = group;
        // The 4 by 3 size is what the detail line test expects to read back.
        layer.image = core::share(core::RgbaImage::create(4, 3));
        doc.layers.push_back(std::move(layer));
    }
};

std::vector<std::string> row_names(const core::Document& doc) {
    std::vector<std::string> out;
    for (const LayerRow& r : layer_row_list(doc)) {
        // A row with a group id is that group's header and is shown in brackets; otherwise its
        // index picks the layer. The id is looked up without a null check, so a row may only name
        // a group the document holds.
        out.push_back(r.group ? "[" + doc.find_group(*r.group)->name + "]" : doc.layers[r.index].name);
    }
    return out;
}

TEST(LayerRows, GroupsSitAboveTheirMembersAndFold) {
    Fixture f;
    EXPECT_EQ(row_names(f.doc), (std::vector<std::string>{"top", "[H]", "d", "c", "[G]", "b", "a", "bg"}));
    // Folding H removes d and c from the list but keeps its header, so eight rows become six.
    f.doc.find_group(f.h)->collapsed = true;
    EXPECT_EQ(row_names(f.doc), (std::vector<std::string>{"top", "[H]", "[G]", "b", "a", "bg"}));
    EXPECT_TRUE(layer_row_list(core::Document{}).empty());
}

TEST(LayerRows, DropSlotCountsMidpointsAbovePointer) {
    // Rows from y 100, 41 apart: midpoints at 120, 161, 202.
    const struct {
        float y;
        std::size_t slot;
    } cases[] = {{50.0f, 0}, {120.0f, 0}, {120.5f, 1}, {161.0f, 1}, {161.5f, 2}, {203.0f, 3}, {900.0f, 3}};
    for (const auto& c : cases) EXPECT_EQ(drop_slot(100.0f, kLayerRowPitch, 3, c.y), c.slot) << c.y;
}

// The speed grows linearly with the depth in the zone up to 800, negative upwards. At y 112 the
// pointer is 12 of 24 points deep, so the speed is -400; at 388 it is as deep in the bottom zone
// and gives 400.
TEST(LayerRows, DragScrollsNearTheEdgesOfTheView) {
    // A view from y 100 to 400; the zones are 24 points deep.
    const struct {
        float y;
        float speed;
    } cases[] = {
        {250.0f, 0.0f},     // the middle
        {124.0f, 0.0f},     // just outside the top zone
        {112.0f, -400.0f},  // half way into it
        {100.0f, -800.0f},  // on the edge
        {40.0f, -800.0f},   // above the list: no faster
        {388.0f, 400.0f},
        {700.0f, 800.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(drag_scroll_speed(100.0f, 400.0f, c.y), c.speed) << c.y;
    // A view shorter than both zones goes towards the nearer edge.
    EXPECT_LT(drag_scroll_speed(100.0f, 130.0f, 110.0f), 0.0f);
    EXPECT_GT(drag_scroll_speed(100.0f, 130.0f, 125.0f), 0.0f);
}

// One drag of a layer with the drop expected from it. The layers are named by index from the
// bottom, the slot by visible rows from the top.
struct LayerDropCase {
    const char* what;
    std::size_t from;
    std::size_t slot;
    // True when the pointer is right of the indent. It settles the gap below a group's last
    // member, which could belong to the group or lie outside it.
    bool past_indent;
    bool collapse_h;
    // The index the layer has after the move, counted with the layer already taken out: bg dropped
    // at the very top of six layers goes to 5, not 6.
    std::optional<std::size_t> to;  // none: no drop
    int join = 0;                   // 0 none, 1 G, 2 H
};

// A drop can change membership without changing the index: "top" under H's open header stays at 5
// but joins H, and "a" below the last member near the edge stays at 1 but leaves G. Only when both
// index and group stay the same is there no drop.
TEST(LayerRows, LayerDropTargets) {
    const LayerDropCase cases[] = {
        {"bg to the very top", 0, 0, false, false, 5, 0},
        {"under an open group's header joins it", 5, 2, false, false, 5, 2},
        {"under a collapsed header stays outside", 5, 2, false, true, 3, 0},
        {"between members near the left edge stays in", 1, 6, false, false, std::nullopt, 0},
        {"b below a, indented, stays in the group", 2, 7, true, false, 1, 1},
        {"below the last member near the edge leaves", 1, 7, false, false, 1, 0},
        {"below the last member indented stays in", 1, 7, true, false, std::nullopt, 0},
        {"top onto its own place", 5, 1, false, false, std::nullopt, 0},
        {"top onto its own place, indented, no group above", 5, 1, true, false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The fold has to be set before the rows are listed, because slots count visible rows.
        // With H folded, slot 2 lies between the two headers, and the layer lands at 3, beneath
        // the hidden c and d.
        f.doc.find_group(f.h)->collapsed = c.collapse_h;
        const auto rows = layer_row_list(f.doc);
        RowsDrag drag;
        drag.layer = c.from;
        const auto drop = drop_at(f.doc, rows, drag, c.slot, c.past_indent);
        // This ends the test on a mismatch, so a drop found further down guarantees that the
        // expected index can be dereferenced.
        ASSERT_EQ(drop.has_value(), c.to.has_value()) << c.what;
        if (!drop) continue;
        // The event is a variant; a null pointer here means a layer drag produced some other kind
        // of event.
        const auto* move = std::get_if<row_event::MoveLayer>(&drop->event);
        ASSERT_NE(move, nullptr) << c.what;
        EXPECT_EQ(move->from, c.from) << c.what;
        EXPECT_EQ(move->to, *c.to) << c.what;
        const std::optional<std::uint64_t> join =
            c.join == 0 ? std::nullopt : std::optional<std::uint64_t>(c.join == 1 ? f.g : f.h);
        EXPECT_EQ(move->join, join) << c.what;
        EXPECT_EQ(drop->joins, join.has_value()) << c.what;
    }
}

// A group's target is a gap in the layer list with its own members still counted. Above everything
// is therefore 6 for six layers, where a single layer's drop gives 5. Gaps inside H, inside G
// itself or at G's own borders give no drop.
TEST(LayerRows, GroupDropTargets) {
    Fixture f;
    const auto rows = layer_row_list(f.doc);
    RowsDrag drag;
    drag.group = f.g;
    const struct {
        std::size_t slot;
        std::optional<std::size_t> to;
    } cases[] = {
        {0, 6},             // above everything
        {1, 5},             // between top and H
        {3, std::nullopt},  // between d and c: inside H
        {4, std::nullopt},  // just above itself
        {5, std::nullopt},  // inside itself
        {7, std::nullopt},  // just below itself
        {8, 0},             // below bg
    };
    for (const auto& c : cases) {
        const auto drop = drop_at(f.doc, rows, drag, c.slot, false);
        ASSERT_EQ(drop.has_value(), c.to.has_value()) << c.slot;
        if (drop) {
            EXPECT_EQ(std::get<row_event::MoveGroup>(drop->event).to, *c.to) << c.slot;
        }
    }
    // A drag that names nothing drops nothing.
    EXPECT_FALSE(drop_at(f.doc, rows, RowsDrag{}, 0, false));
    // Slot 0 is a valid target for G, so the refusal comes from the unknown id alone.
    drag.group = 999;
    EXPECT_FALSE(drop_at(f.doc, rows, drag, 0, false));
}

TEST(LayerRows, MovingGroupsKeepsTheBlockTogether) {
    {
        App app;
        app.session.document = Fixture().doc;
        // The id is read from the app's document because the temporary fixture is gone by now.
        const std::uint64_t g = app.session.document.groups[0].id;
        apply_row_event(app, row_event::MoveGroup{g, 6});
        std::vector<std::string> got;
        for (const auto& l : app.session.document.layers) got.push_back(l.name);
        EXPECT_EQ(got, (std::vector<std::string>{"bg", "c", "d", "top", "a", "b"}));
        // The active index was 5 before as well, but then it meant "top"; now it is b, the topmost
        // layer of the moved group.
        EXPECT_EQ(app.session.document.active, 5u);
        EXPECT_EQ(app.session.document.selected_group, g);
        EXPECT_TRUE(app.session.history.can_undo());
    }
    {
        App app;
        app.session.document = Fixture().doc;
        const std::uint64_t h = app.session.document.groups[1].id;
        apply_row_event(app, row_event::MoveGroup{h, 0});
        std::vector<std::string> got;
        for (const auto& l : app.session.document.layers) got.push_back(l.name);
        EXPECT_EQ(got, (std::vector<std::string>{"c", "d", "bg", "a", "b", "top"}));
        // Gap 0 puts c and d at the bottom in their old order, and the active layer follows to d,
        // H's topmost, at index 1.
        EXPECT_EQ(app.session.document.active, 1u);
    }
}

TEST(LayerRows, RenameTrimsAndSkipsNoChange) {
    App app;
    Fixture f;
    app.session.document = f.doc;
    const std::uint64_t top_id = app.session.document.layers[5].id;
    // Blank names trim to nothing and " top " trims to the name already held, so none of them may
    // leave an undo step. This runs before the real rename, while the history is still empty.
    for (const char* unchanged : {"   ", "", " top "}) {
        apply_row_event(app, row_event::Rename{top_id, unchanged});
        EXPECT_EQ(app.session.document.layers[5].name, "top");
        EXPECT_FALSE(app.session.history.can_undo()) << unchanged;
    }
    // Only the ends are trimmed: the inner space and the four-byte character must survive.
    apply_row_event(app, row_event::Rename{top_id, "  Sky \xF0\x9F\x98\x80 "});
    EXPECT_EQ(app.session.document.layers[5].name, "Sky \xF0\x9F\x98\x80");
    EXPECT_TRUE(app.session.history.can_undo());

    // The same event renames layers and groups. Both draw their ids from take_id, so the id alone
    // tells which one is meant.
    apply_row_event(app, row_event::Rename{f.g, "\tFolder\n"});
    EXPECT_EQ(app.session.document.find_group(f.g)->name, "Folder");
    EXPECT_EQ(app.status.text, "Group renamed");
}

TEST(LayerRows, FoldingMarksModifiedWithoutUndo) {
    App app;
    Fixture f;
    app.session.document = f.doc;
    app.session.document.active = 1;  // "a", in G
    apply_row_event(app, row_event::ToggleCollapsed{f.g});
    EXPECT_TRUE(app.session.document.find_group(f.g)->collapsed);
    EXPECT_EQ(app.session.document.selected_group, f.g);
    EXPECT_EQ(app.session.document.active, 2u);  // the group's topmost layer
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_TRUE(app.session.history.modified());

    // Visibility is an undo step; selecting a layer clears the group.
    apply_row_event(app, row_event::ToggleLayerVisible{0});
    EXPECT_FALSE(app.session.document.layers[0].visible);
    EXPECT_TRUE(app.session.history.can_undo());
    // The event takes an index, not an id; 4 is d in H.
    apply_row_event(app, row_event::SelectLayer{4});
    EXPECT_EQ(app.session.document.active, 4u);
    EXPECT_FALSE(app.session.document.selected_group);
}

TEST(LayerRows, DetailLine) {
    Fixture f;
    auto& top = f.doc.layers[5];
    // Without a group id the row stands for the layer at the index, here "top".
    const LayerRow top_row{std::nullopt, 5};
    EXPECT_EQ(row_detail(f.doc, top_row, false), "Image · 4 × 3");
    EXPECT_EQ(row_detail(f.doc, top_row, true), "Hidden");
    // The kind is a plain shape in both cases below; the name "Step 2" is what makes it read as a
    // badge.
    top.name = "Step 2";
    top.kind = core::LayerKind::shape();
    EXPECT_EQ(row_detail(f.doc, top_row, false), "Badge · 4 × 3");
    top.name = "Box";
    top.opacity = 0.556f;
    top.blend = core::BlendMode::Multiply;
    // Opacity and blend mode take the place of the size here, with 0.556 rounded to 56%.
    EXPECT_EQ(row_detail(f.doc, top_row, false), "Shape · 56% · Multiply");
    core::TextProps props;
    props.size = 23.5f;
    top.kind = core::LayerKind::text(props);
    top.blend = core::BlendMode::Normal;
    // The size 23.5 is rounded to 24. The opacity is still 0.556, but the text layer's line shows
    // no percentage.
    EXPECT_EQ(row_detail(f.doc, top_row, false), "Text · 24 px");
    EXPECT_EQ(row_detail(f.doc, LayerRow{f.g, 2}, false), "2 layers");
    // Taking a out leaves b as G's one member, which calls for the singular.
    f.doc.layers[1].group.reset();
    EXPECT_EQ(row_detail(f.doc, LayerRow{f.g, 2}, false), "1 layer");
}

using LayerThumbnails = testing_support::DialogFrames;

// The list draws thumbnails with the premultiplied blend: straight pixels
// there would add their full colour where the layer is see-through.
// A disabled action button says why it is off. Delete with a layer or a
// group selected is off only when nothing would be left, which is what it
// says then, not to select a layer.
TEST(LayerActionTooltip, GivesTheReasonTheButtonIsOff) {
    const Action del{Tag::LayerDelete, 0};
    const Action merge{Tag::LayerMerge, 0};
    App app;
    core::Document& doc = app.session.document;
    doc.width = doc.height = 8;
    core::insert_layer(doc, core::RgbaImage::create(8, 8), "bg", 0, 0, core::LayerKind::raster());
    doc.active = 0;
    EXPECT_EQ(layer_action_tooltip(app, del), "Delete layer \xE2\x80\x94 The only layer cannot be deleted");
    EXPECT_EQ(layer_action_tooltip(app, merge), "Merge down \xE2\x80\x94 Nothing below to merge");
    doc.active.reset();
    EXPECT_EQ(layer_action_tooltip(app, del), "Delete layer \xE2\x80\x94 Select a layer first");

    core::insert_layer(doc, core::RgbaImage::create(8, 8), "top", 0, 0, core::LayerKind::raster());
    doc.active = 1;
    // With a second layer present, deleting one leaves something behind, so the tooltip is the
    // bare name without a reason.
    EXPECT_EQ(layer_action_tooltip(app, del), "Delete layer");
    core::Group group;
    group.id = doc.take_id();
    group.name = "G";
    doc.groups.push_back(group);
    // Both layers go into the group, so deleting the selected group would empty the document.
    for (core::Layer& layer : doc.layers) layer.group = group.id;
    doc.selected_group = group.id;
    EXPECT_EQ(layer_action_tooltip(app, del), "Delete layer \xE2\x80\x94 The group holds every layer");
    set_current_lang(Lang::De);
    EXPECT_EQ(layer_action_tooltip(app, del), "Ebene l\xC3\xB6schen \xE2\x80\x94 Die Gruppe enth\xC3\xA4lt alle Ebenen");
    // The language is shared state, so it is put back for the tests that follow. The checks above
    // do not leave the test when they fail, so this line is still reached.
    set_current_lang(Lang::En);
}

TEST_F(LayerThumbnails, AreUploadedPremultiplied) {
    core::Document& doc = app.session.document;
    doc.width = 320;
    doc.height = 200;
    // The two sizes cover both paths: 4 by 3 is uploaded as it is, while 320 by 200 is reduced to
    // 160 by 100.
    for (const auto& [w, h] : {std::pair{4u, 3u}, std::pair{320u, 200u}}) {
        core::Layer layer;
        layer.id = doc.take_id();
        layer.name = "half";
        // Premultiplying at alpha 128 scales each colour by 128/255: 200 becomes 100, 100 becomes
        // 50 and 50 becomes 25.
        layer.image = core::share(core::RgbaImage::filled(w, h, {200, 100, 50, 128}));
        doc.layers.push_back(std::move(layer));
    }
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ImGui::Begin("panel");
        layers_list(app, ctx, current_palette(app), 400.0f);
        ImGui::End();
        ImGui::EndFrame();
    }
    int seen = 0;
    for (const core::RgbaImage& up : ctx.uploads) {
        const bool small = up.width == 4 && up.height == 3;
        const bool reduced = up.width == 160 && up.height == 100;
        // Thumbnails are told apart from other uploads by size alone.
        if (!small && !reduced) continue;
        ++seen;
        for (std::uint32_t y = 0; y < up.height; ++y) {
            for (std::uint32_t x = 0; x < up.width; ++x) {
                const std::uint8_t* px = up.pixel(x, y);
                // The fill is uniform, so reducing it must not change the values either. The extra
                // brackets keep the commas inside the braces from splitting the macro's arguments.
                ASSERT_EQ((core::Rgba8{px[0], px[1], px[2], px[3]}), (core::Rgba8{100, 50, 25, 128}))
                    << up.width << "x" << up.height << " at " << x << "," << y;
            }
        }
    }
    // Exactly one upload per layer after three frames: a missing or repeated one fails.
    EXPECT_EQ(seen, 2);
}

using LayersListLayout = testing_support::DialogFrames;

// The box of the vertices inside `within` the frame painted in exactly
// `colour` (fills' inner vertices; their anti-aliased fringe is
// transparent).
std::optional<ImRect> painted_box(ImU32 colour, ImRect within = ImRect(-1e9f, -1e9f, 1e9f, 1e9f)) {
    std::optional<ImRect> box;
    // The draw data exists only after Render and until the next NewFrame, so a frame must have
    // been rendered first.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.col != colour || !within.Contains(v.pos)) continue;
            // The box starts at the first matching vertex; starting from an empty rectangle would
            // stretch it to the origin. Without a match the result stays empty.
            if (!box) box = ImRect(v.pos, v.pos);
            box->Add(v.pos);
        }
    }
    return box;
}

class ListPanel {
public:
    // The list as the inspector draws it, in a panel 300 wide at x 1000.
    void frame(App& app, testing_support::NullFrame& ctx, float height) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(kLeft, 100.0f));
        ImGui::SetNextWindowSize(ImVec2(kWidth, height + 40.0f));
        // Without padding the list starts exactly at the panel's left edge, which the inset checks
        // measure from. Begin reads the value, so it can be popped right after.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        layers_list(app, ctx, current_palette(app), height);
        ImGui::End();
        // Render also ends the frame and builds the draw data that painted_box reads.
        ImGui::Render();
    }
    static constexpr float kLeft = 1000.0f;
    static constexpr float kWidth = 300.0f;
};

TEST_F(LayersListLayout, RowsInsetSixOnBothSidesAndTheRenameEditorClearsTheSecondLine) {
    Fixture f;
    app.session.document = f.doc;  // "top" is active: the first row is selected
    ListPanel panel;
    panel.frame(app, ctx, 400.0f);
    const Palette& p = current_palette(app);
    const auto row = painted_box(to_imgui(p.accent));
    ASSERT_TRUE(row);
    // Inner vertices of the anti-aliased fill lie half a point inside.
    EXPECT_NEAR(row->Min.x, ListPanel::kLeft + 6.0f, 0.6f);
    EXPECT_NEAR(row->Max.x, ListPanel::kLeft + ListPanel::kWidth - 6.0f, 0.6f);
    // The third row, "d" of group H, which is not selected: nothing else of
    // it is in the editor's colour right of its thumbnail (which ends 16 +
    // 54 points in, the row indented for the group).
    const float row_top = row->Min.y - 0.5f + 2.0f * kLayerRowPitch;

    app.dialogs.rename = RenameState{"d", app.session.document.layers[4].id, true};
    for (int i = 0; i < 2; ++i) panel.frame(app, ctx, 400.0f);
    // If the editor had closed during the two frames, the search below would have nothing to find.
    ASSERT_TRUE(app.dialogs.rename);
    // Starting 78 points in leaves out the thumbnail, which ends at 70, and stopping 30 short
    // leaves out the row's right end.
    const ImRect text_area(row->Min.x + 78.0f, row_top, row->Max.x - 30.0f, row_top + kLayerRowHeight);
    const auto editor = painted_box(to_imgui(p.field_bg), text_area);
    ASSERT_TRUE(editor);
    EXPECT_NEAR(editor->Min.y, row_top + 4.0f, 0.6f);
    // The editor takes 20 points, from 4 to 24 below the row's top, so the second line beneath
    // stays visible.
    EXPECT_NEAR(editor->Max.y, row_top + 24.0f, 0.6f);
}

TEST_F(LayersListLayout, DrawsOnlyTheRowsInView) {
    core::Document& doc = app.session.document;
    doc.width = doc.height = 8;
    for (int i = 0; i < 10000; ++i) {
        core::insert_layer(doc, core::RgbaImage::create(4, 3), "Layer", 0, 0, core::LayerKind::raster());
    }
    ListPanel panel;
    for (int i = 0; i < 3; ++i) panel.frame(app, ctx, 400.0f);
    // One thumbnail per drawn row (every layer has an image of its own).
    EXPECT_GE(ctx.uploads.size(), 9u);
    EXPECT_LE(ctx.uploads.size(), 12u);
}

}  // namespace
}  // namespace kestro
