/*
 * Runs the Text tool against a real application state without a window: each helper builds one
 * frame of pointer input or key events and passes it through the tool's pointer step, then its
 * overlay step. Tests then read the document's layers, the undo history, the status line and the
 * caret. An edit lives in the tool state between frames, tied to a layer id, so a test's frames
 * build on each other. Starting an edit, typing and ending it are separate steps with their own
 * effects on layers and history.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/text_editing.hpp"
#include "app/commands/text.hpp"
#include "app/history.hpp"
#include "app/qa/qa.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/tool.hpp"

namespace kestro {
namespace {

// A 400 × 300 document with a raster background, shown 1:1 from the area's
// corner, driven frame by frame through the Text tool.
struct TextCanvas {
    App app;
    testing_support::NullFrame ctx;
    AreaRect area{{0.0f, 0.0f}, {800.0f, 600.0f}};

    TextCanvas() {
        core::Document& d = app.session.document;
        d.width = 400;
        d.height = 300;
        // The background is the first layer, so layer counts start at 1 and a newly added text
        // layer is the last one.
        core::insert_layer(d, core::RgbaImage::filled(400, 300, {20, 20, 20, 255}), "Background", 0, 0,
                           core::LayerKind::raster());
        app.tools.tool = Tool::Text;
    }
    core::Document& doc() { return app.session.document; }
    const core::Layer& top() { return doc().layers.back(); }
    // Valid only while the last layer is a text layer, since the properties are dereferenced
    // without a check.
    std::string text() { return top().kind.text_props()->text; }
    std::size_t undo() const { return app.session.history.undo_count(); }

    // A text layer with `text` at (x, y), not being edited.
    std::uint64_t layer(const std::string& text, float x, float y, float rotation = 0.0f) {
        // The text and rotation go in through the tool's options and stay there after the call, so
        // the options keep describing the layer made last.
        app.tools.styles.text.text = text;
        app.tools.styles.text.rotation = rotation;
        const auto id = add_text_layer(app, x, y, false);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    void frame(const CanvasInput& input) {
        // Both steps share one ToolFrame, so the overlay runs on the state the pointer step has
        // just left.
        ToolFrame f{app, ctx, input, area};
        kTextTool.pointer(f);
        kTextTool.overlay(f);
    }
    void click(PointF at) {
        CanvasInput in;
        // A click is reported without the button being down, as a frame of its own; tests that
        // need the press as well send it first.
        in.hovered = in.clicked = true;
        in.pointer = at;
        frame(in);
    }
    void press(PointF at, bool shift = false) {
        CanvasInput in;
        in.hovered = in.pressed = in.primary_down = true;
        in.shift = shift;
        in.pointer = at;
        frame(in);
    }
    void hold(PointF at) {
        CanvasInput in;
        // The button is down but not newly pressed, which marks a later frame of a drag.
        in.hovered = in.primary_down = in.dragged = true;
        in.pointer = at;
        frame(in);
    }
    void type(std::vector<InputEvent> events) {
        // Replaces whatever events the last frame left. A test that finds the list empty
        // afterwards knows that the tool consumed them.
        ctx.frame.events = std::move(events);
        frame(CanvasInput{});
    }
    static KeyEvent key(Key k, bool shift = false) {
        KeyEvent e{k};
        e.modifiers.shift = shift;
        return e;
    }
    // The screen point of character boundary `index` on `line`, half a line
    // down from the line's top.
    PointF boundary(std::size_t line, std::size_t index, float dx = 0.0f) {
        // Needs an edit in progress, because the box belongs to the edited layer. The point goes
        // from box to image to screen coordinates, so the layer's rotation and the view are both
        // applied. A line or boundary out of range throws.
        const auto box = edited_text_box(app);
        EXPECT_TRUE(box.has_value());
        const core::LineCaret& l = box->layout.lines.at(line);
        const PointF image = box->to_image({l.xs.at(index) + dx, l.top + box->layout.line_height * 0.5f});
        return image_to_screen(app.view, area, image);
    }
    // Gives the cursor, then the anchor, as in "6,1" for a selection from 1 to 6, or "none" when
    // nothing is being edited.
    std::string caret() { return qa_caret(app); }
};

TEST(TextTool, ClickOnEmptyCanvasPlacesAnEmptyLayerThatEndsWithoutTrace) {
    TextCanvas c;
    // Text left in the options must not end up in a layer placed by a click.
    c.app.tools.styles.text.text = "leftover";
    c.click({50.0f, 80.0f});
    ASSERT_EQ(c.doc().layers.size(), 2u);
    EXPECT_TRUE(c.top().kind.is_text());
    EXPECT_EQ(c.text(), "");
    EXPECT_EQ(c.app.tools.text_edit.layer, c.top().id);
    EXPECT_EQ(c.app.status.text, "Text layer added");
    EXPECT_EQ(c.caret(), "0,0");

    // Nothing was typed, so the creation itself is taken back: no undo step remains, and no redo
    // step could bring the empty layer back.
    EXPECT_EQ(end_text_edit(c.app), TextEditEnd::RolledBackNewLayer);
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_EQ(c.undo(), 0u);
    EXPECT_FALSE(c.app.session.history.can_redo());
    EXPECT_EQ(c.caret(), "none");
}

TEST(TextTool, TypingIntoANewLayerIsOneUndoStepWithTheCreation) {
    TextCanvas c;
    c.click({50.0f, 80.0f});
    // The three events arrive in one frame and are applied in order: "Hi", then "H", then "Hey".
    c.type({TextEvent{"Hi"}, TextCanvas::key(Key::Backspace), TextEvent{"ey"}});
    EXPECT_EQ(c.text(), "Hey");
    EXPECT_EQ(c.top().name, "Hey");
    EXPECT_EQ(c.caret(), "3,3");
    EXPECT_TRUE(c.ctx.frame.events.empty());
    c.type({TextCanvas::key(Key::Enter), TextEvent{"you"}});
    EXPECT_EQ(c.text(), "Hey\nyou");
    EXPECT_EQ(c.top().name, "Hey");
    // Placing the layer and typing over two frames still count as one step, so the single undo
    // below removes the layer and ends its edit.
    EXPECT_EQ(c.undo(), 1u);

    apply_undo(c.app);
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_FALSE(c.app.tools.text_edit.layer.has_value());
}

// A step of another command between placing and typing (a visibility
// toggle syncs the options): undoing the typing alone would keep the layer,
// so emptying it removes it as an existing one.
TEST(TextTool, NewLayerEmptiedAfterAnotherStepIsStillRemoved) {
    TextCanvas c;
    c.click({50.0f, 80.0f});
    // This step now lies on top of the creation, so ending the edit reports an ordinary end
    // instead of a rollback.
    push_undo(c.app);
    c.doc().layers.back().blend = core::BlendMode::Multiply;
    sync_text_options(c.app);
    c.type({TextEvent{"a"}, TextCanvas::key(Key::Backspace)});
    EXPECT_EQ(end_text_edit(c.app), TextEditEnd::Ended);
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_EQ(c.app.status.text, "Empty text layer removed");
}

TEST(TextTool, EmptiedExistingLayerIsRemovedAndOneUndoBringsItBack) {
    TextCanvas c;
    c.layer("ab", 40.0f, 100.0f);
    const std::size_t before = c.undo();
    edit_text_layer(c.app, c.top().id, false);
    // Editing starts with the caret at the end of the text, so two Backspaces empty "ab".
    c.type({TextCanvas::key(Key::Backspace), TextCanvas::key(Key::Backspace)});
    EXPECT_EQ(c.text(), "");
    EXPECT_EQ(c.undo(), before + 1);  // both deletions are one step
    EXPECT_EQ(end_text_edit(c.app), TextEditEnd::Ended);
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_EQ(c.app.status.text, "Empty text layer removed");
    apply_undo(c.app);
    ASSERT_EQ(c.doc().layers.size(), 2u);
    EXPECT_TRUE(c.top().kind.is_text());
}

TEST(TextTool, CharactersAboveTheBasicPlaneSurviveEditing) {
    TextCanvas c;
    c.layer("A\xF0\x9F\x98\x80" "B", 40.0f, 100.0f);  // as a project file stores it
    edit_text_layer(c.app, c.top().id, false);
    EXPECT_EQ(c.caret(), "3,3");
    // Left moves from 3 to 2, before the B, and two code points go in there, so the caret ends at
    // 4. Two Shift+Left steps then select exactly those two, and Delete removes them together.
    c.type({TextCanvas::key(Key::Left), TextEvent{"C\xF0\x9F\x8E\x89"}});
    EXPECT_EQ(c.text(), "A\xF0\x9F\x98\x80" "C\xF0\x9F\x8E\x89" "B");
    EXPECT_EQ(c.caret(), "4,4");
    c.type({TextCanvas::key(Key::Left, true), TextCanvas::key(Key::Left, true)});
    EXPECT_EQ(c.caret(), "2,4");
    c.type({TextCanvas::key(Key::Delete)});
    EXPECT_EQ(c.text(), "A\xF0\x9F\x98\x80" "B");
}

TEST(TextTool, EditorUndoTakesBackTypingStepByStep) {
    TextCanvas c;
    c.click({50.0f, 80.0f});
    auto cmd = [](Key k, bool shift = false) {
        KeyEvent e{k};
        e.modifiers.command = e.modifiers.ctrl = true;
        e.modifiers.shift = shift;
        return e;
    };
    c.type({TextEvent{"a"}});
    c.type({TextEvent{"b"}});  // within a second: the same step
    // Moving the stored time back two seconds ends the typing step without a wait, so "cd" becomes
    // a step of its own after "ab".
    c.app.tools.text_edit.last_change -= std::chrono::seconds(2);
    c.type({TextEvent{"cd"}});
    ASSERT_EQ(c.text(), "abcd");
    const std::size_t undo = c.undo();

    struct Step {
        KeyEvent key;
        const char* text;
        const char* caret;
    };
    // Two undos lead from "abcd" over "ab" to the empty text, and a third changes nothing. Redo
    // works with Shift+Z as well as Y and also stops at its end. The caret comes back with the
    // text.
    const Step steps[] = {
        {cmd(Key::Z), "ab", "2,2"},        {cmd(Key::Z), "", "0,0"},   {cmd(Key::Z), "", "0,0"},
        {cmd(Key::Z, true), "ab", "2,2"}, {cmd(Key::Y), "abcd", "4,4"}, {cmd(Key::Y), "abcd", "4,4"},
    };
    for (const Step& s : steps) {
        c.type({s.key});
        EXPECT_EQ(c.text(), s.text);
        EXPECT_EQ(c.caret(), s.caret);
    }
    // This looks at the last step, a redo with nothing left to redo: the key is consumed all the
    // same.
    EXPECT_TRUE(c.ctx.frame.events.empty());
    EXPECT_EQ(c.undo(), undo);  // the document's history is untouched
    // Undo and typing in one frame: "abcd" goes back to "ab" before the x is added.
    c.type({cmd(Key::Z), TextEvent{"x"}});
    EXPECT_EQ(c.text(), "abx");
    c.type({cmd(Key::Y)});  // new typing drops what could be redone
    EXPECT_EQ(c.text(), "abx");
}

TEST(TextTool, PointerPlacesExtendsAndDragsTheSelection) {
    TextCanvas c;
    c.layer("abc\ndef", 40.0f, 100.0f);
    // A point two pixels inside the layer's corner hits its text, so the click opens that layer
    // for editing.
    c.click(image_to_screen(c.app.view, c.area, {static_cast<float>(c.top().x) + 2.0f,
                                                  static_cast<float>(c.top().y) + 2.0f}));
    ASSERT_TRUE(c.app.tools.text_edit.layer.has_value());

    c.press(c.boundary(0, 1));
    EXPECT_EQ(c.caret(), "1,1");
    c.press(c.boundary(1, 2), true);  // Shift: from the anchor to line 2's third boundary
    // The second line starts at index 4, after the line break, so its boundary 2 is index 6. The
    // anchor stays at 1 from the press before.
    EXPECT_EQ(c.caret(), "6,1");

    c.press(c.boundary(0, 0));
    c.hold(c.boundary(1, 3));
    EXPECT_EQ(c.caret(), "7,0");
    c.hold({790.0f, 590.0f});  // a drag keeps selecting anywhere
    EXPECT_EQ(c.caret(), "7,0");
    // A frame without the button down ends the drag and clears its anchor. The hold that follows
    // has no press before it, so it must not change the selection.
    c.frame(CanvasInput{});  // released
    EXPECT_FALSE(c.app.tools.text_edit.drag_anchor.has_value());
    c.hold(c.boundary(0, 1));
    EXPECT_EQ(c.caret(), "7,0");
}

TEST(TextTool, PressJustOutsideTheBoxPlacesTheCaretFartherOutEndsTheEdit) {
    TextCanvas c;
    c.layer("abc", 40.0f, 100.0f);
    edit_text_layer(c.app, c.top().id, false);
    const auto box = edited_text_box(c.app);
    ASSERT_TRUE(box);
    const float mid = box->layout.box_height * 0.5f;
    // Takes an x in the box's own coordinates at half its height, so negative values lie to the
    // left of the text.
    auto screen = [&](float bx) { return image_to_screen(c.app.view, c.area, box->to_image({bx, mid})); };

    // Three units outside still counts as the text: the caret goes from the end to 0, and the
    // click keeps the edit open.
    c.press(screen(-3.0f));
    EXPECT_EQ(c.caret(), "0,0");
    c.click(screen(-3.0f));
    EXPECT_TRUE(c.app.tools.text_edit.layer.has_value());

    // At nine units the press alone leaves both edit and caret as they are; it is the click that
    // ends the edit.
    c.press(screen(-9.0f));
    EXPECT_EQ(c.caret(), "0,0");
    c.click(screen(-9.0f));
    EXPECT_FALSE(c.app.tools.text_edit.layer.has_value());
    EXPECT_EQ(c.doc().layers.size(), 2u);  // ending created nothing
    c.click(screen(-9.0f));
    EXPECT_EQ(c.doc().layers.size(), 3u);  // the next click does
}

TEST(TextTool, UpAndDownWalkTheLinesAndStopAtTheEnds) {
    TextCanvas c;
    c.layer("abc\ndef", 40.0f, 100.0f);
    edit_text_layer(c.app, c.top().id, false);
    c.app.tools.text_edit.editor.set_cursor(1);
    struct Step {
        Key key;
        bool shift;
        const char* caret;
    };
    // From 1, Down reaches 4 + 1 = 5, then the end of the text at 7. Reaching an end sets a new
    // column: Up from 7 gives 3, not 1, and Down from 0 gives 4. With Shift the anchor stays at 0.
    const Step steps[] = {
        {Key::Down, false, "5,5"}, {Key::Down, false, "7,7"}, {Key::Up, false, "3,3"},
        {Key::Up, false, "0,0"},   {Key::Down, true, "4,0"},  {Key::Down, true, "7,0"},
    };
    for (const Step& s : steps) {
        c.type({TextCanvas::key(s.key, s.shift)});
        EXPECT_EQ(c.caret(), s.caret) << (s.key == Key::Up ? "Up" : "Down");
    }
    EXPECT_TRUE(c.ctx.frame.events.empty());
}

TEST(TextTool, ClicksMapThroughTheRotation) {
    TextCanvas c;
    c.layer("abcd", 100.0f, 150.0f, 90.0f);
    edit_text_layer(c.app, c.top().id, false);
    const auto box = edited_text_box(c.app);
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->layout.angle, 90.0f);
    // The two coordinates differ, so mixed-up axes would show when the point is turned into the
    // image and back.
    const PointF p{12.5f, 7.0f};
    const PointF back = box->to_box(box->to_image(p));
    EXPECT_NEAR(back.x, p.x, 1e-3f);
    EXPECT_NEAR(back.y, p.y, 1e-3f);
    // Turned a quarter clockwise, the text runs down the screen.
    const PointF first = box->to_image({box->layout.lines[0].xs[0], 0.0f});
    const PointF last = box->to_image({box->layout.lines[0].xs[4], 0.0f});
    EXPECT_NEAR(first.x, last.x, 1e-2f);
    EXPECT_GT(last.y, first.y);

    // The press comes in as a screen point and has to be turned back through the rotation before
    // the nearest boundary is looked up.
    c.press(c.boundary(0, 2));
    EXPECT_EQ(c.caret(), "2,2");
}

TEST(TextTool, FailedRenderLeavesLayerAndHistoryAlone) {
    TextCanvas c;
    c.layer("Hello", 40.0f, 100.0f);
    c.layer("other", 40.0f, 200.0f);
    apply_undo(c.app);  // a redo step that must survive
    ASSERT_TRUE(c.app.session.history.can_redo());
    // The options still describe "other", the layer just undone. Without this they would differ
    // from "Hello", and the first apply below would be a real change.
    sync_text_options(c.app);
    const std::size_t undo = c.undo();
    const core::SharedImage image = c.top().image;

    apply_text_style(c.app);  // the options equal the layer's: nothing at all
    EXPECT_EQ(c.undo(), undo);
    // A size too large to render must be turned down before anything is stored: a step pushed too
    // early would raise the undo count or drop the redo step.
    c.app.tools.styles.text.size = 100000.0f;
    apply_text_style(c.app);
    EXPECT_EQ(c.app.status.text, "Text render failed: text too large");
    EXPECT_EQ(c.app.status.kind, StatusKind::Error);
    EXPECT_EQ(c.undo(), undo);
    EXPECT_TRUE(c.app.session.history.can_redo());
    EXPECT_EQ(c.top().image, image);
    EXPECT_EQ(c.top().kind.text_props()->size, 48.0f);
}

TEST(TextTool, EditEndsWhenItsLayerStopsBeingTheActiveOne) {
    TextCanvas c;
    c.layer("one", 40.0f, 100.0f);
    edit_text_layer(c.app, c.top().id, false);
    c.doc().active = 0;  // picked in the layers list
    c.frame(CanvasInput{});
    EXPECT_FALSE(c.app.tools.text_edit.layer.has_value());

    edit_text_layer(c.app, c.top().id, false);
    // The edit now holds the id of a layer that is gone, and the next frame has to notice that and
    // end it.
    core::remove_layer(c.doc(), c.doc().layers.size() - 1);
    c.frame(CanvasInput{});
    EXPECT_FALSE(c.app.tools.text_edit.layer.has_value());
}

TEST(TextTool, ScriptTextReplacesTheEditorBuffer) {
    TextCanvas c;
    c.click({50.0f, 80.0f});
    // The text changes through the options, behind the editor's back. Applying it must also refill
    // the editor and put the caret at the end, 13; otherwise the next typed character would be
    // added to the old empty buffer and overwrite the script's text.
    c.app.tools.styles.text.text = "from a script";
    apply_text_style(c.app);
    EXPECT_EQ(c.caret(), "13,13");
    c.type({TextEvent{"!"}});
    EXPECT_EQ(c.text(), "from a script!");
}

TEST(TextTool, AutomaticNameFollowsTheTextAManualOneStays) {
    TextCanvas c;
    c.layer("first", 40.0f, 100.0f);
    edit_text_layer(c.app, c.top().id, false);
    c.type({TextEvent{" line"}});
    EXPECT_EQ(c.top().name, "first line");
    // This name no longer matches the one derived from the text, so later typing leaves it alone.
    c.doc().layers.back().name = "Title";
    c.type({TextEvent{"s"}});
    EXPECT_EQ(c.top().name, "Title");
}

TEST(TextLayerName, FirstLineTrimmedAndCut) {
    struct Case {
        const char* text;
        const char* name;
    };
    // A blank first line gives "Text", even when a later line has content. Names are cut at 24
    // code points, not bytes: a to x in the fourth case, the emoji plus b to x in the last, which
    // is 27 bytes long.
    const Case cases[] = {
        {"", "Text"},
        {"   \nsecond", "Text"},
        {"  hello world \nmore", "hello world"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"\xF0\x9F\x98\x80" "bcdefghijklmnopqrstuvwxyz", "\xF0\x9F\x98\x80" "bcdefghijklmnopqrstuvwx"},
    };
    for (const Case& k : cases) EXPECT_EQ(text_layer_name(k.text), k.name) << k.text;
}

}  // namespace
}  // namespace kestro
