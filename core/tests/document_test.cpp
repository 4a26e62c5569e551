/*
 * Checks the layer and group operations of a Document: lookup, insertion, removal, duplication,
 * cloning, moving, normalising and bounds. Documents are plain data, so a test sets `layers`,
 * `groups`, `active` and `selected_group` directly, runs the free function under test and compares
 * the resulting state. The layer vector runs bottom to top, so a higher index means further up.
 * `active` is an index into that vector while groups are referred to by id, which is why
 * reordering tests check both the name order and which layer the index now lands on.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/document.hpp"

using namespace kestro::core;

namespace {

// A document whose layers are given bottom to top as names; `groups[i]` is the
// group id of layer i (0 = ungrouped). Layer ids are 1.., group ids 100...
Document make_doc(const std::vector<std::string>& names, const std::vector<std::uint64_t>& groups = {}) {
    // `active` and `selected_group` are not set here, so a test that depends on either must assign
    // it after the call. Layer ids come from `take_id()`, so the next id handed out is
    // `names.size() + 1`.
    Document doc;
    doc.width = 100;
    doc.height = 100;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Layer l;
        l.id = doc.take_id();
        l.name = names[i];
        l.image = share(RgbaImage::create(1, 1));
        // A `groups` list shorter than `names` leaves the remaining layers ungrouped: four names
        // with `{100, 100}` give two grouped layers followed by two loose ones.
        const std::uint64_t g = i < groups.size() ? groups[i] : 0;
        if (g != 0) {
            l.group = g;
            // The lookup keeps one Group per id, so `doc.groups` ends up in order of first
            // appearance from the bottom.
            if (!doc.find_group(g)) doc.groups.push_back(Group{g, "G" + std::to_string(g)});
        }
        doc.layers.push_back(std::move(l));
    }
    return doc;
}

std::vector<std::string> names(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& l : doc.layers) out.push_back(l.name);
    return out;
}

std::vector<std::uint64_t> group_ids(const Document& doc) {
    std::vector<std::uint64_t> out;
    for (const auto& g : doc.groups) out.push_back(g.id);
    return out;
}

std::string active_name(const Document& doc) {
    const Layer* l = doc.active_layer();
    return l ? l->name : "<none>";
}

using Names = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

}  // namespace

TEST(DocumentNames, RoundTripEveryVariantAndRejectUnknown) {
    // The cast relies on the blend modes being numbered from 0 to `kBlendModeCount - 1` without
    // gaps.
    for (int i = 0; i < kBlendModeCount; ++i) {
        const auto m = static_cast<BlendMode>(i);
        EXPECT_EQ(blend_mode_from_name(blend_mode_name(m)), m);
    }
    EXPECT_EQ(blend_mode_name(BlendMode::ColorDodge), "ColorDodge");
    EXPECT_EQ(blend_mode_name(BlendMode::Add), "Add");
    EXPECT_EQ(blend_mode_from_name("SoftLight"), BlendMode::SoftLight);
    // Lookup is case-sensitive: the same letters in lower case match no mode.
    EXPECT_EQ(blend_mode_from_name("colordodge"), std::nullopt);
    EXPECT_EQ(blend_mode_from_name(""), std::nullopt);

    EXPECT_EQ(text_align_name(TextAlign::Center), "Center");
    EXPECT_EQ(text_align_from_name("Right"), TextAlign::Right);
    EXPECT_EQ(text_align_from_name("Middle"), std::nullopt);
    EXPECT_EQ(shape_kind_name(ShapeKind::Arrow), "Arrow");
    EXPECT_EQ(shape_kind_from_name("Ellipse"), ShapeKind::Ellipse);
    EXPECT_EQ(shape_kind_from_name("Circle"), std::nullopt);
}

TEST(DocumentLookup, FindGroupAndActiveLayer) {
    Document doc = make_doc({"a", "b"}, {0, 100});
    EXPECT_EQ(doc.active_layer(), nullptr);
    doc.active = 1;
    ASSERT_NE(doc.active_layer(), nullptr);
    EXPECT_EQ(doc.active_layer()->name, "b");
    // With two layers the valid indices are 0 and 1, so 2 is the first value past the end and must
    // give null rather than read beyond the vector.
    doc.active = 2;  // out of range
    EXPECT_EQ(doc.active_layer(), nullptr);
    ASSERT_NE(doc.find_group(100), nullptr);
    EXPECT_EQ(doc.find_group(100)->name, "G100");
    EXPECT_EQ(doc.find_group(7), nullptr);
}

TEST(DocumentLookup, GroupIndexFindsWhatFindGroupFinds) {
    // Ids in creation order, out of order, and repeated (the first group of
    // an id is the one found).
    const std::vector<std::vector<std::uint64_t>> orders = {{}, {3}, {2, 5, 9}, {9, 2, 5, 7}, {4, 4, 1}, {6, 1, 6, 3}};
    for (const auto& ids : orders) {
        Document doc;
        for (std::size_t i = 0; i < ids.size(); ++i) doc.groups.push_back(Group{ids[i], "G" + std::to_string(i)});
        const GroupIndex index(doc);
        // The range covers every listed id, the gaps between them, and values on both sides of the
        // lists, as the largest listed id is 9. The results are compared as pointers, so for `{4,
        // 4, 1}` the index must return the very element `find_group` returns, not merely one with
        // an equal id.
        for (std::uint64_t id = 0; id <= 10; ++id) {
            EXPECT_EQ(index.find(id), doc.find_group(id)) << "id " << id << " of " << ids.size() << " groups";
        }
        // A default-constructed layer has no group, which must give null even when the document
        // does have groups.
        Layer layer;
        EXPECT_EQ(index.group_of(layer), nullptr);
        if (!ids.empty()) {
            layer.group = ids.back();
            EXPECT_EQ(index.group_of(layer), doc.find_group(ids.back()));
        }
    }
}

TEST(InsertLayer, PlacementGroupIdsAndDefaults) {
    Document doc;
    EXPECT_EQ(insert_layer(doc, RgbaImage::create(2, 3), "one", 5, -6, LayerKind::shape()), 1u);
    ASSERT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.active, 0u);
    // This reference points into the layer vector, so it must not be used after the next
    // insertion, which may reallocate the storage.
    const Layer& l = doc.layers[0];
    EXPECT_EQ(l.width(), 2u);
    EXPECT_EQ(l.height(), 3u);
    EXPECT_EQ(l.x, 5);
    EXPECT_EQ(l.y, -6);
    EXPECT_TRUE(l.kind.is_shape());
    EXPECT_EQ(l.revision, 0u);
    EXPECT_EQ(l.opacity, 1.0f);
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.blend, BlendMode::Normal);
    EXPECT_FALSE(l.group);

    EXPECT_EQ(insert_layer(doc, RgbaImage(), "two", 0, 0, LayerKind::raster()), 2u);
    EXPECT_EQ(insert_layer(doc, RgbaImage(), "three", 0, 0, LayerKind::raster()), 3u);
    // Index 2 holds "three", whose id is 3. The following insertion still returns 4, because ids
    // come from a counter that removal does not wind back; an id therefore never names two
    // different layers here.
    remove_layer(doc, 2);
    EXPECT_EQ(insert_layer(doc, RgbaImage(), "four", 0, 0, LayerKind::raster()), 4u);
    EXPECT_EQ(doc.next_id, 5u);
}

TEST(InsertLayer, JoinsTheActiveLayersGroupDirectlyAboveIt) {
    Document doc = make_doc({"a", "g1", "g2", "b"}, {0, 100, 100, 0});
    doc.active = 1;
    doc.selected_group = 100;
    // The active layer is g1 at index 1, so the new layer lands at index 2 and takes group 100,
    // which keeps the group's run unbroken. Insertion also makes the new layer active and clears
    // the group selection.
    insert_layer(doc, RgbaImage(), "new", 0, 0, LayerKind::raster());
    EXPECT_EQ(names(doc), (Names{"a", "g1", "new", "g2", "b"}));
    EXPECT_EQ(doc.active, 2u);
    EXPECT_EQ(doc.layers[2].group, 100u);
    EXPECT_FALSE(doc.selected_group);

    // Without an active layer there is no group to join: the stack has five layers by now, so the
    // new one goes on top at index 5.
    doc.active.reset();
    insert_layer(doc, RgbaImage(), "top", 0, 0, LayerKind::raster());
    EXPECT_EQ(doc.layers.back().name, "top");
    EXPECT_FALSE(doc.layers.back().group);
    EXPECT_EQ(doc.active, 5u);

    // An active index past the end places the layer on top, ungrouped.
    doc.active = 42;
    insert_layer(doc, RgbaImage(), "past", 0, 0, LayerKind::raster());
    EXPECT_EQ(doc.layers.back().name, "past");
    EXPECT_EQ(doc.active, 6u);
}

TEST(CloneDocument, SharesImagesAndDeepCopiesTheRest) {
    Document doc = make_doc({"a"}, {100});
    TextProps tp;
    tp.text = "hello";
    doc.layers[0].kind = LayerKind::text(tp);
    Document copy = clone_document(doc);
    EXPECT_EQ(copy.layers[0].image.get(), doc.layers[0].image.get());
    EXPECT_EQ(copy.layers[0].id, doc.layers[0].id);

    copy.layers[0].kind.text_props()->text = "changed";
    copy.layers[0].name = "renamed";
    copy.groups[0].name = "other";
    EXPECT_EQ(doc.layers[0].kind.text_props()->text, "hello");
    EXPECT_EQ(doc.layers[0].name, "a");
    EXPECT_EQ(doc.groups[0].name, "G100");

    // Replacing pixels in the clone leaves the original's handle alone.
    const auto before = doc.layers[0].image;
    set_layer_image(copy.layers[0], RgbaImage::filled(2, 2, {9, 9, 9, 9}));
    EXPECT_EQ(copy.layers[0].revision, 1u);
    EXPECT_EQ(doc.layers[0].image, before);
    EXPECT_EQ(doc.layers[0].revision, 0u);
    EXPECT_TRUE(copy.layers[0].kind.is_text());  // kind is not touched
}

TEST(RemoveLayer, ActiveIndexAndGroupCleanup) {
    struct Case {
        std::size_t count, index, expect_active;
    };
    // The active index after a removal is the smaller of the removed index and the new last index.
    // Removing 2 of 3 gives 1, the new top; removing 0 or 1 keeps that number, which now belongs
    // to the layer that was directly above.
    for (const Case c : {Case{3, 2, 1}, Case{3, 0, 0}, Case{3, 1, 1}}) {
        Document doc = make_doc(Names(c.count, "l"));
        doc.selected_group = 100;
        remove_layer(doc, c.index);
        EXPECT_EQ(doc.layers.size(), c.count - 1);
        EXPECT_EQ(doc.active, c.expect_active) << c.index;
        EXPECT_FALSE(doc.selected_group);
    }

    Document only = make_doc({"a"}, {100});
    remove_layer(only, 0);
    EXPECT_TRUE(only.layers.empty());
    EXPECT_FALSE(only.active);
    EXPECT_TRUE(only.groups.empty());

    Document same = make_doc({"a", "b"});
    // An index equal to the layer count is already out of range, and the call changes nothing.
    remove_layer(same, 2);
    EXPECT_EQ(same.layers.size(), 2u);
}

TEST(DuplicateLayer, NamesCopyAboveSourceSharingImage) {
    Document doc = make_doc({"Sky", "top"}, {100, 0});
    doc.layers[0].revision = 7;
    doc.layers[0].opacity = 0.5f;
    doc.selected_group = 100;
    // The copy gets a fresh id, 3 after the two existing layers, but carries over group, image
    // handle, revision and opacity. Unlike `insert_layer`, duplication leaves the group selection
    // in place.
    duplicate_layer(doc, 0);
    EXPECT_EQ(names(doc), (Names{"Sky", "Sky copy", "top"}));
    EXPECT_EQ(doc.active, 1u);
    const Layer& copy = doc.layers[1];
    EXPECT_EQ(copy.id, 3u);
    EXPECT_EQ(copy.group, 100u);
    EXPECT_EQ(copy.image.get(), doc.layers[0].image.get());
    EXPECT_EQ(copy.revision, 7u);
    EXPECT_EQ(copy.opacity, 0.5f);
    EXPECT_EQ(doc.selected_group, 100u);

    duplicate_layer(doc, 1);
    EXPECT_EQ(doc.layers[2].name, "Sky copy copy");
    duplicate_layer(doc, 9);
    EXPECT_EQ(doc.layers.size(), 4u);
}

TEST(NormalizeLayers, RestoresContiguityAndDropsDeadGroups) {
    Document doc = make_doc({"A1", "x", "A2"}, {100, 0, 100});
    doc.active = 1;  // x
    // Group 100 gathers where its topmost member A2 stood, so x slides down from index 1 to 0 and
    // the active index has to follow it.
    normalize_layers(doc);
    EXPECT_EQ(names(doc), (Names{"x", "A1", "A2"}));
    EXPECT_EQ(active_name(doc), "x");

    // Two interleaved groups are fixed in one pass; an earlier group's run
    // moves only as a whole.
    Document two = make_doc({"A1", "B1", "A2", "B2", "y"}, {100, 200, 100, 200, 0});
    normalize_layers(two);
    EXPECT_EQ(names(two), (Names{"A1", "A2", "B1", "B2", "y"}));

    Document stale = make_doc({"a", "b"}, {100, 0});
    stale.groups.push_back(Group{300, "empty"});
    stale.layers[1].group = 999;  // names no group
    stale.selected_group = 300;
    // One call clears the layer's reference to unknown group 999, drops group 300 because it has
    // no members, and then the selection, which pointed at the dropped group.
    normalize_layers(stale);
    EXPECT_FALSE(stale.layers[1].group);
    EXPECT_EQ(group_ids(stale), (Ids{100}));
    EXPECT_FALSE(stale.selected_group);

    Document kept = make_doc({"a"}, {100});
    kept.selected_group = 100;
    kept.active = 5;  // out of range: left as it is
    normalize_layers(kept);
    EXPECT_EQ(kept.selected_group, 100u);
    EXPECT_EQ(kept.active, 5u);
}

TEST(NormalizeLayers, EachRunGoesWhereItsTopmostMemberStood) {
    // The order in which groups are listed does not change the result.
    for (const Ids& order : {Ids{100, 200}, Ids{200, 100}}) {
        // The topmost members are B2 at index 2 and A2 at index 4, with x between them at 3.
        // Ordering by those positions gives the B run, x, then the A run, and A1 moves from index
        // 1 to 3.
        Document doc = make_doc({"B1", "A1", "B2", "x", "A2"}, {200, 100, 200, 0, 100});
        doc.groups = {Group{order[0], "first"}, Group{order[1], "second"}};
        doc.active = 1;  // A1
        normalize_layers(doc);
        EXPECT_EQ(names(doc), (Names{"B1", "B2", "x", "A1", "A2"}));
        EXPECT_EQ(active_name(doc), "A1");
        EXPECT_EQ(group_ids(doc), order);
    }
    // Many groups whose members lie half the stack apart, in one pass.
    constexpr std::uint64_t kGroups = 50000;
    Document big;
    for (std::uint64_t g = 0; g < kGroups; ++g) big.groups.push_back(Group{1000 + g, "G"});
    big.layers.resize(2 * kGroups);
    for (std::uint64_t i = 0; i < 2 * kGroups; ++i) {
        big.layers[i].id = i + 1;
        // Group g owns the layers at g and g + 50000, so the topmost members stand in group order.
        // After normalising, group g fills slots 2g and 2g + 1: group 0 has ids 1 and 50001 at
        // indices 0 and 1.
        big.layers[i].group = 1000 + i % kGroups;
    }
    normalize_layers(big);
    for (std::uint64_t g = 0; g < kGroups; ++g) {
        // ASSERT stops at the first mismatch, which avoids up to 100000 failure messages from one
        // wrong order.
        ASSERT_EQ(big.layers[2 * g].id, g + 1);
        ASSERT_EQ(big.layers[2 * g + 1].id, g + 1 + kGroups);
    }
    EXPECT_EQ(big.groups.size(), kGroups);
}

TEST(MoveLayerStep, SwapsWithinTheSameGroupKeepingActiveOnItsLayer) {
    struct Case {
        std::size_t index;
        bool up;
        std::size_t active;
        Names expect;
        std::string expect_active;
    };
    const Case cases[] = {
        {0, true, 0, {"b", "a", "c"}, "a"},
        {1, false, 1, {"b", "a", "c"}, "b"},
        // The active layer is the one being swapped with: it must stay active.
        {0, true, 1, {"b", "a", "c"}, "b"},
        {2, false, 1, {"a", "c", "b"}, "b"},
        // Unrelated active layer is untouched.
        {0, true, 2, {"b", "a", "c"}, "c"},
        // Off either end: nothing.
        {0, false, 0, {"a", "b", "c"}, "a"},
        {2, true, 0, {"a", "b", "c"}, "a"},
        {3, true, 0, {"a", "b", "c"}, "a"},
    };
    for (const Case& c : cases) {
        Document doc = make_doc({"a", "b", "c"});
        doc.active = c.active;
        move_layer_step(doc, c.index, c.up);
        // The streamed values print without separators, and `up` prints as 0 or 1: index 0, up,
        // active 2 reads "012".
        EXPECT_EQ(names(doc), c.expect) << c.index << c.up << c.active;
        EXPECT_EQ(active_name(doc), c.expect_active) << c.index << c.up << c.active;
    }
}

TEST(MoveLayerStep, CrossesGroupBordersOneStepAtATime) {
    // Ungrouped layer below a group joins it in place, then swaps inside.
    Document doc = make_doc({"x", "g1", "g2"}, {0, 100, 100});
    doc.active = 0;
    // Joining a group counts as a full step: the order stays the same and only the layer's group
    // changes, so a second call is needed to pass g1.
    move_layer_step(doc, 0, true);
    EXPECT_EQ(names(doc), (Names{"x", "g1", "g2"}));
    EXPECT_EQ(doc.layers[0].group, 100u);
    move_layer_step(doc, 0, true);
    EXPECT_EQ(names(doc), (Names{"g1", "x", "g2"}));
    EXPECT_EQ(active_name(doc), "x");

    // Only member leaving through the top removes the group.
    Document solo = make_doc({"g", "x"}, {100, 0});
    solo.selected_group = 100;
    move_layer_step(solo, 0, true);
    EXPECT_EQ(names(solo), (Names{"g", "x"}));
    EXPECT_FALSE(solo.layers[0].group);
    EXPECT_TRUE(solo.groups.empty());
    EXPECT_FALSE(solo.selected_group);

    // A grouped layer stepping towards another group leaves its own group
    // and does not join the other one.
    Document pair = make_doc({"a1", "a2", "b1"}, {100, 100, 200});
    pair.active = 1;
    move_layer_step(pair, 1, true);
    EXPECT_EQ(names(pair), (Names{"a1", "a2", "b1"}));
    EXPECT_FALSE(pair.layers[1].group);
    EXPECT_EQ(active_name(pair), "a2");

}

TEST(MoveLayerTo, MovesAcrossGroupsAndKeepsActive) {
    Document doc = make_doc({"a", "b", "g1", "g2"}, {0, 0, 100, 100});
    doc.active = 1;
    // The target is the index the layer has after the move, so 3 puts "a" on top of four layers.
    // The active index drops from 1 to 0 to stay on "b".
    move_layer_to(doc, 0, 3, 100);
    EXPECT_EQ(names(doc), (Names{"b", "g1", "g2", "a"}));
    EXPECT_EQ(doc.layers[3].group, 100u);
    EXPECT_EQ(active_name(doc), "b");

    // Same place, different group: only the group changes (then normalises).
    Document same = make_doc({"g1", "g2", "g3"}, {100, 100, 100});
    same.active = 2;
    // Ungrouping the middle layer splits the run into g1 and g3. Normalising then pulls g1 up to
    // g3, which leaves the loose g2 at the bottom.
    move_layer_to(same, 1, 1, std::nullopt);
    EXPECT_EQ(names(same), (Names{"g2", "g1", "g3"}));
    EXPECT_FALSE(same.layers[0].group);
    EXPECT_EQ(active_name(same), "g3");

    // Same place and same group, or out of range: nothing.
    Document still = make_doc({"g1", "g2"}, {100, 100});
    move_layer_to(still, 1, 1, 100);
    // With two layers the last valid target is 1, so 2 is rejected rather than taken to mean the
    // top.
    move_layer_to(still, 0, 2, std::nullopt);
    EXPECT_EQ(names(still), (Names{"g1", "g2"}));
    EXPECT_EQ(still.layers[0].group, 100u);

    // No active layer stays none; an unknown group id is cleared.
    Document none = make_doc({"a", "b"});
    move_layer_to(none, 0, 1, 555);
    EXPECT_EQ(names(none), (Names{"b", "a"}));
    EXPECT_FALSE(none.active);
    EXPECT_FALSE(none.layers[1].group);
}

TEST(MoveGroup, SwapsWithNeighbourLayerOrWholeGroup) {
    Document doc = make_doc({"a1", "a2", "b1", "b2", "x"}, {100, 100, 200, 200, 0});
    // The neighbour b1 belongs to a group, so the whole b run is passed in one step and stays
    // intact. The document had no active layer before; a successful move selects the group and
    // activates its topmost member.
    move_group(doc, 100, true);
    EXPECT_EQ(names(doc), (Names{"b1", "b2", "a1", "a2", "x"}));
    EXPECT_EQ(active_name(doc), "a2");
    EXPECT_EQ(doc.selected_group, 100u);

    move_group(doc, 100, true);
    EXPECT_EQ(names(doc), (Names{"b1", "b2", "x", "a1", "a2"}));
    EXPECT_EQ(doc.active, 4u);

    move_group(doc, 100, true);  // already at the top
    EXPECT_EQ(names(doc), (Names{"b1", "b2", "x", "a1", "a2"}));

    move_group(doc, 100, false);
    move_group(doc, 100, false);
    EXPECT_EQ(names(doc), (Names{"a1", "a2", "b1", "b2", "x"}));
    EXPECT_EQ(active_name(doc), "a2");

    // Both fields are set to values a successful move would overwrite, so a call that has nowhere
    // to go must be seen to leave them alone.
    doc.active = 4;
    doc.selected_group.reset();
    move_group(doc, 100, false);  // run starts at index 0
    EXPECT_EQ(doc.active, 4u);
    EXPECT_FALSE(doc.selected_group);
    move_group(doc, 999, true);
    EXPECT_EQ(names(doc), (Names{"a1", "a2", "b1", "b2", "x"}));
}

TEST(DeleteGroup, RemovesRunAndPicksLayerBelow) {
    Document doc = make_doc({"0", "1", "g2", "g3", "g4", "5"}, {0, 0, 100, 100, 100, 0});
    doc.selected_group = 100;
    // The run covers indices 2 to 4, and the layer just below it, index 1, becomes active.
    delete_group(doc, 100);
    EXPECT_EQ(names(doc), (Names{"0", "1", "5"}));
    EXPECT_EQ(doc.active, 1u);
    EXPECT_TRUE(doc.groups.empty());
    EXPECT_FALSE(doc.selected_group);

    Document low = make_doc({"g0", "g1", "2", "3"}, {100, 100});
    // The run starts at index 0 with nothing below it, so the active index falls to 0, the lowest
    // surviving layer.
    delete_group(low, 100);
    EXPECT_EQ(names(low), (Names{"2", "3"}));
    EXPECT_EQ(low.active, 0u);

    Document all = make_doc({"g0", "g1"}, {100, 100});
    all.active = 1;
    delete_group(all, 100);
    EXPECT_TRUE(all.layers.empty());
    EXPECT_FALSE(all.active);

    Document empty_group = make_doc({"a"});
    empty_group.groups.push_back(Group{300});
    empty_group.active = 0;
    delete_group(empty_group, 300);
    EXPECT_EQ(empty_group.layers.size(), 1u);
    EXPECT_EQ(group_ids(empty_group), (Ids{300}));  // untouched: not normalised
}

TEST(SelectGroup, ActivatesTopmostMember) {
    Document doc = make_doc({"a", "g1", "g2", "b"}, {0, 100, 100, 0});
    select_group(doc, 100);
    EXPECT_EQ(doc.active, 2u);
    EXPECT_EQ(doc.selected_group, 100u);

    doc.groups.push_back(Group{300});
    doc.active = 0;
    // Group 300 has no members, so there is no layer to activate and the earlier selection of
    // group 100 stays too.
    select_group(doc, 300);
    EXPECT_EQ(doc.active, 0u);
    EXPECT_EQ(doc.selected_group, 100u);
}

TEST(GroupBounds, UnionOfMemberRectangles) {
    Document doc = make_doc({"a", "b", "c"}, {100, 100, 200});
    doc.layers[0].image = share(RgbaImage::create(10, 10));
    doc.layers[1].image = share(RgbaImage::create(10, 10));
    doc.layers[1].x = 20;
    doc.layers[1].y = 5;
    // The range is half-open: `{0, 2}` means indices 0 and 1.
    EXPECT_EQ(group_layer_range(doc.layers, 100), (std::pair<std::size_t, std::size_t>{0, 2}));
    // The first layer spans 0 to 10 on both axes; the second spans 20 to 30 across and 5 to 15
    // down. The union is 30 by 15 and includes the empty gap between them.
    EXPECT_EQ(group_bounds(doc.layers, 100), (PixelRect{0, 0, 30, 15}));
    doc.layers[2].x = -4;
    doc.layers[2].y = 7;
    EXPECT_EQ(group_bounds(doc.layers, 200), (PixelRect{-4, 7, 1, 1}));
    EXPECT_EQ(group_bounds(doc.layers, 300), std::nullopt);
    EXPECT_EQ(group_layer_range(doc.layers, 300), std::nullopt);
}

TEST(GroupBounds, FarApartLayersSaturateInsteadOfWrapping) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    Document doc = make_doc({"a", "b"}, {100, 100});
    doc.layers[0].x = kMin;
    doc.layers[0].y = 0;
    doc.layers[1].image = share(RgbaImage::create(10, 3));
    doc.layers[1].x = kMax - 5;  // right edge beyond 2^31
    doc.layers[1].y = kMax;
    const auto r = group_bounds(doc.layers, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, kMin);
    EXPECT_EQ(r->y, 0);
    // The right edge is 2^31 + 4 and the left edge is -2^31, so the true width is 2^32 + 4. That
    // exceeds 32 bits and is held at the maximum; wrapping would give a width of 4.
    EXPECT_EQ(r->width, std::numeric_limits<std::uint32_t>::max());
    // The height, 2^31 + 2, still fits and must stay exact. The braced conversion compiles because
    // `kMax` is a constant expression whose value fits the unsigned type.
    EXPECT_EQ(r->height, std::uint32_t{kMax} + 3u);
}
