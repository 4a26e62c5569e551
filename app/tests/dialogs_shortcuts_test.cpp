/*
 * Checks how key presses become shortcut bindings, from classifying one key event to the dialog
 * that records, reports conflicts and saves. The fixture points the settings folder at a temporary
 * directory, so a test can read back what was written to disk. Some tests call the recording
 * functions directly with a dialog state of their own; others put the state into the app and feed
 * key events through whole frames. Tests that run frames must call start_ui first, since frame()
 * needs an ImGui context.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/i18n.hpp"
#include "app/settings.hpp"
#include "app/tests/null_frame.hpp"

namespace kestro {
namespace {

constexpr Action kUndo{Tag::Undo, 0};
constexpr Action kSave{Tag::Save, 0};
constexpr Action kZoomIn{Tag::ZoomIn, 0};
constexpr Action kZoomOut{Tag::ZoomOut, 0};

KeyEvent press(Key key, Modifiers m = {}) { return KeyEvent{key, true, false, m}; }
Modifiers ctrl_held() { return Modifiers{false, true, false, true}; }  // what the window layer sets
Modifiers shift_held() { return Modifiers{false, false, true, false}; }
// KeyCombo and Modifiers order their flags differently: shift is the second flag here but the
// third in Modifiers, so the two initialisers can't be copied into each other.
KeyCombo cmd(std::string key) { return KeyCombo{true, false, false, false, std::move(key)}; }

TEST(ShortcutCapture, EachKeyPressMeansWhatTheRecorderExpects) {
    using K = ShortcutCapture::Kind;
    struct Case {
        KeyEvent key;
        K kind;
        KeyCombo combo;
    };
    // A modifier key on its own is ignored, so recording waits for the key that follows. Delete,
    // Backspace and Escape have their special meaning only when pressed alone: Ctrl+Delete and
    // Shift+Escape are recorded like other combinations.
    const std::vector<Case> cases = {
        {press(Key::ShiftLeft, shift_held()), K::Ignored, {}},
        {press(Key::ControlRight, ctrl_held()), K::Ignored, {}},
        {press(Key::SuperLeft), K::Ignored, {}},
        {press(Key::K, shift_held()), K::Record, KeyCombo{false, true, false, false, "K"}},
        // Ctrl is stored as the command modifier, never as ctrl.
        {press(Key::K, ctrl_held()), K::Record, cmd("K")},
        {press(Key::K, Modifiers{false, true, false, false}), K::Record, cmd("K")},
        {press(Key::Delete), K::Clear, {}},
        {press(Key::Backspace), K::Clear, {}},
        {press(Key::Delete, ctrl_held()), K::Record, cmd("Delete")},
        {press(Key::Escape), K::Stop, {}},
        {press(Key::Escape, shift_held()), K::Record, KeyCombo{false, true, false, false, "Escape"}},
        {press(Key::F5, Modifiers{true, false, false, false}), K::Record, KeyCombo{false, false, true, false, "F5"}},
    };
    for (const Case& c : cases) {
        const ShortcutCapture got = capture_of(c.key);
        EXPECT_EQ(got.kind, c.kind) << key_name(c.key.key);
        // The combination means something only for Record, so it isn't compared for the other
        // kinds.
        if (c.kind == K::Record) EXPECT_EQ(got.combo, c.combo) << key_name(c.key.key);
    }
}

// Gives each test a fresh App, the default keymap and an empty settings folder. The ImGui context
// is optional and exists only after start_ui.
class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        home_ = std::filesystem::temp_directory_path() / ("kestro_shortcuts_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        // Must come before anything saves or loads settings, or the test would work on the user's
        // own configuration.
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        app.settings.keymap = default_keymap();
    }
    void TearDown() override {
        // Only tests that called start_ui have a context to destroy.
        if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
        std::filesystem::remove_all(home_);
    }

    void start_ui(float w, float h) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Stops ImGui from writing its window layout to an ini file in the working directory.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int pw = 0, ph = 0;
        // Asking for the pixels builds the font atlas, which has to exist before the first
        // NewFrame; the pixels themselves aren't used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
        ctx.frame.width = w;
        ctx.frame.height = h;
    }
    // Runs one frame with the given events. They reach the dialogs through the frame context, not
    // through ImGui's own input queue, and no draw data is rendered.
    void frame(std::vector<InputEvent> events) {
        ctx.frame.events = std::move(events);
        ImGui::NewFrame();
        show_dialogs(app, ctx);
        ImGui::EndFrame();
    }
    // Null once the dialog has closed. The pointer leads into the optional's storage, so ask for
    // it again after each frame.
    ShortcutsDialog* dialog() { return app.dialogs.shortcuts_state ? &*app.dialogs.shortcuts_state : nullptr; }
    std::optional<KeyCombo> bound(Action a) { return binding_of(app.settings.keymap.bindings, a); }

    std::filesystem::path home_;
    App app;
    testing_support::NullFrame ctx;
};

TEST(ShortcutConflictText, OneFullStopAfterTheLabel) {
    // A label that already ends in a full stop or an ellipsis gets no second stop; "Undo" has
    // neither and gets one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Undo", "Ctrl+O is used by Undo."},
        {"Open\xE2\x80\xA6", "Ctrl+O is used by Open\xE2\x80\xA6"},
        {"Fit.", "Ctrl+O is used by Fit."},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(shortcut_conflict_text("Ctrl+O", label), want) << label;
    set_current_lang(Lang::De);
    EXPECT_EQ(shortcut_conflict_text("Strg+O", "\xC3\x96" "ffnen\xE2\x80\xA6"),
              "Strg+O wird von \xE2\x80\x9E\xC3\x96" "ffnen\xE2\x80\xA6\xE2\x80\x9C verwendet.");
    // The language is shared by the whole process, so it is set back for the tests that follow.
    set_current_lang(Lang::En);
}

TEST_F(ShortcutsTest, FreeComboIsBoundAndSavedTakenOneWaitsAsConflict) {
    ShortcutsDialog d;
    record_shortcut(app, d, kUndo, cmd("K"));
    EXPECT_EQ(bound(kUndo), cmd("K"));
    EXPECT_FALSE(d.pending_conflict);
    // Reads the file again, which shows that recording a free combination saves it at once.
    EXPECT_EQ(load_settings().settings.keymap.bindings.at("undo"), cmd("K"));

    const auto save_before = bound(kSave);
    // Save holds this combination by default. The request is only noted in pending_conflict, and
    // both actions keep their bindings until the user decides.
    record_shortcut(app, d, kUndo, cmd("S"));
    ASSERT_TRUE(d.pending_conflict);
    EXPECT_EQ(d.pending_conflict->taken_by, kSave);
    EXPECT_EQ(d.pending_conflict->combo, cmd("S"));
    EXPECT_EQ(bound(kUndo), cmd("K"));
    EXPECT_EQ(bound(kSave), save_before);

    // The action's own combination is no conflict.
    ShortcutsDialog again;
    record_shortcut(app, again, kUndo, cmd("K"));
    EXPECT_FALSE(again.pending_conflict);
}

TEST_F(ShortcutsTest, ReplaceUnbindsEveryActionHoldingTheCombo) {
    // A hand-edited settings file may give one combination to two actions.
    set_binding(app.settings.keymap.bindings, kZoomIn, cmd("K"));
    // This one holds K through the separate ctrl flag, not the command flag. It still counts as
    // the same combination and must be released too.
    set_binding(app.settings.keymap.bindings, kZoomOut, KeyCombo{false, false, false, true, "K"});
    ShortcutsDialog d;
    record_shortcut(app, d, kUndo, cmd("K"));
    ASSERT_TRUE(d.pending_conflict);
    replace_shortcut(app, *d.pending_conflict);
    EXPECT_EQ(bound(kUndo), cmd("K"));
    EXPECT_EQ(bound(kZoomIn), std::nullopt);
    EXPECT_EQ(bound(kZoomOut), std::nullopt);
    const Settings saved = load_settings().settings;
    // An unbound action keeps an entry without a combination, so contains is checked first: at()
    // would throw if the entry were gone.
    ASSERT_TRUE(saved.keymap.bindings.contains("zoom_in"));
    EXPECT_EQ(saved.keymap.bindings.at("zoom_in"), std::nullopt);  // stored as null
    EXPECT_EQ(saved.keymap.bindings.at("undo"), cmd("K"));
}

TEST_F(ShortcutsTest, RecordingTakesTheKeysBeforeTheSearchAndEscapeOnlyStopsIt) {
    start_ui(1280.0f, 820.0f);
    app.dialogs.shortcuts_state = ShortcutsDialog{kUndo, std::nullopt};
    // A key typed while recording is recorded, and its text is not typed.
    frame({press(Key::K, ctrl_held()), TextEvent{"k"}});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->recording);
    EXPECT_EQ(bound(kUndo), cmd("K"));
    EXPECT_EQ(app.dialogs.shortcuts_search, "");

    dialog()->recording = kUndo;
    // Escape while recording ends the recording only; the binding made above stays.
    frame({press(Key::Escape)});
    ASSERT_NE(dialog(), nullptr) << "the Escape that stopped the recording closed the dialog";
    EXPECT_FALSE(dialog()->recording);
    EXPECT_EQ(bound(kUndo), cmd("K"));

    dialog()->recording = kUndo;
    // Delete removes the binding and also ends the recording, otherwise the Escape below would
    // only stop it and the dialog would stay open.
    frame({press(Key::Delete)});
    EXPECT_EQ(bound(kUndo), std::nullopt);

    frame({press(Key::Escape)});
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(ShortcutsTest, DoneStaysOnScreenInTheSmallestWindow) {
    start_ui(720.0f, 480.0f);
    app.dialogs.shortcuts_state = ShortcutsDialog{};
    // ImGui sizes a window from the content measured in earlier frames, so the layout needs a few
    // frames to settle.
    for (int i = 0; i < 3; ++i) frame({});
    const ImGuiWindow* w = ImGui::FindWindowByName("##dialog_shortcuts");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->Pos.y + w->Size.y, 480.0f);
    // A collapsed or empty window would also pass the check above; this one rules that out.
    EXPECT_GT(w->Size.y, 200.0f);
}

TEST_F(ShortcutsTest, ChoosingItAgainWhileOpenKeepsTheRecordingAndTheConflict) {
    constexpr Action kShortcuts{Tag::Shortcuts, 0};
    app.dialogs.shortcuts_search = "zoom";
    // The first call opens the dialog; the later ones find it open and must not replace its state.
    run_action(app, ctx, kShortcuts);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->recording);
    EXPECT_EQ(app.dialogs.shortcuts_search, "zoom");

    dialog()->recording = kUndo;
    run_action(app, ctx, kShortcuts);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->recording, kUndo);

    // Recording and a waiting conflict are tested one after the other, each as the only state to
    // be kept.
    dialog()->recording.reset();
    dialog()->pending_conflict = ShortcutConflict{cmd("S"), kUndo, kSave};
    run_action(app, ctx, kShortcuts);
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(dialog()->pending_conflict);
    EXPECT_EQ(dialog()->pending_conflict->taken_by, kSave);

    // Another dialog opening above it leaves it as it was; closed and
    // chosen again, it opens afresh.
    open_about_dialog(app);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->pending_conflict);
    app.dialogs.shortcuts_state.reset();
    run_action(app, ctx, kShortcuts);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->recording);
    EXPECT_FALSE(dialog()->pending_conflict);
}

}  // namespace
}  // namespace kestro
