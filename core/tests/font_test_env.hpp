#pragma once
// Font tests run against a private fontconfig configuration holding a few
// DejaVu faces, so their results do not depend on what the machine has
// installed. It must be in place before the process-wide font database is
// first built.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestro::core::testing_fonts {

inline constexpr std::string_view kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
inline constexpr std::string_view kTestFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"};

// Writes a fonts.conf whose only font folder is `fonts_dir`, with the cache
// beside it, and returns the conf's path.
inline std::string write_font_conf(const std::filesystem::path& root, const std::filesystem::path& fonts_dir) {
    std::filesystem::create_directories(fonts_dir);
    const std::filesystem::path conf = root / "fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << fonts_dir.string() << "</dir>\n"
        << "  <cachedir>" << (root / "cache").string() << "</cachedir>\n"
        << "</fontconfig>\n";
    return conf.string();
}

inline std::filesystem::path make_temp_dir(std::string_view stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The folder the test configuration scans; set up once per process.
inline const std::filesystem::path& test_font_dir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::filesystem::path* dir = [] {
        const std::filesystem::path root = make_temp_dir("kestro-fonts");
        const std::filesystem::path fonts = root / "fonts";
        const std::string conf = write_font_conf(root, fonts);
        for (std::string_view name : kTestFontFiles) {
            std::filesystem::create_symlink(std::filesystem::path(kDejaVuDir) / name, fonts / name);
        }
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(test_font_dir().parent_path(), ignored);
        });
        return new std::filesystem::path(fonts);
    }();
    return *dir;
}

inline void use_test_fonts() { (void)test_font_dir(); }

}  // namespace kestro::core::testing_fonts
