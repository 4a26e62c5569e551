/*
 * Checks the texts of the top bar and the layout of its menus. The title test walks one App
 * through a document's life, from empty to open, edited and saved as a project, so its steps build
 * on each other and their order matters.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/panels/menus.hpp"
#include "app/panels/top_bar.hpp"

namespace kestro {
namespace {

// The percentage is rounded to the nearest whole number, not cut off: 0.666 gives 67%.
TEST(TopBar, ZoomReadout) {
    const struct {
        float zoom;
        const char* text;
    } cases[] = {
        {0.333f, "33%"}, {1.0f, "100%"}, {0.01f, "1%"}, {0.666f, "67%"}, {32.0f, "3200%"}, {1.5f, "150%"},
    };
    for (const auto& c : cases) EXPECT_EQ(zoom_readout_text(c.zoom), c.text) << c.zoom;
}

TEST(TopBar, TitleAndSubtitle) {
    App app;
    EXPECT_EQ(document_title(app), "Kestro");
    EXPECT_EQ(document_subtitle(app), "No image open");

    core::insert_layer(app.session.document, core::RgbaImage::create(4, 4), "shot", 0, 0, core::LayerKind::raster());
    // The size differs from the 4 × 4 layer on purpose: the subtitle must report the document's
    // size.
    app.session.document.width = 1920;
    app.session.document.height = 1080;
    app.session.document_name = "capture";
    EXPECT_EQ(document_title(app), "capture");
    EXPECT_EQ(document_subtitle(app), "1920 × 1080 px");
    app.session.history.set_modified(true);
    EXPECT_EQ(document_subtitle(app), "1920 × 1080 px · Edited");

    // The project file names the document over its own name.
    app.session.project_path = "/work/shot.final.kzp";
    // Only the last extension is dropped. A name that is nothing but a dot and letters has no
    // extension and stays whole, and one that is not valid UTF-8 becomes "image".
    EXPECT_EQ(document_title(app), "shot.final");
    app.session.project_path = "/work/.kzp";
    EXPECT_EQ(document_title(app), ".kzp");
    app.session.project_path = "/work/\xff.kzp";
    EXPECT_EQ(document_title(app), "image");

    // Only the edited form is translated.
    set_current_lang(Lang::De);
    EXPECT_EQ(document_subtitle(app), "1920 × 1080 px · Bearbeitet");
    app.session.history.set_modified(false);
    EXPECT_EQ(document_subtitle(app), "1920 × 1080 px");
    // The language is shared by the whole process, so it is put back for the tests that run after
    // this one.
    set_current_lang(Lang::En);
}

TEST(TopBar, CheckColumnOnlyInView) {
    for (const Menu& menu : menus()) EXPECT_EQ(has_check_column(menu), menu.title == "View") << menu.title;
    // One checkable action is enough, wherever it stands in the menu.
    EXPECT_TRUE(has_check_column(Menu{"x", {kSeparator, Action{Tag::ThemeSet, 1}}}));
    EXPECT_FALSE(has_check_column(Menu{"x", {kSeparator, Action{Tag::Theme, 0}, Action{Tag::Language, 0}}}));
}

}  // namespace
}  // namespace kestro
