#include "app/platform/file_dialogs.hpp"

#include <fnmatch.h>

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(FileDialogs, SaveExtensionIsReplacedAddedOrKept) {
    struct Case {
        const char* chosen;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/photo.png", "kzp", "/d/photo.kzp"},
        {"/d/photo.KZP", "kzp", "/d/photo.KZP"},
        {"/d/photo.Kzp", "kzp", "/d/photo.Kzp"},
        {"/d/photo", "kzp", "/d/photo.kzp"},
        {"/d/photo.", "kzp", "/d/photo.kzp"},
        {"/d/archive.tar.gz", "kzp", "/d/archive.tar.kzp"},
        {"/d/photo.kzp.png", "kzp", "/d/photo.kzp.kzp"},
        // A leading dot starts the name, not an extension.
        {"/d/.kzp", "kzp", "/d/.kzp.kzp"},
        // A dotted folder does not lend the file an extension.
        {"/d.v2/photo", "kzp", "/d.v2/photo.kzp"},
        {"/d/photo.JPG", "jpg", "/d/photo.JPG"},
        {"/d/photo.jpg", "png", "/d/photo.png"},
        {"/d/photo.jpeg", "jpg", "/d/photo.jpg"},
        {"relative/Ünïcode.webp", "png", "relative/Ünïcode.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_extension_for_save(c.chosen, c.extension), std::filesystem::path(c.expected))
            << c.chosen << " for " << c.extension;
    }
}

TEST(FileDialogs, FilterPatternsMatchEveryLetterCase) {
    EXPECT_EQ(case_insensitive_pattern("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(case_insensitive_pattern("TIF"), "*.[tT][iI][fF]");
    EXPECT_EQ(case_insensitive_pattern("*"), "*");

    struct Case {
        const char* extension;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"png", "shot.png", true},   {"png", "SHOT.PNG", true},   {"png", "shot.pNg", true},
        {"png", "shot.pngx", false}, {"png", "shot.jpg", false},  {"png", "png", false},
        {"kzp", "a.b.KZP", true},    {"mp4", "clip.MP4", true},   {"mp4", "clip.MP5", false},
        {"*", "README", true},       {"*", "photo.PSB", true},
    };
    for (const Case& c : cases) {
        const std::string pattern = case_insensitive_pattern(c.extension);
        EXPECT_EQ(fnmatch(pattern.c_str(), c.name, 0) == 0, c.matches) << pattern << " on " << c.name;
    }
}

TEST(FileDialogs, DisabledDialogsAnswerCancelAtOnce) {
    set_native_dialogs_enabled(false);
    FileDialogRequest open;
    open.filters = {{"Images & projects", {"png", "kzp"}}, {"All files", {"*"}}};
    open.multiple = true;
    FileDialogRequest save;
    save.kind = FileDialogKind::save_file;
    save.filters = {{"Kestro project", {"kzp"}}};
    save.file_stem = "untitled";
    save.save_extension = "kzp";
    FileDialogRequest folder;
    folder.kind = FileDialogKind::choose_folder;
    for (const FileDialogRequest& request : {open, save, folder}) {
        const auto dialog = start_file_dialog(request);
        const auto answer = dialog->poll();
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->empty());
    }
    set_native_dialogs_enabled(true);
}

}  // namespace
}  // namespace kestro
