/*
 * Checks the helpers behind the file choosers, then one real chooser. The first two tests are
 * pure: a chosen path and an extension give the final save path, and a filter extension gives a
 * glob that fnmatch judges. The third starts requests with native dialogs switched off and
 * switches them on again afterwards. The last needs a fixed order: SDL and a hidden window first,
 * that window registered as the dialog parent, then the dialog started, driven from outside by
 * xdotool and polled until it answers.
 */
#include "app/platform/file_dialogs.hpp"

#include <fnmatch.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Last: Xlib's macros would break the headers above.
#include <SDL.h>
#include <SDL_syswm.h>

namespace kestro {
namespace {

TEST(FileDialogs, SaveExtensionIsReplacedAddedOrKept) {
    struct Case {
        const char* chosen;
        const char* extension;
        const char* expected;
    };
    // An extension that already matches, ignoring case, stays as typed. Otherwise the part after
    // the last dot of the file name is replaced, or the extension is added if there is none. The
    // comparison is by spelling, so "photo.jpeg" saved as "jpg" becomes "photo.jpg".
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
    // Letters become two-character brackets, lower case first whatever the input's case. A lone
    // "*" stays bare rather than becoming "*.*", which would miss names without a dot such as
    // "README".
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
        // With flags 0 fnmatch is case-sensitive and returns 0 on a match, so the brackets alone
        // must absorb the case. The name "png" fails because the pattern demands a dot.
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
        // An answer that is present but empty means cancelled, while nullopt means still open.
        // There is a single poll, so the answer must be ready at once.
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->empty());
    }
    set_native_dialogs_enabled(true);
}

// Returns what a shell command prints, without trailing newlines, so that it can be compared or
// spliced into another command. The result is empty if the pipe can't be opened or nothing is
// printed; the exit status is ignored.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Needs an X display: the real chooser opens transient for our window,
// with the name field filled, and Return saves under that name.
TEST(DesktopFileDialogs, ASaveDialogOpensOverOurWindowAndAnswersTheName) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("parent", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    // SDL reads this version to learn the layout of the struct, so it must be filled in before the
    // query.
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window, &info), SDL_TRUE);
    set_dialog_parent(window);

    const auto dir = std::filesystem::temp_directory_path() / ("kestro_save_dialog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FileDialogRequest save;
    save.kind = FileDialogKind::save_file;
    save.title = "Kestro save " + std::to_string(::getpid());
    save.filters = {{"PNG image", {"png"}}, {"All files", {"*"}}};
    save.file_stem = "shot";
    save.save_extension = "png";
    save.start_folder = dir;
    const auto dialog = start_file_dialog(save);

    // The process id in the title and the ^ and $ anchors tie the search to this dialog. The sync
    // option waits for it to show, and the timeout turns a missing dialog into empty output after
    // 20 seconds.
    const std::string wid =
        command_output("timeout 20 xdotool search --sync --onlyvisible --name '^" + save.title + "$' | head -n 1");
    ASSERT_FALSE(wid.empty()) << "the dialog never appeared";
    char parent[32];
    // xprop prints the parent as a hexadecimal id after "# ", so the expected id is formatted the
    // same way.
    std::snprintf(parent, sizeof parent, "0x%lx", static_cast<unsigned long>(info.info.x11.window));
    EXPECT_EQ(command_output("xprop -id " + wid + " WM_TRANSIENT_FOR | sed 's/.*# //'"), parent);
    EXPECT_EQ(dialog->poll(), std::nullopt);  // open until answered

    // Waiting for the focus first keeps Return from reaching another window.
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + wid + " key Return").c_str()), 0);
    std::optional<std::vector<std::filesystem::path>> answer;
    // Waits up to 400 × 50 ms, or 20 seconds, plus the time spent polling.
    for (int i = 0; i < 400 && !answer; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = dialog->poll();
    }
    ASSERT_TRUE(answer.has_value()) << "no answer after Return";
    EXPECT_EQ(*answer, std::vector<std::filesystem::path>{dir / "shot.png"});

    // The parent is cleared while the window still exists, so that no destroyed window stays
    // registered.
    set_dialog_parent(nullptr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestro
