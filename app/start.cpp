/*
 * Takes the program from its command line and environment to a running window. run_program parses
 * the arguments, reads the start settings, fills in the window options and enters the window loop,
 * which builds the app through a callback. If the renderer fails, the program may start itself
 * once more with a fixed back-end and pass on that run's exit status. The other functions turn
 * arguments and variables into the values this sequence needs.
 */
#include "app/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/platform/system.hpp"
#include "app/platform/uri_list.hpp"
#include "app/ui/interface_fonts.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

// The process environment, an array of "NAME=value" strings ended by a null pointer.
extern char** environ;

namespace kestro {

extern const unsigned char kAppIconPng[];
extern const std::size_t kAppIconPngSize;

namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Runs the same program once more with the back-end variable set and
// returns its status; an error when it could not be carried out.
core::Result<int> relaunch(int argc, char** argv) {
    auto exe = executable_path();
    if (!exe) return core::ChainedError("the running executable cannot be found");
    std::vector<std::string> args;
    args.push_back(exe->string());
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<std::string> env;
    const std::string prefix = std::string(kBackendVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops the variable's old entry so that the one added below is the only one. The prefix
        // includes "=", so a longer name with the same start is kept.
        if (std::string_view(*e).starts_with(prefix)) continue;
        env.emplace_back(*e);
    }
    env.push_back(prefix + kRelaunchBackend);
    auto pid = spawn_process(exe->string(), args, &env);
    if (!pid) return pid.take_error();
    return wait_process(pid.value());
}

}  // namespace

StartArgs parse_command_line(const std::vector<std::string>& args) {
    StartArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Without a following argument the script is cleared. The commands are cleared either way,
        // so a later --qa replaces an earlier --screenshot.
        if (a == "--qa") {
            if (i + 1 < args.size()) {
                out.script = args[++i];
            } else {
                out.script.reset();
            }
            out.script_commands.reset();
        } else if (a == "--screenshot") {
            // The path goes into the command list as it is, so ";" or a
            // leading "#" in it cannot split or hide the command.
            const std::string path = i + 1 < args.size() ? args[++i] : std::string();
            out.script = "shot:" + path + ";quit";
            out.script_commands = std::vector<std::string>{"shot:" + path, "quit"};
        } else if (const auto path = file_uri_path(a)) {
            // File managers may pass file:// URIs in place of paths.
            out.files.push_back(path->string());
        } else {
            // Anything unrecognised counts as a file, including an unknown option.
            out.files.push_back(a);
        }
    }
    return out;
}

// Names are separated by commas, with blanks and letter case ignored: " Vulkan,gl" gives the
// Vulkan and OpenGl bits. Unknown names add nothing, so a list of only those gives the empty set.
BackendSet parse_backend_list(std::string_view value) {
    BackendSet set = 0;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string name = lower_trimmed(value.substr(0, comma));
        if (name == "vulkan" || name == "vk") set |= backend_bit(Backend::Vulkan);
        else if (name == "dx12" || name == "d3d12") set |= backend_bit(Backend::Dx12);
        else if (name == "metal" || name == "mtl") set |= backend_bit(Backend::Metal);
        else if (name == "opengl" || name == "gles" || name == "gl") set |= backend_bit(Backend::OpenGl);
        else if (name == "webgpu") set |= backend_bit(Backend::WebGpu);
        else if (name == "noop") set |= backend_bit(Backend::Noop);
        if (comma == std::string_view::npos) break;
        value = value.substr(comma + 1);
    }
    return set;
}

BackendSet preferred_backends(const char* value) {
    // Only an unset or non-UTF-8 value falls back to OpenGL; an empty one is parsed and gives the
    // empty set.
    if (value == nullptr || !core::valid_utf8(value)) return backend_bit(Backend::OpenGl);
    return parse_backend_list(value);
}

GpuSetup gpu_setup_from_environment() {
    GpuSetup gpu;
    gpu.backend_variable_set = std::getenv(kBackendVariable) != nullptr;
    // When the variable is set, the preference is not consulted and the allowed set keeps its
    // initial value.
    if (!gpu.backend_variable_set) {
        const char* prefer = std::getenv("KESTRO_PREFER_BACKEND");
        gpu.allowed = preferred_backends(prefer);
    }
    return gpu;
}

int run_program(int argc, char** argv, Clock::time_point started) {
    const char* filter = std::getenv("SPDLOG_LEVEL");
    core::set_log_filter(filter != nullptr ? filter : "warn");

    // Skips the program name, and copes with an argc of 0, where there is none to skip.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StartArgs start = parse_command_line(args);
    start.started = started;

    WindowOptions options;
    options.title = "Kestro";
    options.app_id = "com.fennelgate.kestro";
    options.app_name = "Kestro";
    options.width = 1280;
    options.height = 820;
    options.min_width = 720;
    options.min_height = 480;
    auto icon = core::decode_image_bytes(std::span<const std::uint8_t>(kAppIconPng, kAppIconPngSize));
    if (!icon) {
        std::fprintf(stderr, "Error: embedded icon\n");
        return 1;
    }
    options.icon = std::move(icon.value());

    // The font atlas is built while SDL makes the window and its GL
    // context; on X11 a point is the scale's number of device pixels.
    read_start_settings(start);
    // Declared outside the callbacks because both refer to it and it must outlive the loop. Until
    // before_window has run, font_atlas returns null.
    std::optional<FontsAhead> fonts;
    options.before_window = [&fonts, lang = start.lang](float scale) {
        fonts.emplace(lang, system_fonts_wanted(), scale);
    };
    options.font_atlas = [&fonts] { return fonts ? fonts->take() : nullptr; };
    // The process ends with its window.
    options.on_closed = [] { exit_process(0); };
    // Has to be read before start is moved into the callback below.
    options.needs_display = !start.script.has_value();

    const GpuSetup gpu = gpu_setup_from_environment();
    // The callback owns the start arguments and moves them on, so it can supply them only once.
    auto error = run_window_loop(options, gpu, [start = std::move(start)](FrameContext& ctx) mutable {
        return std::make_unique<AppWindow>(create_app(ctx, std::move(start)));
    });
    if (!error) return 0;
    // The child runs with the variable set, so a renderer failure there ends in an error instead
    // of another relaunch.
    if (error->kind == LoopError::Kind::Renderer && std::getenv(kBackendVariable) == nullptr) {
        core::logger("kestro")->warn("GPU backend failed ({}); relaunching with {}", error->message,
                                     std::string(kBackendVariable) + "=" + kRelaunchBackend);
        // Flushed first because this process then waits until the child ends.
        core::flush_logs();
        auto status = relaunch(argc, argv);
        if (status) return status.value();
        error->message += " (relaunch failed: " + status.error().display() + ")";
    }
    std::fprintf(stderr, "Error: %s\n", error->message.c_str());
    return 1;
}

}  // namespace kestro
