#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/font_face.hpp"
#include "core/fonts.hpp"
#include "core/tests/font_test_env.hpp"
#include "core/text.hpp"

using namespace kestro::core;
namespace fs = std::filesystem;
using testing_fonts::use_test_fonts;

namespace {

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// The id of the face from `file` in the system database.
std::optional<std::size_t> id_of_file(std::string_view file) {
    const auto& faces = system_font_db().faces();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (file_name(faces[i].path) == file) return i;
    }
    return std::nullopt;
}

bool has_noto_cjk() { return fs::is_regular_file(std::string(kNotoSansCjkFile)); }

}  // namespace

TEST(FontDb, FamilyQueriesAnswerOnlyForFamiliesThatReallyMatch) {
    use_test_fonts();
    const SystemFontDb& db = system_font_db();
    ASSERT_EQ(db.face_count(), 3u);

    struct Case {
        const char* family;
        const char* file;  // nullptr: no face
    } cases[] = {
        {"DejaVu Sans", "DejaVuSans.ttf"},  // the regular face, not the bold one of the same family
        {"dejavu sans", "DejaVuSans.ttf"},
        {"DejaVu Sans Mono", "DejaVuSansMono.ttf"},
        {"No Such Family", nullptr},  // fontconfig would substitute DejaVu Sans
        {"DejaVu", nullptr},
        {"DejaVu Sans:bold", nullptr},  // a name, never pattern text
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const auto id = db.query_family(c.family);
        if (c.file == nullptr) {
            EXPECT_FALSE(id.has_value());
        } else {
            ASSERT_TRUE(id.has_value());
            EXPECT_EQ(file_name(db.faces()[*id].path), c.file);
        }
    }
    EXPECT_TRUE(db.query_sans_serif().has_value());
    // No face of the test set covers Hangul.
    EXPECT_FALSE(db.query_language("ko", U'\uAC00').has_value());
}

TEST(FontDb, ResolveFollowsTheFallbackChain) {
    use_test_fonts();
    struct Case {
        std::optional<std::string> family;
        const char* family_out;
        const char* file;
    } cases[] = {
        {"DejaVu Sans Mono", "DejaVu Sans Mono", "DejaVuSansMono.ttf"},
        {"No Such Family", "DejaVu Sans", "DejaVuSans.ttf"},  // through the chain's "DejaVu Sans"
        {std::nullopt, "DejaVu Sans", "DejaVuSans.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family.value_or("(none)"));
        const auto face = resolve_font(c.family);
        ASSERT_TRUE(face.has_value());
        EXPECT_EQ(face->family, c.family_out);
        EXPECT_EQ(face->index, 0u);
        EXPECT_EQ(face->bytes.size(), fs::file_size(fs::path(testing_fonts::kDejaVuDir) / c.file));
    }
}

TEST(FontDb, FaceCacheKeysOnFileAndIndex) {
    use_test_fonts();
    const auto& faces = system_font_db().faces();
    const auto regular = id_of_file("DejaVuSans.ttf");
    const auto bold = id_of_file("DejaVuSans-Bold.ttf");
    ASSERT_TRUE(regular && bold);
    // Both files' first family is "DejaVu Sans" at index 0.
    ASSERT_EQ(faces[*regular].families.front(), faces[*bold].families.front());

    const auto r1 = load_face_data(faces, *regular);
    const auto b1 = load_face_data(faces, *bold);
    const auto r2 = load_face_data(faces, *regular);
    ASSERT_TRUE(r1 && b1 && r2);
    EXPECT_NE(r1->bytes.data(), b1->bytes.data());
    EXPECT_EQ(b1->bytes.size(), fs::file_size(fs::path(testing_fonts::kDejaVuDir) / "DejaVuSans-Bold.ttf"));
    EXPECT_EQ(r1->bytes.data(), r2->bytes.data());  // one mapping per face
    EXPECT_EQ(resolve_font(std::string("DejaVu Sans"))->bytes.data(), r1->bytes.data());
    // The mapping holds the file's bytes.
    std::ifstream in(faces[*bold].path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), b1->bytes.begin()));

    EXPECT_FALSE(load_face_data(faces, faces.size()).has_value());
    const FontFaceEntry missing[] = {{{"Gone"}, 0, "/nonexistent/font.ttf"}};
    EXPECT_FALSE(load_face_data(missing, 0).has_value());
}

TEST(FontDb, FamilyListIsSortedAndUnique) {
    use_test_fonts();
    EXPECT_EQ(list_font_families(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono"}));
}

TEST(FontDb, ScriptFallbackPicksTheTaggedFaceOfTheFirstUsableFile) {
    if (!has_noto_cjk()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    const fs::path dir = testing_fonts::make_temp_dir("kestro-fallback");
    const std::string garbage = (dir / "garbage.ttc").string();
    std::ofstream(garbage) << "not a font at all";
    const std::string folder = dir.string();
    const std::string_view usable[] = {"/nonexistent/msyh.ttc", folder, garbage, kNotoSansCjkFile};
    const std::string_view unusable[] = {"/nonexistent/msyh.ttc", folder, garbage};

    struct Case {
        std::optional<std::string_view> tag;
        std::uint32_t index;
        const char* family;
    } cases[] = {
        {std::nullopt, 0, "Noto Sans CJK JP"}, {"KR", 1, "Noto Sans CJK KR"}, {"SC", 2, "Noto Sans CJK SC"},
        {"TC", 3, "Noto Sans CJK TC"},        {"sc", 0, "Noto Sans CJK JP"},  // the tag is case-sensitive
        {"CJK SC", 0, "Noto Sans CJK JP"},    // a single word only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag.value_or("(none)")));
        const auto face = load_script_fallback_font(usable, c.tag);
        ASSERT_TRUE(face.has_value());
        EXPECT_EQ(face->index, c.index);
        EXPECT_EQ(face->family, c.family);
    }
    EXPECT_FALSE(load_script_fallback_font(unusable, "SC").has_value());
    fs::remove_all(dir);
}

TEST(FontDb, DefaultAndScriptFontsComeFromNotoSansCjk) {
    if (!has_noto_cjk()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    use_test_fonts();
    // The test configuration lacks the CJK family, so the default font comes
    // from the fixed file.
    const auto& def = default_font();
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->family, "Noto Sans CJK KR");
    EXPECT_EQ(def->index, 1u);
    auto parsed = ParsedFace::parse(*def);
    ASSERT_TRUE(parsed.ok());
    EXPECT_NE(parsed->glyph_index(U'\uAC00'), 0u);

    ensure_sc_fallback_font();
    ensure_tc_fallback_font();
    ensure_jp_fallback_font();
    ensure_sc_fallback_font();
    ASSERT_TRUE(sc_fallback_font() && tc_fallback_font() && jp_fallback_font());
    EXPECT_EQ(sc_fallback_font()->index, 2u);
    EXPECT_EQ(tc_fallback_font()->index, 3u);
    EXPECT_EQ(jp_fallback_font()->index, 0u);
    // Faces of one file keyed apart, each mapped once.
    EXPECT_EQ(sc_fallback_font()->bytes.size(), def->bytes.size());
    EXPECT_EQ(load_script_fallback_font(std::span(&kNotoSansCjkFile, 1), "SC")->bytes.data(),
              sc_fallback_font()->bytes.data());
}

namespace {

// Hides the fixed CJK font file in a private mount namespace; false where
// the process may not do that.
bool hide_fixed_font_folder(const fs::path& empty_dir) {
    fs::create_directories(empty_dir);
    const std::string folder = fs::path(std::string(kNotoSansCjkFile)).parent_path().string();
    if (!fs::is_directory(folder)) return true;  // nothing to hide
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(empty_dir.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs in a child process of its own, since the database is built once per
// process: a configuration with no fonts at all.
[[noreturn]] void check_no_fonts_and_exit() {
    const fs::path root = testing_fonts::make_temp_dir("kestro-nofonts");
    const std::string conf = testing_fonts::write_font_conf(root, root / "fonts");
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    const bool hidden = hide_fixed_font_folder(root / "empty");

    std::string failures;
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures += std::string(what) + "; ";
    };
    check(system_font_db().face_count() == 0, "database not empty");
    check(!resolve_font(std::string("DejaVu Sans")), "a family resolved");
    check(!resolve_font(std::nullopt), "the chain resolved");
    check(list_font_families().empty(), "families listed");
    TextProps props;
    props.text = "Hi";
    const auto image = render_text_layer(props);
    const auto layout = layout_text_caret(props);
    if (hidden) {
        check(!default_font(), "a default font");
        check(!image.ok() && image.error().display() == "no system font available", "render did not fail right");
        check(!layout.ok() && layout.error().display() == "no system font available", "layout did not fail right");
    } else {
        // Without the right to hide it, the fixed file must serve.
        check(default_font() && default_font()->family == "Noto Sans CJK KR", "no fixed default font");
        check(image.ok() && layout.ok(), "fixed default font unused");
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    std::fprintf(stderr, failures.empty() ? "no-fonts: ok (%s)\n" : "no-fonts: failed: %s\n",
                 failures.empty() ? (hidden ? "hidden" : "fixed file") : failures.c_str());
    std::fflush(stderr);
    ::_exit(failures.empty() ? 0 : 1);
}

}  // namespace

TEST(FontDbDeathTest, NoFontsAtAllMeansNoSystemFontAvailable) {
    // A fresh process for the child, not a fork of this one: the database
    // may already be built here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_no_fonts_and_exit(), ::testing::ExitedWithCode(0), "no-fonts: ok");
}
