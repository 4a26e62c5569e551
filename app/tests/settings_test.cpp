/*
 * Follows the settings record from text to disk: writing and reading its JSON, bringing stored
 * keymaps up to date, loading and saving the file, and merging the changes of two running editors.
 * A load starts a session and remembers what it read; a later save works out this session's own
 * changes against that and lays them over whatever the file holds by then. The file tests point
 * XDG_CONFIG_HOME at a folder of their own. The logger, the pending problem text and a save that
 * waits for its turn are shared by the whole process, so the order of loads, saves and
 * take_settings_problem calls matters within a test.
 */
#include "app/settings_json.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/settings.hpp"
#include "app/settings_merge.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

// Gives an empty string when the file cannot be opened, so callers compare the content or check
// that it is not empty. Binary mode keeps the bytes exact.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kDataDir = KESTRO_APP_TEST_DATA;

// The keymap the golden file holds; the real default table belongs to the
// actions module and changes with it.
Keymap fixture_keymap() {
    Keymap k;
    k.bindings["export"] = KeyCombo{.cmd = true, .shift = true, .alt = true, .key = "W"};
    // An id without a combo is an action unbound on purpose. It has to be written as null, since a
    // missing id would get its default back in the merge.
    k.bindings["quit"] = std::nullopt;
    k.version = 2;
    return k;
}

// Collects what the settings logger prints while it lives.
class LogCapture {
public:
    // Keeps the last 64 messages; older ones drop out. The pattern "%v" leaves the bare message,
    // without time or level, so that tests can compare whole lines.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("%v");
        core::logger("kestro::settings")->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = core::logger("kestro::settings")->sinks();
        // The logger is shared and owns a reference to the sink. Without this removal the sink
        // would stay attached after the test and go on collecting.
        std::erase(sinks, sink_);
    }
    // A copy would hold the same sink, and its destructor would detach it while the original still
    // listens.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        // The formatter ends each message with the platform's line ending, which is cut off here
        // so that lines compare with plain strings.
        for (auto& l : lines) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return lines;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Compares byte for byte in both directions: the default record gives the golden text, and that
// text, read and written again, gives itself. A renamed field, a changed order or another
// indentation fails here.
TEST(SettingsJson, DefaultRecordMatchesTheGoldenFileAndReadsBack) {
    Settings s;
    s.keymap = fixture_keymap();
    const std::string golden = read_text(kDataDir / "settings_default.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(settings_to_json(s), golden);

    auto back = settings_from_json(golden);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->keymap, s.keymap);
    EXPECT_EQ(back->batch, s.batch);
    EXPECT_EQ(back->frame, s.frame);
    EXPECT_EQ(settings_to_json(*back), golden);
}

TEST(SettingsJson, EveryVariantRoundTrips) {
    Settings s;
    s.keymap = fixture_keymap();
    s.copy_after_crop = true;
    s.theme = ThemeMode::Light;
    s.panel_open = false;
    s.panel_width = 301.25f;
    s.show_thirds = false;
    s.show_grid = true;
    // Covers the characters that need care in JSON: quotes and backslashes must be escaped, while
    // non-ASCII text passes through.
    s.recent = {"/home/u/a \"quoted\".png", "C:\\Users\\u\\b.jpg", "/tmp/日本.webp"};
    s.recent_fonts = {"Noto Sans CJK JP", "Inter"};
    s.frame.background.reset();
    s.frame.shadow_opacity = 0.1f;
    s.lang = Lang::ZhHant;
    s.batch.out_dir = "/out/dir";
    s.batch.suffix = "";

    // Row i is used together with formats[i], so three passes exercise three crops, three resizes
    // and three formats instead of running the 27 combinations.
    const std::vector<std::pair<core::BatchCrop, core::BatchResize>> geometry = {
        {{core::BatchCrop::Ratio{16, 9}}, {core::BatchResize::Fit{1920, 1080}}},
        {{core::BatchCrop::Size{640, 480}}, {core::BatchResize::Percent{33.3f}}},
        {{core::BatchCrop::None{}}, {core::BatchResize::Width{800}}},
    };
    const core::ExportFormat formats[] = {core::ExportFormat::jpeg(77), core::ExportFormat::webp(62.5f, true),
                                          core::ExportFormat::png()};
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        s.batch.crop = geometry[i].first;
        s.batch.resize = geometry[i].second;
        s.batch.format = formats[i];
        const std::string text = settings_to_json(s);
        auto back = settings_from_json(text);
        ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << text;
        EXPECT_EQ(back->batch, s.batch) << text;
        EXPECT_EQ(back->recent, s.recent);
        EXPECT_EQ(back->recent_fonts, s.recent_fonts);
        EXPECT_EQ(back->frame, s.frame);
        EXPECT_EQ(back->lang, s.lang);
        EXPECT_EQ(back->theme, s.theme);
        EXPECT_EQ(back->panel_width, s.panel_width);
        // Comparing the text a second time also covers the fields not compared one by one above,
        // such as show_grid and copy_after_crop.
        EXPECT_EQ(settings_to_json(*back), text);
    }
    s.batch.format = core::ExportFormat::jpeg(77);
    const std::string text = settings_to_json(s);
    // A variant with data becomes an object with the variant's name as its single key, one
    // indentation level deeper. A variant without data is a plain string, as "Png" is.
    EXPECT_NE(text.find("\"format\": {\n      \"Jpeg\": {\n        \"quality\": 77\n      }\n    },"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"C:\\\\Users\\\\u\\\\b.jpg\""), std::string::npos);
    EXPECT_NE(text.find("\"panel_width\": 301.25,"), std::string::npos);
}

TEST(SettingsJson, AcceptsTheGeneralRecordForms) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Each text sets the theme to Light and leaves the checked fields at their defaults. In the
    // array form the fields go by position: the keymap comes first, the theme fourth, and the
    // fields after the last element take their defaults.
    const Case cases[] = {
        {"only theme", R"({"theme": "Light"})"},
        {"whitespace and order", "\t\r\n { \"panel_open\" :true ,\n\"theme\":\"Light\"}\n "},
        {"unit variant as object", R"({"theme": {"Light": null}})"},
        {"unknown keys skipped", R"({"future": [1, {"x": null}], "theme": "Light", "other": "x"})"},
        {"array form", R"([{"bindings": {}, "version": 2}, false, ["None", [0.5, 0.5], "None", "Png", "_edit"],
                         "Light"])"},
    };
    for (const auto& c : cases) {
        auto s = settings_from_json(c.text);
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().display();
        EXPECT_EQ(s->theme, ThemeMode::Light) << c.name;
        EXPECT_TRUE(s->panel_open) << c.name;
        EXPECT_EQ(s->panel_width, 260.0f) << c.name;
        EXPECT_EQ(s->frame, core::FrameOpts{}) << c.name;
        EXPECT_FALSE(s->lang) << c.name;
    }
    // An integer where a float goes; a frame without "background" has none.
    auto s = settings_from_json(R"({"panel_width": 300, "frame": {"padding": 1, "radius": 2, "border": 0,
        "border_color": [1, 2, 3, 4], "shadow": 5, "shadow_opacity": 1}})");
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(s->panel_width, 300.0f);
    EXPECT_EQ(s->frame.radius, 2.0f);
    EXPECT_FALSE(s->frame.background);
    // A missing "keymap" keeps the whole default keymap.
    EXPECT_EQ(s->keymap, default_keymap());
}

TEST(SettingsJson, RefusesBadFilesWithTheReadersMessage) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // a part of the error text
    };
    // One bad value refuses the whole text; no field is salvaged. Defaults fill only missing
    // top-level fields, while a batch, frame, combo or keymap that is present must bring its
    // required fields. A repeated key is an error and not a case of the last one winning. The
    // byte-order mark is refused at this level, as load_settings strips it before parsing.
    const Case cases[] = {
        {"repeated key", R"({"theme": "Light", "theme": "Dark"})", "duplicate field `theme` at line 1 column"},
        {"combo without key", R"({"keymap": {"bindings": {"open": {"cmd": true}}}})", "missing field `key`"},
        {"keymap without bindings", R"({"keymap": {"version": 2}})", "missing field `bindings`"},
        {"batch without suffix", R"({"batch": {"crop": "None", "anchor": [0.5, 0.5], "resize": "None",
            "format": "Png"}})", "missing field `suffix`"},
        {"frame without padding", R"({"frame": {"radius": 2, "border": 0, "border_color": [1, 2, 3, 4],
            "shadow": 5, "shadow_opacity": 1}})", "missing field `padding`"},
        {"webp without lossless", R"({"batch": {"crop": "None", "anchor": [0.5, 0.5], "resize": "None",
            "format": {"Webp": {"quality": 80}}, "suffix": ""}})", "missing field `lossless`"},
        {"unknown language", R"({"lang": "Klingon"})", "unknown variant `Klingon`, expected one of"},
        {"jpeg quality 300", R"({"batch": {"crop": "None", "anchor": [0.5, 0.5], "resize": "None",
            "format": {"Jpeg": {"quality": 300}}, "suffix": ""}})", "u8"},
        {"fraction for an integer", R"({"frame": {"padding": 1.5}})", "expected u32"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"trailing text", R"({"theme": "Dark"} x)", "trailing characters at line 1 column"},
        {"null in a float", R"({"panel_width": null})", "invalid type: null, expected f32"},
        {"wrong type", R"({"snap": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"number for a name", R"({"theme": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 11"},
        {"short anchor", R"({"batch": {"crop": "None", "anchor": [0.5], "resize": "None", "format": "Png",
            "suffix": ""}})", "invalid length 1, expected tuple struct Anchor with 2 elements"},
        {"short colour", R"({"frame": {"padding": 1, "radius": 2, "border": 0, "border_color": [1, 2, 3],
            "shadow": 5, "shadow_opacity": 1}})", "invalid length 3"},
        {"bare data variant", R"({"batch": {"crop": "Ratio", "anchor": [0.5, 0.5], "resize": "None",
            "format": "Png", "suffix": ""}})", "expected tuple variant"},
        {"short keymap array", R"({"keymap": []})", "invalid length 0, expected struct Keymap with 2 elements"},
        {"top level not a record", R"("settings")", "expected struct Settings"},
        {"empty file", "", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto s = settings_from_json(c.text);
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_NE(s.error().display().find(c.message), std::string::npos) << c.name << ": " << s.error().display();
        // Every refusal carries its place in the text, counted from 1: in {"theme": 5} the 5 is
        // the eleventh character, hence column 11.
        EXPECT_NE(s.error().display().find(" at line "), std::string::npos) << c.name << ": " << s.error().display();
    }
}

// JSON has no NaN or infinity, and the reader refuses null where a float belongs. Writing null for
// one broken number would therefore cost the user the whole file at the next load, so the writer
// puts the field's default in its place.
TEST(SettingsJson, NonFiniteFloatsAreWrittenAsTheirDefaults) {
    Settings s;
    s.panel_width = std::numeric_limits<float>::quiet_NaN();
    s.frame.shadow_opacity = std::numeric_limits<float>::infinity();
    s.batch.anchor.x = -std::numeric_limits<float>::infinity();
    s.batch.resize.value = core::BatchResize::Percent{std::numeric_limits<float>::quiet_NaN()};
    const std::string text = settings_to_json(s);
    // The only nulls are the absent output folder and language.
    std::size_t nulls = 0;
    // Moving on by one character after each hit is enough, because "null" cannot overlap itself. A
    // third hit would mean that a float was written as null.
    for (auto at = text.find("null"); at != std::string::npos; at = text.find("null", at + 1)) ++nulls;
    EXPECT_EQ(nulls, 2u) << text;
    auto back = settings_from_json(text);
    ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << text;
    EXPECT_EQ(back->panel_width, 260.0f);
    EXPECT_EQ(back->frame.shadow_opacity, 0.45f);
    EXPECT_EQ(back->batch.anchor.x, 0.5f);
    EXPECT_EQ(back->batch.resize, core::BatchResize{core::BatchResize::Percent{100.0f}});
}

// A file name that is not UTF-8 (a Latin-1 name, say) is stored as a
// percent-encoded file:// URI and reads back to the same bytes; UTF-8 paths
// stay exactly as stored files have them.
TEST(SettingsJson, PathsThatAreNotUtf8AreKeptAsFileUris) {
    const LogCapture log;
    Settings s;
    // The second path holds E9, which the following space does not continue as UTF-8. The last
    // holds FF and FE, bytes that UTF-8 does not use at all.
    s.recent = {"/ok/first.png", std::string("/bad/caf\xE9 100%.png"), "/ok/日本.png", std::string("/bad/\xFF\xFE")};
    // C3 opens a two-byte UTF-8 sequence, and "(" (28 in hex) cannot continue it, so the name as a
    // whole is not UTF-8.
    s.batch.out_dir = std::string("/bad/\xC3(dir");
    const std::string text = settings_to_json(s);
    EXPECT_NE(text.find("\"/ok/first.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"/ok/日本.png\""), std::string::npos) << text;
    // The literal percent sign has to become %25 as well, or decoding could not tell it from the
    // start of an escape.
    EXPECT_NE(text.find("\"file:///bad/caf%E9%20100%25.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"out_dir\": \"file:///bad/%C3%28dir\""), std::string::npos) << text;
    auto back = settings_from_json(text);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->recent, s.recent);
    EXPECT_EQ(back->batch.out_dir, s.batch.out_dir);
    EXPECT_EQ(settings_to_json(*back), text);
    EXPECT_TRUE(log.lines().empty());
}

// ---- keymap merge -------------------------------------------------------------

Keymap defaults_fixture() {
    // A small default table of its own, so the merge cases do not shift when a real shortcut
    // changes. It has no tool_mosaic on purpose: one case needs a retired id without a default.
    Keymap k;
    k.bindings["export"] = KeyCombo{.cmd = true, .shift = true, .alt = true, .key = "W"};
    k.bindings["resize"] = KeyCombo{.cmd = true, .alt = true, .key = "I"};
    k.bindings["tool_pen"] = KeyCombo{.key = "B"};
    k.bindings["undo"] = KeyCombo{.cmd = true, .key = "Z"};
    return k;
}

// Builds the keymap part of a settings text around two JSON fragments and reads it without
// merging, so a test sees the version as stored. A null version_json leaves the key out, which
// reads as version 0. On a parse error the test is marked failed and goes on with an empty keymap.
Keymap stored(const char* bindings_json, const char* version_json) {
    std::string text = std::string(R"({"keymap": {"bindings": )") + bindings_json;
    if (version_json != nullptr) text += std::string(R"(, "version": )") + version_json;
    text += "}}";
    auto s = settings_from_json(text);
    EXPECT_TRUE(s.ok()) << s.error().display();
    return s.ok() ? s->keymap : Keymap{};
}

TEST(SettingsKeymap, MigratesRetiredDefaultsAndFillsMissingDefaults) {
    const Keymap defaults = defaults_fixture();
    const KeyCombo cmd_e{.cmd = true, .key = "E"};
    const KeyCombo cmd_k{.cmd = true, .key = "K"};
    struct Case {
        const char* name;
        const char* bindings;
        const char* version;  // null: key absent
        const char* id;
        // The inner none is an entry that exists but is unbound. The cases spell it
        // std::optional<KeyCombo>(), since a bare std::nullopt would set the outer one and mean no
        // entry at all.
        std::optional<std::optional<KeyCombo>> expected;  // outer none: no entry
    };
    // Below version 2, an entry that still equals a retired default takes the new one: Cmd+E on
    // export turns into the fixture's W combo, while Cmd+K, the user's own choice, stays. From
    // version 2 on, the same keys count as chosen, so P stays on the pen.
    const Case cases[] = {
        {"old Cmd+E export takes the new default", R"({"export": {"cmd": true, "key": "E"}})", nullptr, "export",
         defaults.bindings.at("export")},
        {"old export bound elsewhere stays", R"({"export": {"cmd": true, "key": "K"}})", "1", "export", cmd_k},
        {"old P pen takes the new default", R"({"tool_pen": {"key": "P"}})", "0", "tool_pen",
         defaults.bindings.at("tool_pen")},
        {"version 2 keeps P on the pen", R"({"tool_pen": {"key": "P"}})", "2", "tool_pen", KeyCombo{.key = "P"}},
        {"newer version kept as it is", R"({"export": {"cmd": true, "key": "E"}})", "7", "export", cmd_e},
        {"explicit null stays unbound", R"({"undo": null})", "2", "undo", std::optional<KeyCombo>()},
        {"retired null stays unbound", R"({"export": null})", nullptr, "export", std::optional<KeyCombo>()},
        {"unknown id stays", R"({"no_such_action": {"key": "Q"}})", "2", "no_such_action", KeyCombo{.key = "Q"}},
        {"missing entry gets its default", R"({})", "2", "undo", defaults.bindings.at("undo")},
        {"retired id without a default disappears", R"({"tool_mosaic": {"key": "M"}})", nullptr, "tool_mosaic",
         std::nullopt},
    };
    for (const auto& c : cases) {
        Keymap k = stored(c.bindings, c.version);
        // Taken before the merge, which raises the version in place.
        const std::uint32_t stored_version = k.version;
        merge_keymap(k, defaults);
        const auto it = k.bindings.find(c.id);
        if (!c.expected) {
            EXPECT_EQ(it, k.bindings.end()) << c.name;
        } else {
            ASSERT_NE(it, k.bindings.end()) << c.name;
            EXPECT_EQ(it->second, *c.expected) << c.name;
        }
        // The version moves up to 2 and not down: 0 becomes 2, and 7, written by a newer editor,
        // stays 7.
        EXPECT_EQ(k.version, std::max<std::uint32_t>(stored_version, 2)) << c.name;
        // Whatever was stored, each default action has an entry afterwards, bound or not,
        // including in a keymap of a newer version.
        for (const auto& [id, combo] : defaults.bindings) EXPECT_TRUE(k.bindings.contains(id)) << c.name << " " << id;
    }
}

TEST(SettingsKeymap, MigratedVersionIsWrittenAndUnknownIdsSurvive) {
    Keymap k = stored(R"({"zzz_custom": {"ctrl": true, "key": "F5"}, "export": {"cmd": true, "key": "E"}})", nullptr);
    // A keymap without a version counts as older than version 1, so the retired defaults are
    // migrated.
    EXPECT_EQ(k.version, 0u);
    merge_keymap(k, defaults_fixture());
    Settings s;
    s.keymap = k;
    const std::string text = settings_to_json(s);
    // The line break straight after the 2, with no comma, also pins the version as the last key of
    // the keymap.
    EXPECT_NE(text.find("\"version\": 2\n"), std::string::npos);
    EXPECT_NE(text.find("\"zzz_custom\": {"), std::string::npos);
    // Bindings come out in byte order of their ids.
    EXPECT_LT(text.find("\"export\""), text.find("\"resize\""));
    EXPECT_LT(text.find("\"undo\""), text.find("\"zzz_custom\""));
}


// ---- the file ---------------------------------------------------------------

// A fresh settings folder for one test.
class SettingsFile : public ::testing::Test {
protected:
    // Runs before each test. The process id and the test's name keep parallel runs out of each
    // other's folders, and the removal clears what a run that was cut short may have left under
    // the same name.
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("kestro_settings_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    }
    // The environment variable stays set; the next test of this fixture overwrites it in SetUp.
    void TearDown() override { std::filesystem::remove_all(home_); }
    std::filesystem::path file() const { return home_ / "Kestro" / "settings.json"; }
    // Writes the file directly, not through save_settings, so it can hold broken text or play the
    // part of another program. An earlier file is overwritten in full.
    void write(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::filesystem::path home_;
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndTheFirstSaveCreatesTheFolder) {
    const LogCapture log;
    const Settings s = load_settings().settings;
    EXPECT_EQ(settings_to_json(s), settings_to_json(Settings{}));
    // Loading alone leaves no trace on disk; the folder appears with the first save.
    EXPECT_FALSE(std::filesystem::exists(home_ / "Kestro"));
    Settings changed = s;
    changed.show_grid = true;
    save_settings(changed);
    EXPECT_EQ(read_text(file()), settings_to_json(changed));
    EXPECT_TRUE(load_settings().settings.show_grid);
    // Only the file itself is left: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsFile, BadFilesGiveDefaultsAndAreKeptBeforeTheNextSave) {
    // The suffix is added to the whole name, giving settings.json.bad beside the file.
    const std::filesystem::path kept = file().string() + ".bad";
    // Several of these contain a perfectly readable "Light" theme. The load must still give
    // System, which shows that nothing is taken from a file that fails anywhere.
    const std::string bad[] = {
        R"({"theme": "Light", "theme": "Dark"})",
        R"({"keymap": {"bindings": {"open": {"cmd": true}}}})",
        R"({"lang": "Klingon", "theme": "Light"})",
        R"({"theme": "Light"},)",
        R"({"theme": "Light", "recent": ["/a.png",]})",
        R"({"panel_width": NaN, "theme": "Light"})",
        "{\"theme\": \"Light\"\x01}",
        R"({"panel_width": null, "theme": "Light"})",
    };
    for (const auto& text : bad) {
        write(text);
        // A new capture for each text, made after the file is written, so that the line counts
        // below belong to this load and save alone.
        const LogCapture log;
        const LoadedSettings loaded = load_settings();
        EXPECT_EQ(loaded.settings.theme, ThemeMode::System) << text;
        EXPECT_EQ(settings_to_json(loaded.settings), settings_to_json(Settings{})) << text;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u) << text;
        // rfind with position 0 finds the text at the very start or not at all, which makes it a
        // prefix test.
        EXPECT_EQ(lines[0].rfind("settings: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(" at line 1 column "), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; using defaults")) << lines[0];
        EXPECT_EQ(lines[1], "settings: the unreadable file was kept as " + kept.string());
        EXPECT_EQ(loaded.kept_as, kept) << text;
        // The file itself stays until the first save; the copy outlives it,
        // and replaces the copy of an earlier bad file.
        EXPECT_EQ(read_text(file()), text);
        Settings changed = loaded.settings;
        changed.show_grid = true;
        save_settings(changed);
        EXPECT_EQ(read_text(file()), settings_to_json(changed));
        EXPECT_EQ(read_text(kept), text);
        // Kept at the load: the save that replaces it has nothing to add.
        EXPECT_EQ(log.lines().size(), 2u) << text;
    }
    // A file that reads leaves the copy of the last bad one alone.
    const LoadedSettings good = load_settings();
    EXPECT_TRUE(good.settings.show_grid);
    EXPECT_FALSE(good.kept_as);
    // Each pass replaced the copy of the one before, so the last bad text is what remains.
    EXPECT_EQ(read_text(kept), bad[std::size(bad) - 1]);
}

TEST_F(SettingsFile, AByteOrderMarkIsSkipped) {
    // The three bytes EF BB BF are the UTF-8 byte-order mark that some text editors put first.
    // settings_from_json refuses them, so the loader has to take them off.
    write("\xEF\xBB\xBF{\"theme\": \"Light\", \"show_grid\": true}");
    const LogCapture log;
    const LoadedSettings loaded = load_settings();
    EXPECT_EQ(loaded.settings.theme, ThemeMode::Light);
    EXPECT_TRUE(loaded.settings.show_grid);
    EXPECT_FALSE(loaded.kept_as);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsFile, AHugeFileIsNotReadAndIsMovedAsideBeforeTheNextSave) {
    write(R"({"theme": "Light"})");
    // Sparse: gigabytes on paper, nothing on disk, and never read.
    const std::uint64_t size = std::uint64_t{3} << 30;
    std::filesystem::resize_file(file(), size);
    const std::filesystem::path kept = file().string() + ".bad";
    const LogCapture log;
    const LoadedSettings loaded = load_settings();
    EXPECT_EQ(settings_to_json(loaded.settings), settings_to_json(Settings{}));
    EXPECT_EQ(loaded.kept_as, kept);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "settings: " + file().string() + " is larger than 4 MiB; using defaults");
    EXPECT_EQ(lines[1], "settings: the unreadable file was kept as " + kept.string());
    save_settings(loaded.settings);
    // The kept file has the full size, so nothing was cut off at the limit when it was put aside.
    EXPECT_EQ(std::filesystem::file_size(kept), size);
}

// Settings that cannot be kept: the defaults, the reason told once (at the
// load, not again at the saves), and whatever stands at the path stays as
// it was. A FIFO or a device is never opened: a read would block or never end.
TEST_F(SettingsFile, AFileThatCannotBeKeptIsToldOnceAndLeftAlone) {
    namespace fs = std::filesystem;
    // make builds the obstacle at the settings path, and why is the end of the expected reason:
    // the system's error text, or "not a regular file" where the kind of file is what rules it
    // out.
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::function<fs::path(const fs::path& file)> where;  // the path the reason names
        const char* why;
    };
    const auto same = [](const fs::path& f) { return f; };
    // Links are judged by what they lead to, so a link to a FIFO or to a device is refused like
    // the thing itself.
    const Case cases[] = {
        {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, same, "Is a directory"},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, same, "not a regular file"},
        {"link to a fifo",
         [](const fs::path& f) {
             ASSERT_EQ(::mkfifo((f.parent_path() / "fifo").c_str(), 0600), 0);
             fs::create_symlink(f.parent_path() / "fifo", f);
         },
         same, "not a regular file"},
        {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, same, "not a regular file"},
        {"link loop",
         [](const fs::path& f) {
             fs::create_symlink(f.parent_path() / "b", f);
             fs::create_symlink(f, f.parent_path() / "b");
         },
         same, "Too many levels of symbolic links"},
        {"folder is a file",
         [](const fs::path& f) {
             // remove takes away only an empty folder, which this one still is: it was created
             // just before make runs.
             fs::remove(f.parent_path());
             std::ofstream(f.parent_path()) << "x";
         },
         same, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's obstacle, so that each case starts from an empty settings
        // folder.
        fs::remove_all(home_);
        fs::create_directories(file().parent_path());
        c.make(file());
        // symlink_status looks at the entry itself without following a link. The type is a folder
        // in most cases and a regular file in the last one, and neither load nor save may change
        // it.
        const auto before = fs::symlink_status(file().parent_path().parent_path() / "Kestro").type();
        const LogCapture log;
        EXPECT_EQ(settings_to_json(load_settings().settings), settings_to_json(Settings{}));
        const std::string reason = c.where(file()).string() + ": " + c.why;
        EXPECT_EQ(take_settings_problem(), reason);
        // Taking the problem also clears it, so the window can ask on each frame and show it once.
        EXPECT_EQ(take_settings_problem(), std::nullopt);
        Settings changed;
        changed.show_grid = true;
        save_settings(changed);
        // The save fails for the same reason as the load, so it is logged again but not handed to
        // the window a second time.
        EXPECT_EQ(take_settings_problem(), std::nullopt);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "settings: " + reason + "; using defaults");
        EXPECT_EQ(lines[1], "settings: write " + reason);
        EXPECT_EQ(fs::symlink_status(file().parent_path().parent_path() / "Kestro").type(), before);
        // The name is a const char*, so the comparison goes through std::string; comparing two
        // pointers would compare addresses.
        if (c.name == std::string("folder")) EXPECT_TRUE(fs::is_directory(file() / "inside"));
        if (c.name == std::string("fifo")) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
        if (c.name == std::string("link to a fifo")) {
            EXPECT_TRUE(fs::is_symlink(file()));
            EXPECT_TRUE(fs::is_fifo(home_ / "Kestro" / "fifo"));
        }
        if (c.name == std::string("link to a device")) EXPECT_EQ(fs::read_symlink(file()), "/dev/zero");
    }
}

// A folder the process may not write in: seen as root too, where
// permission bits stop nothing, through a file system that takes no new
// files (/proc). The reason comes from the failed save, once.
TEST_F(SettingsFile, AFolderThatTakesNoFileIsToldAtTheFirstSave) {
    // Only the variable changes, not home_, so TearDown still removes the test's own folder and
    // leaves /proc alone.
    setenv("XDG_CONFIG_HOME", "/proc", 1);
    const LogCapture log;
    load_settings();
    save_settings(Settings{});
    const auto reason = take_settings_problem();
    ASSERT_TRUE(reason);
    // Checks just the start of the reason, because the rest is the system's wording for the failed
    // step.
    EXPECT_TRUE(reason->starts_with("/proc/Kestro")) << *reason;
    // The second save fails in the same way, and the unchanged reason is not reported again.
    save_settings(Settings{});
    EXPECT_EQ(take_settings_problem(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists("/proc/Kestro"));
}

// Two editors at once: each save carries only its own session's changes
// onto the file as the other left it; recent files merge, newest first.
TEST_F(SettingsFile, TwoEditorsKeepEachOthersChanges) {
    write(R"({"theme": "Dark", "recent": ["/old.png"]})");
    Settings mine = load_settings().settings;
    // The other editor turns the grid on and opens a file meanwhile.
    Settings theirs = mine;
    theirs.show_grid = true;
    theirs.recent.insert(theirs.recent.begin(), "/theirs.png");
    theirs.keymap.bindings["export"] = std::nullopt;
    // The other editor's save is played by a direct write, because a real load or save here would
    // move this process's own session along.
    write(settings_to_json(theirs));
    // This one opens a file and switches the theme.
    mine.recent.insert(mine.recent.begin(), "/mine.png");
    mine.theme = ThemeMode::Light;
    // Against the record this session loaded, only the theme and the recent list differ, so only
    // these go into the file. The grid and the export binding come from the disk.
    save_settings(mine);
    // Read aside: loading would start a new session.
    const auto stored = [&] { return settings_from_json(read_text(file())).value(); };
    Settings on_disk = stored();
    EXPECT_TRUE(on_disk.show_grid);
    EXPECT_EQ(on_disk.theme, ThemeMode::Light);
    EXPECT_EQ(on_disk.keymap.bindings.at("export"), std::nullopt);
    // Both lists grew from /old.png. This session's new entry goes first, then the other's, then
    // the shared one.
    EXPECT_EQ(on_disk.recent, (std::vector<std::filesystem::path>{"/mine.png", "/theirs.png", "/old.png"}));
    // A later save of this session does not undo the other's grid.
    mine.snap = false;
    // mine still has the grid off, as it was at the load. Saving the record as a whole, or
    // comparing it with the file, would turn the grid off again; comparing with what this session
    // had shows that it did not touch the field.
    save_settings(mine);
    on_disk = stored();
    EXPECT_TRUE(on_disk.show_grid);
    EXPECT_FALSE(on_disk.snap);
}

TEST_F(SettingsFile, StoredKeymapIsMergedWithTheDefaults) {
    // Without a version the keymap counts as version 0, so this load both migrates it and fills in
    // the default bindings.
    write(R"({"theme": "Light", "keymap": {"bindings": {"zz_unknown": null}}})");
    const Settings s = load_settings().settings;
    EXPECT_EQ(s.theme, ThemeMode::Light);
    EXPECT_EQ(s.keymap.version, 2u);
    EXPECT_TRUE(s.keymap.bindings.contains("zz_unknown"));
    // The exact number has to follow when an action with a binding is added or removed. It also
    // keeps the loop below from passing on an empty table.
    ASSERT_EQ(default_keymap().bindings.size(), 55u);
    for (const auto& [id, combo] : default_keymap().bindings) EXPECT_EQ(s.keymap.bindings.at(id), combo) << id;
    write(R"({"theme": "Light"})");
    EXPECT_EQ(load_settings().settings.keymap, default_keymap());
}

// A file that can be read but not replaced (read-only, or in a folder that
// takes no new file) still gives its settings; the status says that
// changes cannot be saved, and a save leaves the file as it was. Made so
// by the immutable flag, which holds for root too.
TEST_F(SettingsFile, AFileThatCannotBeWrittenIsStillRead) {
    namespace fs = std::filesystem;
    // Reads the flags first and changes one bit, so the others stay as they are. Returns false
    // when the file system has no such flags or the process lacks the right to set them; the new
    // value is not written unless the read succeeded.
    const auto set_immutable = [](const fs::path& p, bool on) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    };
    const std::string stored = R"({"theme": "Dark", "show_grid": true})";
    // Locks the file itself in the first round and its folder in the second, where the file could
    // be written but no temporary file can be created beside it.
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "folder" : "file");
        write(stored);
        const fs::path locked = whole_folder ? file().parent_path() : file();
        if (!set_immutable(locked, true)) GTEST_SKIP() << "no immutable flag here";
        // Takes the flag off at the end of each round, also when a failed ASSERT returns early. An
        // immutable file or folder could not be removed by TearDown or rewritten by the next
        // round.
        struct Unlock {
            std::function<void()> undo;
            ~Unlock() { undo(); }
        } unlock{[&] { set_immutable(locked, false); }};
        const LogCapture log;
        const LoadedSettings loaded = load_settings();
        EXPECT_EQ(loaded.settings.theme, ThemeMode::Dark);
        EXPECT_TRUE(loaded.settings.show_grid);
        EXPECT_EQ(loaded.settings.keymap, default_keymap());
        EXPECT_FALSE(loaded.kept_as);
        // The reason names the path that blocks the save: the file in one round, the folder in the
        // other.
        const std::string reason = locked.string() + ": Operation not permitted";
        EXPECT_EQ(take_settings_problem(), reason);
        Settings changed = loaded.settings;
        changed.snap = false;
        save_settings(changed);
        // Waiting is for a save that met another one at work. Here a later try would fail as well,
        // so nothing is queued.
        EXPECT_FALSE(settings_save_waiting());
        EXPECT_EQ(take_settings_problem(), std::nullopt);
        EXPECT_EQ(read_text(file()), stored);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"settings: " + reason + "; changes will not be saved",
                                                         "settings: write " + reason}));
    }
}

// Two editors saving one folder at once: one flips the grid, the other
// snapping, a few times each, started together; the file ends with both
// last changes, in every round. Each editor is its own process, saving
// through the real path. (Without the lock a third of the rounds lose one.)
TEST_F(SettingsFile, TwoEditorsSavingAtOnceLoseNoChange) {
    // The odd number of flips matters: five turn the grid from off to on and snapping from on to
    // off. An even number would end where it began, and a lost change could not be seen.
    constexpr int kRounds = 20, kToggles = 5;
    for (int round = 0; round < kRounds; ++round) {
        write("{}");
        // Serves as a starting gate. No byte is sent: the children block in read until the last
        // write end is closed, and read then returns 0 in both.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> editors;
        for (const bool grid : {true, false}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child must close its own write end, or its read would not end. It leaves through
            // _exit so that the test framework's cleanup does not run a second time in the copy.
            // The exit codes are 0 for success, 2 for a settings problem and 3 for a broken gate.
            if (pid == 0) {
                ::close(go[1]);
                // Loads before the gate opens, so both editors start from the same record and have
                // to merge each other's saves.
                Settings s = load_settings().settings;
                char start = 0;
                if (::read(go[0], &start, 1) != 0) ::_exit(3);  // both start at once
                for (int i = 0; i < kToggles; ++i) {
                    // A reference to the one field this editor owns; the other field changes on
                    // disk only through the other process.
                    bool& field = grid ? s.show_grid : s.snap;
                    field = !field;
                    save_settings(s);
                    // A window would retry on its next frames.
                    while (settings_save_waiting()) retry_settings_save(std::chrono::milliseconds(5));
                }
                ::_exit(take_settings_problem() ? 2 : 0);
            }
            editors.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t pid : editors) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // WIFEXITED comes first because the exit code means something only when the child was
            // not ended by a signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        auto on_disk = settings_from_json(read_text(file()));
        ASSERT_TRUE(on_disk.ok()) << on_disk.error().display();
        EXPECT_TRUE(on_disk->show_grid) << "round " << round;
        EXPECT_FALSE(on_disk->snap) << "round " << round;
    }
}

// A save that finds another editor's save holding the folder waits a
// moment, then waits for a later try: the window is never held long, and
// the change lands once the other is done.
TEST_F(SettingsFile, ASaveThatMeetsAnotherWaitsForItsTurn) {
    write(R"({"theme": "Dark"})");
    Settings s = load_settings().settings;
    // The lock is taken on the settings folder itself, so no separate lock file appears in it.
    const int other = ::open(file().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock belongs to the open file description, not to the process. This second open of the
    // folder therefore blocks a save made by the same process, just as another editor's lock
    // would.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);  // the other editor's save
    s.show_grid = true;
    save_settings(s);
    EXPECT_TRUE(settings_save_waiting());
    s.snap = false;
    save_settings(s);  // the newer record replaces the waiting one
    // A wait of zero tries the lock once and returns at once. The lock is still held here, so the
    // save goes on waiting and the file below is unchanged.
    retry_settings_save(std::chrono::milliseconds(0));
    EXPECT_TRUE(settings_save_waiting());
    EXPECT_EQ(read_text(file()), R"({"theme": "Dark"})");
    ::close(other);
    // Closing the descriptor released the lock, so this single try gets it and writes the waiting
    // record. That is the newest one, with both the grid and the snapping change, and Dark is
    // kept.
    retry_settings_save(std::chrono::milliseconds(0));
    EXPECT_FALSE(settings_save_waiting());
    const Settings saved = load_settings().settings;
    EXPECT_EQ(saved.theme, ThemeMode::Dark);
    EXPECT_TRUE(saved.show_grid);
    EXPECT_FALSE(saved.snap);
}

TEST_F(SettingsFile, AFailedWriteIsLoggedAndKeepsTheOldFile) {
    write(R"({"theme": "Dark"})");
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "occupied");
    const LogCapture log;
    // Nothing is loaded in this test, so the failed write is the only message in the log.
    save_settings(Settings{});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("settings: write " + file().string() + ": ", 0), 0u) << lines[0];
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST(SettingsRecent, ForgetRecentRemovesEveryEqualPath) {
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        Paths recent;
        std::filesystem::path forget;
        Paths expected;
    };
    // Doubled slashes, a "." inside the path and a trailing slash do not count as differences.
    // Upper and lower case do, a ".." is not resolved, since /x may be a link to somewhere else,
    // and a leading "./" stays distinct.
    const Case cases[] = {
        {{"/a/b.png", "/c.png", "/a/b.png"}, "/a/b.png", {"/c.png"}},
        {{"/a//b.png", "/a/./b.png", "/a/b.png/", "/c.png"}, "/a/b.png", {"/c.png"}},
        {{"/A/b.png", "/a/b.png"}, "/a/b.png", {"/A/b.png"}},
        {{"/x/../b.png", "/b.png"}, "/b.png", {"/x/../b.png"}},
        {{"rel/b.png", "/rel/b.png", "./rel/b.png"}, "rel/b.png", {"/rel/b.png", "./rel/b.png"}},
        {{"/1.png", "/2.png"}, "/3.png", {"/1.png", "/2.png"}},
        {{}, "/3.png", {}},
    };
    for (const auto& c : cases) {
        // forget_recent edits the list in place, so it gets a copy and the case table stays
        // constant.
        Paths recent = c.recent;
        forget_recent(recent, c.forget);
        EXPECT_EQ(recent, c.expected) << c.forget;
    }
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

TEST(SettingsMerge, RecentListsKeepBothSessionsEntries) {
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        Paths base, mine, on_disk, expected;
    };
    Paths ten;
    for (int i = 0; i < 10; ++i) ten.push_back("/d" + std::to_string(i));
    Paths ten_after = ten;
    // The list holds ten entries. Putting /m in front makes eleven, and the cut drops the oldest,
    // /d9.
    ten_after.insert(ten_after.begin(), "/m");
    ten_after.resize(10);
    // An entry missing from mine but present in base was forgotten here and leaves the result:
    // with /a gone from mine, /d, /a, /b on disk becomes /d, /b. An entry that is in neither base
    // nor mine is the other editor's and stays.
    const Case cases[] = {
        {{"/a", "/b"}, {"/c", "/a", "/b"}, {"/d", "/a", "/b"}, {"/c", "/d", "/a", "/b"}},
        // Opened again: to the front, the other's new file next.
        {{"/a", "/b", "/c"}, {"/c", "/a", "/b"}, {"/d", "/a", "/b", "/c"}, {"/c", "/d", "/a", "/b"}},
        // Forgotten here: gone from the file too.
        {{"/a", "/b"}, {"/b"}, {"/d", "/a", "/b"}, {"/d", "/b"}},
        // Unchanged here: the file's list stands.
        {{"/a"}, {"/a"}, {"/x"}, {"/x"}},
        {{}, {"/m"}, ten, ten_after},
        // The same path written differently is one entry.
        {{}, {"/p/./q.png"}, {"/p//q.png"}, {"/p/./q.png"}},
    };
    // base is what the session started from, mine what it has now and on_disk what the file holds.
    // Only differences between base and mine are laid over the file.
    for (const Case& c : cases) {
        Settings base, mine, on_disk;
        base.recent = c.base;
        mine.recent = c.mine;
        on_disk.recent = c.on_disk;
        EXPECT_EQ(merge_session_changes(on_disk, base, mine).recent, c.expected);
    }
}

TEST(SettingsMerge, KeyBindingsMergeOneActionAtATime) {
    Settings base;
    base.keymap.bindings = {{"export", KeyCombo{.cmd = true, .key = "E"}}, {"open", KeyCombo{.cmd = true, .key = "O"}}};
    Settings mine = base;
    mine.keymap.bindings["export"] = std::nullopt;
    mine.keymap.bindings["zz_new"] = KeyCombo{.key = "Z"};
    Settings on_disk = base;
    on_disk.keymap.bindings["open"] = KeyCombo{.alt = true, .key = "O"};
    on_disk.theme = ThemeMode::Dark;
    // mine unbound export and added zz_new, and both go in. Its open binding equals the one in
    // base, so the Alt+O from the disk stands, and so does the Dark theme.
    const Settings out = merge_session_changes(on_disk, base, mine);
    // at() throws if the entry is gone, so this tells an unbound action from a missing one.
    EXPECT_EQ(out.keymap.bindings.at("export"), std::nullopt);
    EXPECT_EQ(out.keymap.bindings.at("open"), (KeyCombo{.alt = true, .key = "O"}));
    EXPECT_EQ(out.keymap.bindings.at("zz_new"), KeyCombo{.key = "Z"});
    EXPECT_EQ(out.theme, ThemeMode::Dark);
}

}  // namespace
}  // namespace kestro
