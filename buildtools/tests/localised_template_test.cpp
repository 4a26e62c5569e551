/*
 * Checks the template expansion against a small table of two rows built by the fixture. Each test
 * passes a template text through the expansion and compares the outcome: exact lines for desktop
 * entries, selected lines and their order for XML, and exact messages for templates that must
 * fail. The marked cells make it visible which language and which row a piece of output came from.
 */
#include "buildtools/localised_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

// Two rows whose German cells carry the characters each format escapes;
// every other language shows its locale name.
class LocalisedTemplateTest : public ::testing::Test {
protected:
    // Cells stand in Lang order, English first, since the English cell is what a marker is looked
    // up by. German is the sixth.
    void SetUp() override {
        add({"Crop", "Crop@ko", "Crop@ja", "Crop@zh_CN", "Crop@zh_TW", "Zu;schnei\\den", "Crop@es", "Crop@fr",
             "Crop@it", "Crop@pt_BR"});
        add({"Tom & Jerry", "T&J@ko", "T&J@ja", "T&J@zh_CN", "T&J@zh_TW", "<Tom & Jerry>", "T&J@es", "T&J@fr",
             "T&J@it", "T&J@pt_BR"});
    }
    // The rows are rebuilt from the start on each call: growing cells_ may move its strings, and a
    // row cell that only refers to its text would be left dangling.
    void add(std::array<std::string, kLangCount> cells) {
        cells_.push_back(std::move(cells));
        rows_.clear();
        for (const auto& c : cells_) {
            TranslationRow row;
            for (std::size_t l = 0; l < kLangCount; ++l) row.cells[l] = c[l];
            rows_.push_back(row);
        }
    }
    // EXPECT_TRUE records a failure but carries on, so a failed result must not be dereferenced;
    // the empty string then fails the caller's comparison too.
    std::string expand(std::string_view text) {
        auto out = expand_localised_template(text, rows_);
        EXPECT_TRUE(out) << out.error().display();
        return out ? *out : std::string();
    }

    std::vector<std::array<std::string, kLangCount>> cells_;
    std::vector<TranslationRow> rows_;
};

TEST_F(LocalisedTemplateTest, DesktopLinesComeOutInEveryLanguageUnderTheirLocaleNames) {
    // Keywords is a list, so the semicolon inside the German cell is escaped, while the one after
    // the marker belongs to the template and stays a separator. Exec holds no marker and comes out
    // once.
    EXPECT_EQ(expand("[Desktop Entry]\nKeywords={{Crop}};Kestro;\nExec=kestro %F\n"),
              "[Desktop Entry]\n"
              "Keywords=Crop;Kestro;\n"
              "Keywords[ko]=Crop@ko;Kestro;\n"
              "Keywords[ja]=Crop@ja;Kestro;\n"
              "Keywords[zh_CN]=Crop@zh_CN;Kestro;\n"
              "Keywords[zh_TW]=Crop@zh_TW;Kestro;\n"
              "Keywords[de]=Zu\\;schnei\\\\den;Kestro;\n"
              "Keywords[es]=Crop@es;Kestro;\n"
              "Keywords[fr]=Crop@fr;Kestro;\n"
              "Keywords[it]=Crop@it;Kestro;\n"
              "Keywords[pt_BR]=Crop@pt_BR;Kestro;\n"
              "Exec=kestro %F\n");
    // Outside a list a semicolon is plain text; two markers on one line.
    const std::string comment = expand("Comment={{Crop}}: {{Tom & Jerry}}");
    // The line breaks on both sides pin the whole line. The template has no final one, but German
    // is followed by further languages.
    EXPECT_NE(comment.find("\nComment[de]=Zu;schnei\\\\den: <Tom & Jerry>\n"), std::string::npos) << comment;
    EXPECT_EQ(comment.substr(0, comment.find('\n')), "Comment=Crop: Tom & Jerry");
}

TEST_F(LocalisedTemplateTest, XmlLinesAreEscapedAndTaggedWithTheirLanguage) {
    // The English line is escaped as well, and the bare summary line is copied once. The semicolon
    // and backslash that desktop lines escape stay plain here.
    const std::string out = expand("<summary>\n  <p>{{Tom & Jerry}}</p>\n  <name kind=\"x\">{{Crop}}</name>\n");
    EXPECT_TRUE(out.starts_with("<summary>\n  <p>Tom &amp; Jerry</p>\n  <p xml:lang=\"ko\">T&amp;J@ko</p>\n"))
        << out;
    EXPECT_NE(out.find("\n  <p xml:lang=\"de\">&lt;Tom &amp; Jerry&gt;</p>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  <name xml:lang=\"pt_BR\" kind=\"x\">Crop@pt_BR</name>\n"), std::string::npos) << out;
    // The last p line runs straight into the English name line, which shows that output is grouped
    // by template line and not by language.
    EXPECT_TRUE(out.ends_with("  <p xml:lang=\"pt_BR\">T&amp;J@pt_BR</p>\n  <name kind=\"x\">Crop</name>\n"
                              "  <name xml:lang=\"ko\" kind=\"x\">Crop@ko</name>\n"
                              "  <name xml:lang=\"ja\" kind=\"x\">Crop@ja</name>\n"
                              "  <name xml:lang=\"zh_CN\" kind=\"x\">Crop@zh_CN</name>\n"
                              "  <name xml:lang=\"zh_TW\" kind=\"x\">Crop@zh_TW</name>\n"
                              "  <name xml:lang=\"de\" kind=\"x\">Zu;schnei\\den</name>\n"
                              "  <name xml:lang=\"es\" kind=\"x\">Crop@es</name>\n"
                              "  <name xml:lang=\"fr\" kind=\"x\">Crop@fr</name>\n"
                              "  <name xml:lang=\"it\" kind=\"x\">Crop@it</name>\n"
                              "  <name xml:lang=\"pt_BR\" kind=\"x\">Crop@pt_BR</name>\n"))
        << out;
}

TEST_F(LocalisedTemplateTest, UntranslatableLinesStopTheBuild) {
    // The lookup is exact, so "crop" does not find "Crop". The last case has a valid marker but
    // neither a key nor a tag to carry the language. Messages quote the line without its line
    // break.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"Comment={{Cropping}}\n", "no translation row for \"Cropping\""},
        {"Comment={{crop}}\n", "no translation row for \"crop\""},
        {"Comment={{Crop\n", "a marker is left open in: Comment={{Crop"},
        {"{{Crop}}\n", "no key to localise in: {{Crop}}"},
    };
    for (const auto& c : cases) {
        // Called directly, because expand() would count the expected failure as a test failure.
        const auto out = expand_localised_template(c.text, rows_);
        // ASSERT rather than EXPECT, since reading error() below needs a failed result.
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(out.error().display(), c.error);
    }
}

}  // namespace
}  // namespace kestro
