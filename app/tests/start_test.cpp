/*
 * Checks how start arguments turn into files, a script and its commands, how a backend list
 * becomes a bit set, and what the locale setup changes. The argument rows share one table that
 * goes through parse_command_line, with three results compared per row. The locale test alters
 * process-wide state, so it sets LC_CTYPE back before it ends.
 */
#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>

#include "app/platform/x11_title.hpp"
#include "app/start.hpp"

namespace kestro {
namespace {

struct CommandLineCase {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::optional<std::string> script;
    // Set only in rows where --screenshot supplies the script. The list keeps "shot:a;#b.png" and
    // "quit" apart, though the name itself holds the ';' that joins them in the script text.
    std::optional<std::vector<std::string>> commands;
};

TEST(CommandLine, OptionsAndFiles) {
    const CommandLineCase cases[] = {
        {{}, {}, std::nullopt, std::nullopt},
        {{"a.png", "-x", "b.png"}, {"a.png", "-x", "b.png"}, std::nullopt, std::nullopt},
        {{"--qa"}, {}, std::nullopt, std::nullopt},
        {{"--screenshot"}, {}, "shot:;quit", std::vector<std::string>{"shot:", "quit"}},
        {{"--qa", "wait:1", "--screenshot", "s.png"}, {}, "shot:s.png;quit",
         std::vector<std::string>{"shot:s.png", "quit"}},
        {{"--screenshot", "s.png", "--qa", "wait:1"}, {}, "wait:1", std::nullopt},
        {{"--QA", "x"}, {"--QA", "x"}, std::nullopt, std::nullopt},
        {{"--qa", "--screenshot"}, {}, "--screenshot", std::nullopt},
        {{"--screenshot", "a;#b.png"}, {}, "shot:a;#b.png;quit", std::vector<std::string>{"shot:a;#b.png", "quit"}},
        {{"--screenshot", "#c.png", "f.png"}, {"f.png"}, "shot:#c.png;quit",
         std::vector<std::string>{"shot:#c.png", "quit"}},
        // URIs from a file manager, decoded as pasted lists are; others as given.
        {{"file:///tmp/a%20b.png", "file:///tmp/%E6%97%A5.png", "file:///x/%25.png"},
         {"/tmp/a b.png", "/tmp/日.png", "/x/%.png"}, std::nullopt, std::nullopt},
        {{"file:///bad%zz.png", "file:relative.png", "https://host/a.png"},
         {"file:///bad%zz.png", "file:relative.png", "https://host/a.png"}, std::nullopt, std::nullopt},
        {{"--qa", "file:///tmp/s.qa"}, {}, "file:///tmp/s.qa", std::nullopt},
    };
    // Of --qa and --screenshot the later one wins: "wait:1" then "s.png" gives "shot:s.png;quit",
    // while the reverse order gives "wait:1" and no commands.
    for (const auto& c : cases) {
        const StartArgs got = parse_command_line(c.args);
        EXPECT_EQ(got.files, c.files);
        EXPECT_EQ(got.script, c.script);
        EXPECT_EQ(got.script_commands, c.commands);
    }
}

TEST(CommandLine, BackendPreference) {
    const BackendSet vk_dx = backend_bit(Backend::Vulkan) | backend_bit(Backend::Dx12);
    EXPECT_EQ(parse_backend_list("Vulkan, DX12"), vk_dx);
    EXPECT_EQ(parse_backend_list(" vk ,d3d12"), vk_dx);
    // Unknown names add no bit, so a list of nothing else gives 0.
    EXPECT_EQ(parse_backend_list("nothing,known"), 0);
    EXPECT_EQ(parse_backend_list(""), 0);
    EXPECT_EQ(parse_backend_list("gl"), backend_bit(Backend::OpenGl));
    EXPECT_EQ(parse_backend_list("GLES,metal"), backend_bit(Backend::OpenGl) | backend_bit(Backend::Metal));
    // A null or undecodable value falls back to OpenGl, but a readable list with no known name
    // stays 0.
    EXPECT_EQ(preferred_backends(nullptr), backend_bit(Backend::OpenGl));
    EXPECT_EQ(preferred_backends("vulkan,\xff"), backend_bit(Backend::OpenGl));  // not UTF-8
    EXPECT_EQ(preferred_backends("vulkan"), backend_bit(Backend::Vulkan));
    EXPECT_EQ(preferred_backends("nothing"), 0);
}

}  // namespace
// Xlib converts the UTF-8 title only under a UTF-8 character type; the
// numbers the program formats keep the C locale.
TEST(CharacterLocale, TextIsUtf8AndNumbersStayC) {
    use_utf8_character_locale();
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    // A null locale argument only queries, so this check changes nothing.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_STREQ(text, "2.5");
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace kestro
