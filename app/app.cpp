/*
 * Builds the application state at start, answers a few questions about it while it runs, and ends
 * the process. Start-up goes in two steps: read_start_settings fills the settings and language
 * into StartArgs, then create_app consumes those arguments, sets up language and fonts, chooses
 * between a scripted and an interactive run, and opens the initial files. Problems with the
 * settings are reported after the files, through the status line. exit_process saves and flushes
 * explicitly because it leaves without running destructors.
 */
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/canvas/textures.hpp"
#include "app/commands/file.hpp"
#include "app/platform/desktop.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/platform/system.hpp"
#include "app/ui/theme.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

// Switches to seconds at 1000 ms: 12.34 ms prints as "12.3ms" and 1500 ms as "1.500s".
std::string debug_duration(Clock::duration d) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    char buf[64];
    if (ms >= 1000.0) {
        std::snprintf(buf, sizeof buf, "%.3fs", ms / 1000.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.1fms", ms);
    }
    return buf;
}

// Asked before timing messages so that the duration text is not built when the level is off.
bool info_enabled(std::string_view target) { return core::logger(target)->should_log(spdlog::level::info); }

// The script text of an "@file" reference, or the system's reason.
core::Result<std::string> read_script_file(const std::string& path) {
    auto bytes = core::read_file_bytes(path);
    if (!bytes) {
        // The system's reason only; the caller names the path.
        const core::ChainedError* e = &bytes.error();
        while (e->cause() != nullptr) e = e->cause();
        return core::ChainedError(e->message());
    }
    std::string text(bytes->begin(), bytes->end());
    if (!core::valid_utf8(text)) return core::ChainedError("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

core::TextProps ToolStyles::default_text_style() {
    core::TextProps t;
    t.text = "Text";
    t.size = 48.0f;
    t.color = {255, 255, 255, 255};
    t.font_family = std::nullopt;
    t.align = core::TextAlign::Left;
    t.bold = false;
    t.outline = 0.0f;
    t.outline_color = {0, 0, 0, 255};
    t.background = std::nullopt;
    t.rotation = 0.0f;
    return t;
}

// Has to run before create_app, which moves these settings out and uses args.lang. The settings
// are stored first because the language choice reads args.settings.lang.
void read_start_settings(StartArgs& args) {
    LoadedSettings loaded = load_settings();
    args.settings = std::move(loaded.settings);
    args.settings_kept_as = std::move(loaded.kept_as);
    std::optional<std::string_view> env_lang;
    const char* kestro_lang = std::getenv("KESTRO_LANG");
    // A value that is not valid UTF-8 is treated as if the variable were not set.
    if (kestro_lang != nullptr && core::valid_utf8(kestro_lang)) env_lang = kestro_lang;
    args.lang = startup_language(env_lang, args.script.has_value(), args.settings.lang, user_locale());
}

void tell_settings_problem(App& app) {
    if (auto problem = take_settings_problem()) {
        append_status(app.status, StatusKind::Error, tr_fmt("Settings cannot be saved: {}", *problem));
    }
}

// Takes the arguments by value and moves the settings out of them.
std::unique_ptr<App> create_app(FrameContext& ctx, StartArgs args) {
    if (info_enabled("kestro")) {
        core::logger("kestro")->info("window + gpu ready after {} since main", debug_duration(Clock::now() - args.started));
    }
    const bool has_script = args.script.has_value();
    // Set before the fonts and before any tr call below, so start-up messages come out in the
    // chosen language.
    set_current_lang(args.lang);
    const auto fonts_start = Clock::now();
    install_interface_fonts(ctx, args.lang);
    if (info_enabled("kestro::app")) {
        core::logger("kestro::app")->info("fonts installed in {}", debug_duration(Clock::now() - fonts_start));
    }

    auto app = std::make_unique<App>();
    app->settings = std::move(args.settings);
    // Under the QA runner no native dialog may wait for a person.
    if (has_script || args.script_commands) set_native_dialogs_enabled(false);
    if (!has_script) {
        // The GTK thread owns the clipboard and watches the portal's theme.
        start_desktop_thread();
        app->window.os_dark = ctx.os_dark().value_or(false);
    }

    // Ready-made commands win over a script text when both are given.
    if (args.script_commands) {
        app->qa_runner.emplace();
        app->qa_runner->commands = *args.script_commands;
    } else if (has_script) {
        std::string script = *args.script;
        if (!script.empty() && script.front() == '@') {
            const std::string path = script.substr(1);
            auto text = read_script_file(path);
            if (text) {
                script = std::move(text.value());
            } else {
                qa_line("qa: cannot read " + path + ": " + text.error().display());
                // The script is replaced by a lone quit command, so the run ends instead of
                // waiting, and the failure recorded below remains.
                script = "quit";
                // The run must not pass: an unreadable script is a failure.
                app->qa_runner.emplace();
                app->qa_runner->failures.push_back("cannot read " + path);
            }
        }
        // Emplacing again would replace the runner and lose the failure recorded above.
        if (!app->qa_runner) app->qa_runner.emplace();
        app->qa_runner->commands = split_qa_script(script);
    }
    app->window.app_started = Clock::now();
    app->status.posted_at = app->window.app_started;
    // A scripted run has nobody to answer a quit question.
    app->window.quit_confirmed = has_script;
    apply_theme(*app, ctx);

    const auto open_start = Clock::now();
    open_paths(*app, std::vector<std::filesystem::path>(args.files.begin(), args.files.end()));
    if (info_enabled("kestro::app")) {
        core::logger("kestro::app")->info("initial files opened in {}", debug_duration(Clock::now() - open_start));
    }
    // After the files, beside what they reported.
    if (args.settings_kept_as) {
        append_status(app->status, StatusKind::Error,
                      tr_fmt("Settings could not be read and were kept as {}", args.settings_kept_as->string()));
    }
    tell_settings_problem(*app);
    return app;
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar". A path without a file name, or a stem that is
// not valid UTF-8, gives "image".
std::string file_stem_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty()) return "image";
    std::string stem = name;
    // The last dot of ".." is at position 1, so cutting there would leave ".".
    if (name != "..") {
        const auto dot = name.rfind('.');
        // A leading dot is part of the name, so ".profile" stays whole.
        if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
    }
    if (!core::valid_utf8(stem)) return "image";
    return stem;
}

// The project file's name comes before the document's own name. Without either, the title is plain
// "Kestro", with no mark for unsaved changes.
std::string window_title_for(const App& app) {
    std::string name;
    if (app.session.project_path) {
        name = file_stem_name(*app.session.project_path);
    } else if (!app.session.document.layers.empty()) {
        name = app.session.document_name;
    }
    if (name.empty()) return "Kestro";
    return name + (app.session.history.modified() ? " \u2022" : "") + " \u2014 Kestro";
}

void release_layer_textures(Caches& caches) {
    for (auto& [id, entry] : caches.textures.layers) {
        // Tiles are released before the map is cleared, since their entries are lost afterwards.
        for (const auto& tile : entry.tiles) release_tile_textures(caches, tile);
    }
    caches.textures.layers.clear();
}

// Same order as in create_app. Settings are not touched here.
void set_language(App&, FrameContext& ctx, Lang lang) {
    set_current_lang(lang);
    install_interface_fonts(ctx, lang);
}

// Does not return. _Exit skips destructors, exit handlers and stream flushing, so whatever must
// survive is written out first.
void exit_process(int status) {
    // The last change lands even when another editor was saving just then.
    retry_settings_save(std::chrono::seconds(5));
    clipboard_store_at_exit();
    core::flush_logs();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The qualified name is needed: inside the class, the unqualified one would find this member
// instead of the free function.
void AppWindow::raw_input_hook(FrameInput& input) { kestro::raw_input_hook(*app_, input); }
void AppWindow::update(FrameContext& ctx) { kestro::update(*app_, ctx); }

}  // namespace kestro
