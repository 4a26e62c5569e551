#include <gtest/gtest.h>

#include "app/app.hpp"

namespace kestro {
namespace {

TEST(QaScript, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_qa_script(""), V{});
    EXPECT_EQ(split_qa_script("# only\n\n   # comment\n;;"), V{});
    EXPECT_EQ(split_qa_script("  a ; b;\n#c;d\n e:1;x ;"), (V{"a", "b", "e:1", "x"}));
    EXPECT_EQ(split_qa_script("a\r\nb"), (V{"a", "b"}));
    EXPECT_EQ(split_qa_script("open:C:\\pics\\a.png"), V{"open:C:\\pics\\a.png"});
    // A "#" that is not at the start of a line is part of a command.
    EXPECT_EQ(split_qa_script("shot:a#b.png;quit"), (V{"shot:a#b.png", "quit"}));
    EXPECT_EQ(split_qa_script("\u3000wait:5\u00A0"), V{"wait:5"});
}

TEST(QaScript, Numbers) {
    using V = std::vector<float>;
    EXPECT_EQ(qa_numbers("10,abc,20"), (V{10.0f, 20.0f}));
    EXPECT_EQ(qa_numbers("800x600"), (V{800.0f, 600.0f}));
    EXPECT_EQ(qa_numbers(" -1.5e1 : +.5 ,3."), (V{-15.0f, 0.5f, 3.0f}));
    EXPECT_EQ(qa_numbers("inf,nan,1e,,"), V{});
    // Past the range of a float is no number (an infinity would turn into
    // NaN angles and sizes); below it is zero.
    EXPECT_EQ(qa_numbers("1e39,-1e39,5,1e-50"), (V{5.0f, 0.0f}));
}

class QaAssertTest : public ::testing::Test {
protected:
    App app;
    void SetUp() override {
        app.session.document.width = 800;
        app.session.document.height = 600;
        core::insert_layer(app.session.document, core::RgbaImage::filled(200, 100, {255, 0, 0, 255}), "Red", 10, -5,
                           core::LayerKind::raster());
    }
    std::string check(std::string_view expr) { return qa_assert(app, expr).value_or("PASS"); }
};

TEST_F(QaAssertTest, Keys) {
    const std::pair<const char*, const char*> cases[] = {
        {"size=800x600", "PASS"},
        {"size=800×600", "size=800×600: expected 800×600, got 800x600"},
        {"kind=image", "PASS"},
        {"text=Hello", "text=Hello: expected Hello, got (not a text layer)"},
        {"layer=10,-5,200,100", "PASS"},
        {"frame=200,100,0", "PASS"},
        {"layers=1", "PASS"},
        {"active=Red", "PASS"},
        {"selection=none", "PASS"},
        {"group=none", "PASS"},
        {"undo=0", "PASS"},
        {"tool=move", "PASS"},
        {"foo=1", "foo=1: unknown assertion foo"},
        {"layers", "layers: unknown assertion"},
        {"active=Red=x", "active=Red=x: expected Red=x, got Red"},
    };
    for (const auto& [expr, want] : cases) EXPECT_EQ(check(expr), want) << expr;
}

TEST_F(QaAssertTest, Pixels) {
    const std::pair<const char*, const char*> cases[] = {
        {"pixel:10,10=255,0,0,255", "PASS"},
        {"pixel:10,10=254,1,0,255~1", "PASS"},
        {"pixel:10,10=254,1,0,255", "pixel:10,10=254,1,0,255: expected 254,1,0,255, got [255, 0, 0, 255]"},
        {"pixel:10,10=255,0,0,255~-1", "pixel:10,10=255,0,0,255~-1: expected 255,0,0,255, got [255, 0, 0, 255]"},
        {"pixel:10,10=255,0,0", "pixel:10,10=255,0,0: use pixel:x,y=r,g,b,a[~tol]"},
        {"pixel:10,10", "pixel:10,10: use pixel:x,y=r,g,b,a[~tol]"},
        {"pixel:-1,0=0,0,0,0", "pixel:-1,0=0,0,0,0: point outside the canvas"},
        {"pixel:500,500=0,0,0,0", "PASS"},
        {"pixel:800,0=0,0,0,0", "pixel:800,0=0,0,0,0: point outside the canvas"},
    };
    for (const auto& [expr, want] : cases) EXPECT_EQ(check(expr), want) << expr;
}

TEST_F(QaAssertTest, Status) {
    set_status_success(app.status, "Cropped to 10×10");
    EXPECT_EQ(check("status~Cropped"), "PASS");
    EXPECT_EQ(check("status~"), "PASS");
    EXPECT_EQ(check("status~cropped"), "status~cropped: expected status containing cropped, got Cropped to 10×10");
}

TEST_F(QaAssertTest, TransformFrameRounds) {
    app.session.transform_sources.push_back(
        TransformSource{app.session.document.layers[0].image, app.session.document.layers[0].image, 120.5f, 99.4f, -0.4f});
    EXPECT_EQ(check("frame=121,99,-0"), "PASS");
}

}  // namespace
}  // namespace kestro
