/*
 * Covers the way from dropped or pasted text to file paths. The first test pins the decoding of a
 * single URI and needs no files, as it compares paths only. The second runs whole clipboard texts
 * against real files in a temporary directory, because there a path counts only if it leads to a
 * file that can be opened.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/commands/clipboard.hpp"
#include "app/platform/uri_list.hpp"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The host must be empty or localhost in any letter case. Escapes are decoded once, byte by byte,
// so %25 becomes a plain percent sign and %E6%97%A5 becomes one character. A refused URI gives
// nullopt, never a partly decoded path.
TEST(FileUriPath, DecodesLocalFileUris) {
    const struct {
        const char* uri;
        std::optional<fs::path> path;
    } cases[] = {
        {"file:///home/me/my%20shot.png", "/home/me/my shot.png"},
        {"file://localhost/home/me/my%20shot.png", "/home/me/my shot.png"},
        {"file://LOCALHOST/a.png", "/a.png"},
        {"file:///tmp/%E6%97%A5%20%C3%A9.png", "/tmp/日 é.png"},
        {"file:///tmp/100%25.png", "/tmp/100%.png"},
        {"file:///tmp/a#b.png", std::nullopt},  // a fragment is no part of a file name
        {"file:///tmp/a%23b.png", "/tmp/a#b.png"},
        {"file:///tmp/plain.png", "/tmp/plain.png"},
        {"file://elsewhere/tmp/a.png", std::nullopt},  // another machine's file
        {"file:///tmp/bad%zz.png", std::nullopt},
        {"file:///tmp/a%2Fb.png", std::nullopt},  // an escaped "/" names no file
        {"file:///tmp/a%00b.png", std::nullopt},
        {"file:relative.png", std::nullopt},
        {"https://example.com/a.png", std::nullopt},
        {"/tmp/a.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_uri_path(c.uri), c.path) << c.uri;
}

// What file managers put on the clipboard: URIs with CRLF lines and
// comments, GNOME's copy header, or paths as they stand.
TEST(PastedFilePaths, TakesTheOpenableFilesOfEachForm) {
    // The process id keeps test runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kestro-paste-" + std::to_string(::getpid()));
    fs::create_directories(dir / "my shots");
    const fs::path shot = dir / "my shots" / "my shot.png";
    const fs::path notes = dir / "notes.txt";
    // One letter is no real picture, yet this file must be found and notes.txt must not, so the
    // choice cannot rest on the contents. The temporary stream closes at the end of the statement,
    // so the file is complete before it is looked up.
    std::ofstream(shot) << "x";
    std::ofstream(notes) << "x";
    // The spaces are escaped by hand, so finding the file proves that the text was decoded.
    const std::string uri = "file://" + (dir / "my%20shots" / "my%20shot.png").string();
    const struct {
        std::string text;
        std::size_t found;
    } cases[] = {
        {uri, 1},
        {"# copied\r\n" + uri + "\r\n", 1},
        {"x-special/nautilus-clipboard\ncopy\n" + uri + "\n", 1},
        {"file://localhost" + (dir / "my%20shots" / "my%20shot.png").string(), 1},
        {shot.string(), 1},
        {"  " + shot.string() + "  \n" + (dir / "my shots").string() + "\n" + notes.string(), 1},
        {"file://" + shot.string(), 1},  // a literal path behind file://
        {"file://elsewhere" + (dir / "my%20shots" / "my%20shot.png").string(), 0},
        {uri + "\n" + shot.string(), 2},
        {"", 0},
    };
    for (const auto& c : cases) {
        // In the case with three lines, the spaces around the first path are trimmed, then the
        // directory and the text file are dropped, which leaves one. The same file named twice, as
        // a URI and as a path, is returned twice.
        const auto paths = pasted_file_paths(c.text);
        ASSERT_EQ(paths.size(), c.found) << c.text;
        for (const auto& p : paths) EXPECT_EQ(p, shot) << c.text;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestro
