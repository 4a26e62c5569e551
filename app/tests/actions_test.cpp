/*
 * Follows a key press on its way to an action: combos are parsed and formatted, ids and number
 * pairs become Action values, and events are matched against the keymap's shortcuts. The matching
 * tests go through matched(), which rebuilds the shortcut list from the bindings. The dispatcher
 * tests run actions on a fresh App per test, with a NullFrame standing in for the window; within
 * one test the state builds up from step to step.
 */
#include <gtest/gtest.h>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keyboard.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/platform/keyboard_layout.hpp"
#include "app/tests/null_frame.hpp"

namespace kestro {
namespace {

KeyCombo combo(bool cmd, bool shift, bool alt, bool ctrl, std::string key) { return {cmd, shift, alt, ctrl, std::move(key)}; }

TEST(KeyCombos, FormatAndParse) {
    EXPECT_EQ(format_combo(combo(true, false, false, false, "OpenBracket")), "Ctrl+[");
    EXPECT_EQ(format_combo(combo(false, true, true, false, "Escape")), "Alt+Shift+Esc");
    EXPECT_EQ(format_combo(combo(false, false, false, false, "F2")), "F2");
    // Both the cmd and the ctrl flag print as "Ctrl"; with the two set it still appears once.
    EXPECT_EQ(format_combo(combo(true, false, false, true, "K")), "Ctrl+K");

    // Parsing keeps cmd and ctrl apart, ignores the case of modifiers and letters, and takes
    // "command" for "Cmd". A plus at the end names the Plus key, so "Ctrl++" and "Ctrl+" give the
    // same combo, while text that begins with a plus is refused.
    const struct {
        const char* text;
        std::optional<KeyCombo> want;
    } cases[] = {
        {"Cmd+Shift+S", combo(true, true, false, false, "S")},
        {"command+ALT+s", combo(true, false, true, false, "S")},
        {"Ctrl++", combo(false, false, false, true, "Plus")},
        {"Ctrl+", combo(false, false, false, true, "Plus")},
        {"Cmd+0", combo(true, false, false, false, "0")},
        {"Shift+M", combo(false, true, false, false, "M")},
        {"Hyper+S", std::nullopt},
        {"+S", std::nullopt},
        {"++", std::nullopt},
        {"Cmd+Nope", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_combo(c.text), c.want) << c.text;
}

TEST(ActionIds, Parse) {
    // The number after "recent_" must fit the 8-bit parameter, so 256 fails; a plus sign is
    // accepted, a minus is not. Language tags must match in full and in case: "pt-BR" passes, "pt"
    // and "zh-hans" do not.
    const struct {
        const char* text;
        std::optional<Action> want;
    } cases[] = {
        {"recent_3", Action{Tag::Recent, 3}},
        {"recent_+7", Action{Tag::Recent, 7}},
        {"recent_256", std::nullopt},
        {"recent_-1", std::nullopt},
        {"recent_", std::nullopt},
        {"recent_+", std::nullopt},
        {"lang_pt-BR", Action{Tag::Lang, static_cast<std::uint8_t>(Lang::Pt)}},
        {"lang_pt", std::nullopt},
        {"lang_zh-hans", std::nullopt},
        {"theme_light", Action{Tag::ThemeSet, static_cast<std::uint8_t>(ThemeMode::Light)}},
        {"theme_set", std::nullopt},
        {"tool_badge", tool_action(Tool::StepBadge)},
        {"layer_new", Action{Tag::LayerNew, 0}},
        {"language", std::nullopt},
        {"lang", std::nullopt},
        {"recent", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_action_id(c.text), c.want) << c.text;
    // Every bindable action's id names it again.
    for (const Action& a : bindable_actions()) EXPECT_EQ(parse_action_id(action_id(a)), a) << action_id(a);
}

TEST(ActionTable, ParametersFromOutsideAreChecked) {
    EXPECT_FALSE(make_action(52, 13));  // no 14th tool
    EXPECT_FALSE(make_action(67, 10));  // no 11th language
    EXPECT_FALSE(make_action(69, 3));   // no fourth theme mode
    EXPECT_FALSE(make_action(70, 0));
    EXPECT_EQ(make_action(52, 12), tool_action(Tool::Eyedropper));
    // Save takes no parameter, so the 9 is dropped to 0 instead of making the call fail.
    EXPECT_EQ(make_action(2, 9), (Action{Tag::Save, 0}));
}

TEST(DefaultKeymap, BindingsAndConflicts) {
    const Keymap keymap = default_keymap();
    EXPECT_EQ(keymap.version, 2u);
    // EveryDefaultBindingRunsItsOwnAction expects the same 55, so a new default binding changes
    // both tests.
    EXPECT_EQ(keymap.bindings.size(), 55u);
    EXPECT_EQ(keymap.bindings.at("export"), combo(true, true, true, false, "W"));
    EXPECT_FALSE(keymap.bindings.contains("quit"));

    std::map<std::string, bool> conflict;
    // at() throws on a missing key, so the lookups below also prove that these four actions have a
    // shortcut.
    for (const Shortcut& s : keymap_shortcuts(keymap.bindings)) conflict[std::string(action_id(s.action))] = s.text_conflict;
    EXPECT_TRUE(conflict.at("undo"));          // Ctrl+Z edits text
    EXPECT_TRUE(conflict.at("layer_delete"));  // plain Delete
    EXPECT_FALSE(conflict.at("save"));
    EXPECT_FALSE(conflict.at("zoom_fit"));
}

// Sets command and ctrl together, as a held Ctrl key counts as both; typing() adds the typed
// character.
KeyEvent press(Key key, bool cmd, bool shift, bool alt) {
    Modifiers m;
    m.command = m.ctrl = cmd;
    m.shift = shift;
    m.alt = alt;
    return KeyEvent{key, true, false, m};
}

std::string matched(const Bindings& bindings, const KeyEvent& k) {
    // The match is an index into this list, so the list must stay alive until the id is read.
    const std::vector<Shortcut> shortcuts = keymap_shortcuts(bindings);
    const auto hit = match_shortcut(shortcuts, k);
    return hit ? std::string(action_id(shortcuts[*hit].action)) : "none";
}

// Every default binding, pressed with exactly its modifiers, runs its own
// action and no other.
TEST(ShortcutMatching, EveryDefaultBindingRunsItsOwnAction) {
    const Bindings bindings = default_keymap().bindings;
    int checked = 0;
    for (const auto& [id, combo] : bindings) {
        const auto key = key_from_name(combo->key);
        ASSERT_TRUE(key) << id;
        EXPECT_EQ(matched(bindings, press(*key, combo->cmd || combo->ctrl, combo->shift, combo->alt)), id)
            << format_combo(*combo);
        ++checked;
    }
    // Without the count, an empty keymap would pass through the loop unnoticed.
    EXPECT_EQ(checked, 55);
}

TEST(ShortcutMatching, TheExactBindingWinsOverOneIgnoringShiftOrAlt) {
    Bindings bindings = default_keymap().bindings;
    // Ctrl+Shift+S fits both save, if Shift is ignored, and save_as exactly, so it must give
    // save_as. Ctrl+Q gives none because quit has no default binding. Ctrl+Shift+M gives none
    // because tool_mosaic is bound without the command key, and only extra Shift or Alt may be
    // ignored.
    const struct {
        KeyEvent k;
        const char* want;
    } cases[] = {
        {press(Key::S, true, true, false), "save_as"},
        {press(Key::W, true, true, true), "export"},
        {press(Key::I, true, false, true), "resize"},
        {press(Key::U, true, true, false), "desaturate"},
        {press(Key::G, true, true, false), "layer_ungroup"},
        {press(Key::CloseBracket, true, true, false), "layer_front"},
        {press(Key::CloseCurlyBracket, true, true, false), "layer_front"},  // "}" as the keyboard reports it
        {press(Key::OpenCurlyBracket, true, false, false), "layer_back"},
        // Nothing exact: the most specific binding the press holds extra Shift or Alt for.
        {press(Key::S, true, true, true), "save_as"},
        {press(Key::V, false, true, false), "tool_move"},
        {press(Key::M, false, true, true), "tool_mosaic"},
        {press(Key::C, true, true, true), "canvas_size"},
        // The command modifier always matches exactly.
        {press(Key::V, true, false, false), "paste"},
        {press(Key::Q, true, false, false), "none"},
        {press(Key::M, true, true, false), "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matched(bindings, c.k), c.want) << key_name(c.k.key);
    }
    // A user binding that differs from another only by Alt.
    set_binding(bindings, Action{Tag::Trim, 0}, combo(true, false, true, false, "S"));
    EXPECT_EQ(matched(bindings, press(Key::S, true, false, true)), "trim");
    EXPECT_EQ(matched(bindings, press(Key::S, true, false, false)), "save");
    // Trim would ignore the Shift and save_as the Alt, one modifier each, so neither is more
    // specific.
    EXPECT_EQ(matched(bindings, press(Key::S, true, true, true)), "save_as");  // ties go to keymap order
}

// A press as the window layer reports it on some layout: SDL's key (the
// key's first-level character) and what the layout types at the level held.
KeyEvent typing(Key key, bool shift, bool altgr, std::optional<Key> typed) {
    KeyEvent k = press(key, true, shift, altgr);
    k.typed = typed;
    // AltGr also shows up as alt, so this flag marks that the Alt was used to type the character.
    k.typed_with_altgr = altgr;
    return k;
}

TEST(ShortcutMatching, PunctuationMatchesByWhatTheLayoutTypes) {
    const Bindings bindings = default_keymap().bindings;
    // The typed character decides before the key does: German Shift+0 types "=", so it zooms in
    // although plain Ctrl+0 is zoom_fit. Where typed is empty the key counts: US Shift+0 falls
    // back to 0 with Shift ignored, and French Shift+6 to 6, which has no command binding.
    const struct {
        const char* keys;
        KeyEvent k;
        const char* want;
    } cases[] = {
        {"de Ctrl+Shift+0 (=)", typing(Key::Num0, true, false, Key::Equals), "zoom_in"},
        {"de Ctrl++", typing(Key::Plus, false, false, Key::Plus), "zoom_in"},
        {"de Ctrl+Shift+, (;)", typing(Key::Comma, true, false, Key::Semicolon), "toggle_snap"},
        {"de Ctrl+, ", typing(Key::Comma, false, false, Key::Comma), "shortcuts"},
        {"de Ctrl+Shift+# (')", typing(Key::Quote, true, false, Key::Quote), "toggle_grid"},
        {"de Ctrl+AltGr+8 ([)", typing(Key::Num8, false, true, Key::OpenBracket), "layer_down"},
        {"de Ctrl+AltGr+9 (])", typing(Key::Num9, false, true, Key::CloseBracket), "layer_up"},
        {"de Ctrl+AltGr+7 ({)", typing(Key::Num7, false, true, Key::OpenCurlyBracket), "layer_back"},
        {"de Ctrl+AltGr+0 (})", typing(Key::Num0, false, true, Key::CloseCurlyBracket), "layer_front"},
        {"de Ctrl+0", typing(Key::Num0, false, false, std::nullopt), "zoom_fit"},
        {"fr Ctrl+6 (-)", typing(Key::Num6, false, false, Key::Minus), "zoom_out"},
        {"fr Ctrl+Shift+; (.)", typing(Key::Semicolon, true, false, Key::Period), "toggle_snap"},
        {"fr Ctrl+Shift+6 (6)", typing(Key::Num6, true, false, std::nullopt), "none"},
        {"us Ctrl+Shift+= (+)", typing(Key::Equals, true, false, Key::Plus), "zoom_in"},
        {"us Ctrl+Shift+0 ())", typing(Key::Num0, true, false, std::nullopt), "zoom_fit"},
        {"keypad plus", typing(Key::Plus, false, false, Key::Plus), "zoom_in"},
    };
    for (const auto& c : cases) EXPECT_EQ(matched(bindings, c.k), c.want) << c.keys;
}

// Each key's characters at its levels: none, Shift, AltGr, Shift+AltGr.
const std::vector<LayoutKey> kUs = {
    {U'=', U'+'}, {U'-', U'_'}, {U'[', U'{'}, {U']', U'}'}, {U';', U':'}, {U'\'', U'"'}, {U',', U'<'}, {U'0', U')'},
};
const std::vector<LayoutKey> kDe = {
    {U'0', U'=', U'}'}, {U'7', U'/', U'{'}, {U'8', U'(', U'['}, {U'9', U')', U']'}, {U',', U';', U'·'},
    {U'#', U'\''}, {U'+', U'*', U'~'}, {U'-', U'_'}, {U'z', U'Z'},
};
// The digits sit on the Shift level here. In AltGr combos a key is named by its digit where it has
// one, so "[" reads AltGr+5, while the key of "]" has none and reads AltGr+).
const std::vector<LayoutKey> kFr = {
    {U'à', U'0', U'@'}, {U'(', U'5', U'['}, {U')', U'°', U']'}, {U'\'', U'4', U'{'}, {U'=', U'+', U'}'},
    {U';', U'.'}, {U',', U'?'}, {U'-', U'6', U'|'},
};

TEST(KeyCombos, ShownAsTheLayoutTypesThem) {
    // unknown holds no keys at all, and the US text is expected for it as the fallback.
    const KeyboardLayout us(kUs), de(kDe), fr(kFr), unknown;
    const Keymap keymap = default_keymap();
    // The shown combo is the press that types the bound character. Ctrl+' becomes Ctrl+Shift+# in
    // German because "'" is on Shift there. Ctrl+Shift+[ is looked up as "{", so German shows
    // Ctrl+AltGr+7 and the Shift disappears.
    const struct {
        const char* id;
        const char* us;
        const char* de;
        const char* fr;
    } cases[] = {
        {"zoom_in", "Ctrl+=", "Ctrl++", "Ctrl+="},
        {"zoom_out", "Ctrl+-", "Ctrl+-", "Ctrl+-"},
        {"zoom_fit", "Ctrl+0", "Ctrl+0", "Ctrl+0"},
        {"layer_down", "Ctrl+[", "Ctrl+AltGr+8", "Ctrl+AltGr+5"},
        {"layer_up", "Ctrl+]", "Ctrl+AltGr+9", "Ctrl+AltGr+)"},
        {"layer_back", "Ctrl+Shift+[", "Ctrl+AltGr+7", "Ctrl+AltGr+4"},
        {"layer_front", "Ctrl+Shift+]", "Ctrl+AltGr+0", "Ctrl+AltGr+="},
        {"toggle_grid", "Ctrl+'", "Ctrl+Shift+#", "Ctrl+'"},
        {"toggle_snap", "Ctrl+Shift+;", "Ctrl+Shift+,", "Ctrl+Shift+;"},
        {"shortcuts", "Ctrl+,", "Ctrl+,", "Ctrl+,"},
        {"undo", "Ctrl+Z", "Ctrl+Z", "Ctrl+Z"},
    };
    for (const auto& c : cases) {
        const KeyCombo& bound = *keymap.bindings.at(c.id);
        EXPECT_EQ(format_combo(bound, us), c.us) << c.id;
        EXPECT_EQ(format_combo(bound, de), c.de) << c.id;
        EXPECT_EQ(format_combo(bound, fr), c.fr) << c.id;
        EXPECT_EQ(format_combo(bound, unknown), c.us) << c.id;
    }
}

TEST(DefaultKeymap, ConflictsTreatCtrlAsTheCommandKey) {
    Bindings bindings = default_keymap().bindings;
    // A Ctrl+Z recorded with the ctrl flag is the command key's Ctrl+Z.
    const auto hits = find_shortcut_conflict(bindable_actions(), Action{Tag::Redo, 0}, bindings,
                                             combo(false, false, false, true, "Z"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (Action{Tag::Undo, 0}));
    // Giving an action the combo it already has is no conflict, as its own binding is left out of
    // the search.
    EXPECT_TRUE(find_shortcut_conflict(bindable_actions(), Action{Tag::Undo, 0}, bindings,
                                       combo(true, false, false, false, "Z"))
                    .empty());
}

TEST(ShortcutGroups, ListSeventyActionsInSevenGroups) {
    const auto groups = shortcut_groups();
    std::vector<std::pair<std::string, std::size_t>> got;
    std::size_t total = 0;
    for (const auto& g : groups) {
        got.emplace_back(g.title, g.actions.size());
        total += g.actions.size();
    }
    const std::vector<std::pair<std::string, std::size_t>> want = {
        {"File", 6}, {"Edit", 9}, {"Image", 19}, {"Layer", 13}, {"View", 8}, {"Tools", 13}, {"Other", 2}};
    EXPECT_EQ(got, want);
    // 6 + 9 + 19 + 13 + 8 + 13 + 2 = 70, so an added action changes both its group's size and this
    // total.
    EXPECT_EQ(total, 70u);
}

class DispatcherTest : public ::testing::Test {
protected:
    // Writes to the document directly and pushes no undo step. Each layer is a 10×10 image at the
    // origin, and a later call adds on top of the earlier layers.
    void add_layers(std::initializer_list<const char*> names) {
        core::Document& d = app.session.document;
        d.width = 100;
        d.height = 100;
        for (const char* name : names) {
            core::insert_layer(d, core::RgbaImage::filled(10, 10, {1, 2, 3, 255}), name, 0, 0, core::LayerKind::raster());
        }
    }
    bool enabled(Tag tag, std::uint8_t param = 0) { return action_enabled(app, Action{tag, param}); }
    App app;
};

TEST_F(DispatcherTest, EnabledRules) {
    EXPECT_TRUE(enabled(Tag::Open));
    EXPECT_FALSE(enabled(Tag::Save));
    EXPECT_FALSE(enabled(Tag::Undo));
    EXPECT_FALSE(enabled(Tag::Recent, 0));
    add_layers({"a"});
    EXPECT_TRUE(enabled(Tag::Save));
    EXPECT_FALSE(enabled(Tag::LayerMerge));   // the only layer is at the bottom
    EXPECT_FALSE(enabled(Tag::LayerDelete));  // a document keeps one layer
    EXPECT_FALSE(enabled(Tag::Cut));          // no selection
    // b lands above a and becomes the active layer, so it has one below to merge into but none
    // above to move past.
    add_layers({"b"});
    EXPECT_TRUE(enabled(Tag::LayerMerge));
    EXPECT_TRUE(enabled(Tag::LayerDelete));
    EXPECT_FALSE(enabled(Tag::LayerUp));  // the active layer is on top
    EXPECT_FALSE(enabled(Tag::LayerUngroup));
    app.tools.selection = Selection{0, 0, 5, 5};
    EXPECT_TRUE(enabled(Tag::Cut));
    EXPECT_FALSE(enabled(Tag::CropApply));
    set_tool(app, Tool::Crop);
    EXPECT_TRUE(enabled(Tag::CropApply));
}

TEST_F(DispatcherTest, AnAdjustPreviewBlocksEveryAction) {
    add_layers({"a"});
    app.dialogs.adjust_state = AdjustDialog{};
    testing_support::NullFrame frame;
    // Each of the two actions would leave a trace, a selection or a closed frame, so the absence
    // of both shows that they were stopped.
    run_action(app, frame, Action{Tag::SelectAll, 0});
    run_action(app, frame, Action{Tag::Quit, 0});
    EXPECT_FALSE(app.tools.selection);
    EXPECT_FALSE(frame.closed);
}

// The built-in Ctrl+Y redoes while a name is being typed, as with no focus;
// the text edit on the canvas keeps it for its own redo.
TEST_F(DispatcherTest, CtrlYRedoesWhateverHoldsTheFocus) {
    add_layers({"a"});
    testing_support::NullFrame frame;
    KeyEvent ctrl_y{Key::Y};
    ctrl_y.modifiers.command = ctrl_y.modifiers.ctrl = true;
    for (const bool renaming : {false, true}) {
        // push_undo followed by apply_undo leaves exactly one step to redo, which Ctrl+Y must use
        // up.
        push_undo(app);
        apply_undo(app);
        ASSERT_EQ(app.session.history.redo_count(), 1u);
        if (renaming) app.dialogs.rename = RenameState{"a", app.session.document.layers[0].id, false};
        frame.frame.events = {ctrl_y};
        keyboard_step(app, frame, keyboard_owners(app));
        EXPECT_EQ(app.session.history.redo_count(), 0u) << renaming;
        EXPECT_TRUE(frame.frame.events.empty()) << renaming;
    }
    push_undo(app);
    apply_undo(app);
    // The rename has to end first, or the result would not show the text edit's rule on its own.
    app.dialogs.rename.reset();
    app.tools.text_edit.layer = app.session.document.layers[0].id;
    frame.frame.events = {ctrl_y};
    keyboard_step(app, frame, keyboard_owners(app));
    EXPECT_EQ(app.session.history.redo_count(), 1u);
    EXPECT_EQ(frame.frame.events.size(), 1u);
}

TEST_F(DispatcherTest, SetToolRules) {
    add_layers({"Step 2", "Step 10", "Step x", "Step 3a"});
    set_tool(app, Tool::StepBadge);
    // One past the highest number found, compared as numbers: 10 + 1 = 11. Names such as "Step x"
    // do not get in the way.
    EXPECT_EQ(app.tools.styles.badge.next, 11u);
    app.session.document.layers[0].name = "Step 4294967295";
    // Choosing the tool already in use does nothing, so the number is only worked out again after
    // switching away.
    set_tool(app, Tool::Move);
    set_tool(app, Tool::StepBadge);
    EXPECT_EQ(app.tools.styles.badge.next, 4294967295u);  // stops, never wraps to 0

    set_tool(app, Tool::Crop);
    ASSERT_TRUE(app.tools.crop);
    // A mark on the crop frame: had the second set_tool rebuilt the frame, the 5 would be gone.
    app.tools.crop->x0 = 5.0f;
    set_tool(app, Tool::Crop);
    EXPECT_EQ(app.tools.crop->x0, 5.0f);  // the same tool again changes nothing
    set_tool(app, Tool::Move);
    EXPECT_FALSE(app.tools.crop);

    set_tool(app, Tool::Rect);
    set_tool(app, Tool::Eyedropper);
    EXPECT_EQ(app.tools.previous_tool, Tool::Rect);
    EXPECT_EQ(app.tools.styles.shape.last_shape_tool, Tool::Rect);
}

TEST_F(DispatcherTest, SelectAllAndCropToSelection) {
    add_layers({"a"});
    select_all(app);
    EXPECT_EQ(app.tools.selection, (Selection{0, 0, 100, 100}));
    EXPECT_EQ(app.status.text, "Selected all");
    // Clipped to the canvas, -10 to 40 becomes 0 to 40 on both axes, hence 40×40. The crop starts
    // at 0 and not at -10, so the layer keeps x = 0.
    app.tools.selection = Selection{-10, -10, 50, 50};
    crop_to_selection(app);
    EXPECT_EQ(app.session.document.width, 40u);
    EXPECT_EQ(app.session.document.height, 40u);
    EXPECT_EQ(app.status.text, "Cropped to 40×40");
    EXPECT_EQ(app.session.document.layers[0].x, 0);
    // Starts at 120, right of the 40-pixel canvas, so nothing is left to crop and no undo step may
    // be added.
    app.tools.selection = Selection{120, 0, 10, 10};
    const std::size_t steps = app.session.history.undo_count();
    crop_to_selection(app);
    EXPECT_EQ(app.session.history.undo_count(), steps);
}

}  // namespace
}  // namespace kestro
