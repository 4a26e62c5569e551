// The QA script's words: one table, each word with its handler. Words run
// the same operations the interface runs.

#include <charconv>
#include <cmath>
#include <limits>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/canvas/hit_test.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/clipboard.hpp"
#include "app/commands/edit.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/commands/image.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/platform/desktop.hpp"
#include "core/batch.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_write.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/geometry.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/strokes.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

// A decimal floating-point number: optional sign, digits with an optional
// decimal point, optional exponent, within the range of a float. Nothing
// else.
std::optional<float> parse_float(std::string_view s) {
    // The scan fixes the grammar before from_chars is called, because that function also accepts
    // "inf" and "nan" and stops without complaint at the first character it cannot use.
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here since from_chars refuses a leading '+'; it is applied again to
    // the finished value.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t body = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // An exponent mark must be followed by digits, so "1e" and "1e+" are refused.
        if (exp_digits == 0) return std::nullopt;
    }
    // Text left over, such as the "px" in "12px" or a trailing space, makes the whole string no
    // number. Callers trim beforehand where blanks are allowed.
    if (i != s.size()) return std::nullopt;
    float value = 0.0f;
    const auto res = std::from_chars(s.data() + body, s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small is zero. Too large for a float is no number at all: an
        // infinity would reach angles, sizes and positions as NaN.
        const double d = std::strtod(std::string(s.substr(body)).c_str(), nullptr);
        // from_chars uses one error for both ends of the range; the double tells them apart. 1e39
        // is not below 1 and is refused, 1e-60 is and becomes zero.
        if (!(std::fabs(d) < 1.0)) return std::nullopt;
        value = 0.0f;
    } else if (res.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// "+" then digits, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // At most one plus sign is accepted. A minus sign fails the digit test below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Computed in 64 bits so the limit is tested before narrowing: 4294967295 passes and
        // 4294967296 is refused.
        const std::uint64_t next = std::uint64_t{v} * 10 + static_cast<std::uint64_t>(c - '0');
        if (next > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        v = static_cast<std::uint32_t>(next);
    }
    return v;
}

// The line is printed before the message is moved into the list. A non-empty list later makes
// run_quit exit with code 1.
void fail(QaRunner& runner, std::string message) {
    qa_line("qa: ASSERT FAILED " + message);
    runner.failures.push_back(std::move(message));
}

// One command line being run.
struct Call {
    // The struct holds references and a view into the command line, so it is valid only during the
    // qa_exec call that built it. A handler must not keep it.
    App& app;
    FrameContext& ctx;
    const std::string& line;
    std::string_view arg;
    // Dereferenced without a test: commands run only while a runner exists.
    QaRunner& runner() { return *app.qa_runner; }
    core::Document& doc() { return app.session.document; }
    std::vector<float> numbers() const { return qa_numbers(arg); }
    // The numbers, or a recorded failure when fewer than `count` were given.
    std::optional<std::vector<float>> at_least(std::size_t count) {
        // Extra numbers are kept and returned, so a caller can ask for two and then look for
        // optional ones. On an empty result the failure is already recorded, and the handler just
        // returns.
        auto n = numbers();
        if (n.size() >= count) return n;
        fail(runner(), line + ": needs " + std::to_string(count) + " numbers");
        return std::nullopt;
    }
    // The whole argument must be one number; an empty or unreadable one gives the fallback.
    float value_or(float fallback) const { return parse_float(arg).value_or(fallback); }
    // Only the exact text "1" is true; "true" and "yes" read as false.
    bool flag() const { return arg == "1"; }
};

std::int32_t to_i32(float v) { return core::saturate_cast<std::int32_t>(v); }
std::uint32_t to_u32(float v) { return core::saturate_cast<std::uint32_t>(v); }
// Negative numbers fail the test and become index 0, and so would NaN, which compares false.
std::size_t to_index(float v) { return v > 0.0f ? core::saturate_cast<std::uint32_t>(v) : 0; }
// Clamped before the conversion, so 300 becomes 255 and -5 becomes 0.
std::uint8_t to_channel(float v) { return core::saturate_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }
// Reads four entries starting at `at`; the caller must have checked that the list is long enough.
core::Rgba8 to_color(const std::vector<float>& n, std::size_t at) {
    return {to_channel(n[at]), to_channel(n[at + 1]), to_channel(n[at + 2]), to_channel(n[at + 3])};
}

// Gives the active index only when it lies inside the layer list, so handlers can use it to index
// doc().layers directly. No active layer and an index past the end look the same to them.
std::optional<std::size_t> active_index(const App& app) {
    const core::Document& d = app.session.document;
    if (d.active && *d.active < d.layers.size()) return d.active;
    return std::nullopt;
}

// The move comes first so that the pointer is in place when the button goes down. Nothing happens
// to the interface yet: the three events stay in the runner's queue until raw_input_hook passes
// them on.
void queue_click(Call& c, PointerButton button) {
    const auto n = c.at_least(2);
    if (!n) return;
    QaRunner& runner = c.runner();
    runner.events.push_back(PointerMovedEvent{(*n)[0], (*n)[1]});
    runner.events.push_back(PointerButtonEvent{(*n)[0], (*n)[1], button, true, {}});
    runner.events.push_back(PointerButtonEvent{(*n)[0], (*n)[1], button, false, {}});
}

// Prefixes are peeled off one at a time in any order, so "shift+alt+" and "alt+shift+" give the
// same modifiers. They must be lower case. What is left is looked up as the key name.
void queue_key(Call& c) {
    std::string_view arg = c.arg;
    Modifiers mods;
    while (true) {
        if (arg.starts_with("shift+")) {
            mods.shift = true;
            arg.remove_prefix(6);
        } else if (arg.starts_with("alt+")) {
            mods.alt = true;
            arg.remove_prefix(4);
        } else if (arg.starts_with("cmd+")) {
            mods.command = true;
            arg.remove_prefix(4);
        } else {
            break;
        }
    }
    const auto key = key_from_name(arg);
    // An unknown key name queues no events.
    if (!key) return;
    c.runner().events.push_back(KeyEvent{*key, true, false, mods});
    c.runner().events.push_back(KeyEvent{*key, false, false, mods});
}

// The caret is compared here because qa_assert has no key for it and would answer "unknown
// assertion". Both paths leave a message on failure and none on success, which decides between
// fail and the passed count.
void run_assert(Call& c) {
    std::optional<std::string> message;
    if (c.arg.starts_with("caret=")) {
        const std::string actual = qa_caret(c.app);
        const std::string_view want = c.arg.substr(6);
        if (want != actual) message = "caret: want " + std::string(want) + ", got " + actual;
    } else {
        message = qa_assert(c.app, c.arg);
    }
    if (message) {
        fail(c.runner(), std::move(*message));
    } else {
        c.runner().passed += 1;
    }
}

// The summary is printed before either way out. With failures, the batch run is stopped and the
// process ends with code 1; otherwise the window is asked to close, and run_qa_frame ends the
// process if it does not.
void run_quit(Call& c) {
    QaRunner& runner = c.runner();
    qa_summary_line(runner);
    if (!runner.failures.empty()) {
        stop_batch_run(c.app);
        exit_process(1);
    }
    c.ctx.close();
}

// A bare "new" makes an 800 by 600 white document, and "new:300x200" a white one of that size. A
// fill needs exactly six numbers, size then four channels; other counts leave it white.
void run_new(Call& c) {
    const auto n = c.numbers();
    std::uint32_t w = n.size() >= 1 ? to_u32(n[0]) : 800;
    std::uint32_t h = n.size() >= 2 ? to_u32(n[1]) : 600;
    // A zero side is raised to 1, so the image is never empty.
    w = std::max<std::uint32_t>(w, 1);
    h = std::max<std::uint32_t>(h, 1);
    const core::Rgba8 color = n.size() == 6 ? to_color(n, 2) : core::Rgba8{255, 255, 255, 255};
    // One allocation, the image that becomes the layer; when it fails, the
    // refusal is that of any command (qa_exec).
    new_document_from_image(c.app, core::RgbaImage::filled(w, h, color));
}

// Takes a size and, with six or more numbers, a fill: "canvas:400x300,255,0,0,255" fills with
// opaque red. With fewer, no fill is passed on. Without layers the command does nothing, whatever
// its arguments.
void run_canvas(Call& c) {
    if (c.doc().layers.empty()) return;
    const auto n = c.at_least(2);
    if (!n) return;
    std::optional<core::Rgba8> fill;
    if (n->size() >= 6) fill = to_color(*n, 2);
    resize_canvas_centred(c.app, to_u32((*n)[0]), to_u32((*n)[1]), fill, "canvas");
}

// Reads "degrees" or "degrees:crop". "15:crop" rotates by 15 with cropping on; without a colon the
// whole argument is the angle, and an unreadable angle counts as 0.
void run_rotfree(Call& c) {
    if (c.doc().layers.empty()) return;
    const std::size_t colon = c.arg.find(':');
    const float degrees = parse_float(c.arg.substr(0, colon)).value_or(0.0f);
    const bool crop = colon != std::string_view::npos && c.arg.substr(colon + 1) == "crop";
    rotate_document_free(c.app, degrees, crop);
}

// Starts from a copy of the saved frame settings, so the numbers given here do not alter those
// settings in this function. Padding, radius and shadow are replaced together or, with fewer than
// three numbers, not at all.
void run_frame(Call& c) {
    core::FrameOpts opts = c.app.settings.frame;
    const auto n = c.numbers();
    if (n.size() >= 3) {
        opts.padding = to_u32(n[0]);
        opts.radius = n[1];
        opts.shadow = n[2];
    }
    qa_apply_frame(c.app, opts);
}

// The file extension picks the writer. PSD has its own, matched without regard to case; other
// extensions go to the general exporter.
void run_export(Call& c) {
    const std::filesystem::path path{std::string(c.arg)};
    const auto ext = core::file_extension(path);
    core::Status st;
    if (ext && core::ascii_lower(*ext) == "psd") {
        st = core::save_psd(c.doc(), path);
    } else {
        // A missing extension and one the exporter does not know both fall back to PNG; the path
        // itself is left as given.
        const core::ExportFormat format =
            core::export_format_from_extension(ext.value_or("png")).value_or(core::ExportFormat::png());
        st = core::save_document_encoded(path, c.doc(), format);
    }
    // Either outcome is printed; the list of failures is not touched.
    qa_line(st ? "qa: exported " + std::string(c.arg) : "qa: export failed: " + st.error().display());
}

// Works in two ways. With the batch dialog open, the folder's images are added to its list and the
// dialog is left to run them. Without it, the files are processed here, one after another, before
// the function returns. The folder is the text up to the first colon.
void run_batch(Call& c) {
    const std::size_t colon = c.arg.find(':');
    const std::filesystem::path folder{std::string(c.arg.substr(0, colon))};
    if (std::optional<BatchDialog>& dialog = c.app.dialogs.batch_state) {
        // The open dialog lists the folder as its "Add folder…" would (the
        // native pickers answer cancel under the runner); Run is clicked.
        auto listed = core::collect_folder_images(folder);
        if (!listed) {
            qa_line("qa: " + listed.error().display());
            return;
        }
        // Appended to what the dialog already lists, so several folders can be collected. A crop
        // given after the folder is not read on this path.
        dialog->files.insert(dialog->files.end(), listed->begin(), listed->end());
        return;
    }
    core::BatchJob job = core::default_batch_job();
    job.suffix = "_batch";
    if (colon != std::string_view::npos) {
        const std::string_view rest = c.arg.substr(colon + 1);
        const bool size = rest.starts_with("size:");
        if (size || rest.starts_with("ratio:")) {
            // Skips the word before the colon: "size:800x600" leaves "800x600", and "ratio:16:9"
            // leaves "16:9", which splits at its colon into 16 and 9. Other text after the folder
            // keeps the default job's crop.
            const auto n = qa_numbers(rest.substr(rest.find(':') + 1));
            if (n.size() < 2) {
                fail(c.runner(), c.line + ": needs 2 numbers");
                return;
            }
            if (size) {
                job.crop = core::BatchCrop{core::BatchCrop::Size{to_u32(n[0]), to_u32(n[1])}};
            } else {
                job.crop = core::BatchCrop{core::BatchCrop::Ratio{to_u32(n[0]), to_u32(n[1])}};
            }
        }
    }
    auto files = core::collect_folder_images(folder);
    if (!files) {
        qa_line("qa: " + files.error().display());
        return;
    }
    // One file's error is printed and the loop goes on with the next.
    for (const auto& file : *files) {
        auto out = core::process_batch_file(file, job);
        if (out) {
            qa_line("qa: batch ok " + out->string());
        } else {
            qa_line("qa: batch fail " + file.string() + ": " + out.error().display());
        }
    }
}

// Decodes the file and puts the image on the clipboard. A failed load returns early, so the
// clipboard is left alone.
void run_copyimg(Call& c) {
    auto image = core::open_raster_image(std::filesystem::path(std::string(c.arg)));
    if (!image) {
        qa_line("qa: load failed: " + image.error().message());
        return;
    }
    if (auto st = clipboard_set_image(*image); !st) qa_line("qa: copy failed: " + st.error().message());
}

// The name is compared in lower case on both sides, so the script's spelling of capitals does not
// matter.
void run_blend(Call& c) {
    std::optional<core::BlendMode> mode;
    // Casts 0 to 12 to the enum and asks each for its name. The bound must follow the enum: a mode
    // numbered 13 or higher would not be found.
    for (std::uint8_t i = 0; i < 13; ++i) {
        const auto m = static_cast<core::BlendMode>(i);
        if (core::ascii_lower(core::blend_mode_name(m)) == core::ascii_lower(c.arg)) {
            mode = m;
            break;
        }
    }
    if (!mode) {
        c.runner().failures.push_back("unknown blend mode " + std::string(c.arg));
        return;
    }
    // The name is checked first, so an unknown mode is recorded as a failure even when there is no
    // active layer to change.
    if (const auto i = active_index(c.app)) qa_set_blend(c.app, *i, *mode);
}

// Opens a dialog by name; "none" closes those listed in its branch. A name outside the chain does
// nothing. run_qa_frame adds a wait after "dlg:" commands to give the dialog time to appear.
void run_dlg(Call& c) {
    App& app = c.app;
    const std::string_view name = c.arg;
    if (name == "size" || name == "font") {
        // As its row opens it: an empty search that takes the focus.
        (name == "size" ? app.dialogs.size_picker_open : app.dialogs.font_picker_open) = true;
        app.dialogs.picker_search.clear();
        app.dialogs.picker_search_focus = true;
    } else if (name == "picker") {
        app.dialogs.color_picker.request_open();
    } else if (name == "export") {
        open_export_dialog(app);
    } else if (name == "canvas") {
        open_canvas_size_dialog(app);
    } else if (name == "rotate") {
        open_rotate_panel(app);
    } else if (name == "batch") {
        open_batch_dialog(app, app.settings.batch);
    } else if (name == "frame") {
        open_frame_dialog(app, app.settings.frame);
    } else if (name == "unsaved") {
        show_unsaved_prompt(app, true);
    } else if (name == "shortcuts") {
        open_shortcuts_dialog(app);
    } else if (name == "none") {
        // Adjust colors stays: only its own buttons end the preview.
        DialogState& d = app.dialogs;
        // States are dropped directly, without going through each dialog's own buttons.
        d.export_state.reset();
        d.resize_state.reset();
        d.canvas_size_state.reset();
        d.frame_state.reset();
        d.batch_state.reset();
        d.shortcuts_state.reset();
        d.about_open = false;
        d.unsaved_prompt.reset();
        app.tools.rotate_panel.reset();
        app.dialogs.size_picker_open = false;
        app.dialogs.font_picker_open = false;
        app.dialogs.rename.reset();
    }
}

// The mode is set before the stroke because commit_stroke receives only the app and the points. It
// stays set afterwards as the current pen mode.
void run_stroke(Call& c, PenMode mode) {
    c.app.tools.styles.pen_mode = mode;
    const auto n = c.numbers();
    std::vector<PointF> points;
    // Numbers are taken in pairs and an odd last one is dropped: "10,10,50,50,7" gives two points.
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) points.push_back(PointF{n[i], n[i + 1]});
    commit_stroke(c.app, points);
}

// Expects the kind, a colon and four numbers, which are two points and not a point and a size. A
// missing colon or an unknown kind ends the command quietly; too few numbers record a failure.
void run_shape(Call& c) {
    const std::size_t colon = c.arg.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view kind_name = c.arg.substr(0, colon);
    std::optional<core::ShapeKind> kind;
    for (const auto k : {core::ShapeKind::Rect, core::ShapeKind::Ellipse, core::ShapeKind::Line, core::ShapeKind::Arrow}) {
        // Only the table's name is lowered, so the script has to write the kind in lower case.
        if (core::ascii_lower(core::shape_kind_name(k)) == kind_name) kind = k;
    }
    if (!kind) return;
    const auto n = c.at_least(4);
    if (!n) return;
    add_shape_layer(c.app, *kind, PointF{(*n)[0], (*n)[1]}, PointF{(*n)[2], (*n)[3]},
                    std::string(core::shape_kind_name(*kind)));
}

// The rectangle is given in canvas coordinates as x, y, width, height, while the mosaic works on
// the layer's own pixels. It is therefore shifted by the layer's position and clipped to the layer
// before use.
void run_mosaic(Call& c) {
    const auto i = active_index(c.app);
    if (!i) return;
    const auto n = c.at_least(4);
    if (!n) return;
    const core::Layer& layer = c.doc().layers[*i];
    const std::int64_t x = to_i32((*n)[0]), y = to_i32((*n)[1]);
    // For a layer at x 50, a rectangle from x 40 of width 30 spans -10 to 20 locally and is
    // clipped to 0 to 20. The 64-bit sums keep extreme positions plus widths from overflowing.
    const core::Span64 local = core::intersect(
        core::Span64{x - layer.x, y - layer.y, x - layer.x + to_u32((*n)[2]), y - layer.y + to_u32((*n)[3])},
        core::Span64{0, 0, layer.width(), layer.height()});
    const std::uint32_t block = c.app.tools.styles.effect.block;
    edit_document(c.app, [&](core::Document& d) {
        core::Layer& target = d.layers[*i];
        // The layer holds its image through a pointer that others may share, so the mosaic is
        // drawn on a copy, which then replaces the image.
        core::RgbaImage pixels = *target.image;
        // After the clip the edges lie within the layer, so the narrowing casts below lose
        // nothing.
        if (!local.empty()) {
            core::apply_mosaic(pixels,
                               core::PixelRect{static_cast<std::int32_t>(local.left), static_cast<std::int32_t>(local.top),
                                               static_cast<std::uint32_t>(local.right - local.left),
                                               static_cast<std::uint32_t>(local.bottom - local.top)},
                               block);
        }
        // Pixels of a text layer would be lost at its next render.
        target.kind = core::LayerKind::raster();
        core::set_layer_image(target, std::move(pixels));
    });
}

void run_pick(Call& c) {
    const auto n = c.at_least(2);
    if (!n) return;
    // The position is used as given. The pixel assertion adds a half to its coordinates, so
    // picking the same spot takes "10.5,20.5" where the assertion says "10,20".
    const auto color = sample_color(c.app, (*n)[0], (*n)[1]);
    if (!color) {
        qa_line("qa: pick outside canvas");
        return;
    }
    // With the eyedropper active, the colour goes to the tool that was in use before it; otherwise
    // to the current tool.
    const Tool tool = c.app.tools.tool == Tool::Eyedropper ? c.app.tools.previous_tool : c.app.tools.tool;
    apply_picked_color(c.app, *color, tool);
}

// Changes one field of the current text style, then applies the style. The setter is a plain
// function pointer and cannot capture, which is why the call is passed to it as an argument.
void run_text_field(Call& c, void (*set)(core::TextProps&, Call&)) {
    set(c.app.tools.styles.text, c);
    apply_text_style(c.app);
}

// The handler is a plain function pointer, which lets the table be constexpr. A lambda used here
// must not capture anything; what it needs comes through Call.
struct Word {
    std::string_view name;
    void (*run)(Call&);
};

// qa_exec searches from the top and stops at the first match, so a second entry with the same name
// would never run. The order matters in no other way.
constexpr Word kWords[] = {
    // Input, screenshots and the run itself.
    {"wait", [](Call& c) { c.runner().wait = parse_u32(c.arg).value_or(30); }},
    {"shot", [](Call& c) {
         // The path rides along as the request's user data, and the pending flag stops further
         // commands until the image arrives or the wait times out.
         c.ctx.request_screenshot(QaShotPath{std::string(c.arg)});
         c.runner().shot_pending = true;
     }},
    {"quit", run_quit},
    {"key", queue_key},
    {"keys", [](Call& c) { c.runner().events.push_back(TextEvent{std::string(c.arg)}); }},
    {"tab", [](Call& c) {
         c.runner().events.push_back(KeyEvent{Key::Tab, true, false, {}});
         c.runner().events.push_back(KeyEvent{Key::Tab, false, false, {}});
     }},
    {"click", [](Call& c) { queue_click(c, PointerButton::Primary); }},
    {"rclick", [](Call& c) { queue_click(c, PointerButton::Secondary); }},
    {"assert", run_assert},
    {"clipcard", [](Call& c) {
         const auto n = c.numbers();
         // Two numbers set a width and height; another count clears the stored size.
         if (n.size() == 2) {
             c.app.workers.clipboard_image = std::make_pair(to_u32(n[0]), to_u32(n[1]));
         } else {
             c.app.workers.clipboard_image.reset();
         }
     }},
    // Layers.
    {"up", [](Call& c) { move_active_layer_step(c.app, true, "up"); }},
    {"down", [](Call& c) { if (auto i = active_index(c.app)) qa_move_layer_down(c.app, *i); }},
    {"dup", [](Call& c) { if (auto i = active_index(c.app)) qa_duplicate_layer(c.app, *i); }},
    {"merge", [](Call& c) { if (auto i = active_index(c.app)) qa_merge_down(c.app, *i); }},
    {"delete", [](Call& c) { if (auto i = active_index(c.app)) qa_delete_layer(c.app, *i); }},
    {"flatten", [](Call& c) { flatten_image(c.app, "flatten"); }},
    {"select", [](Call& c) {
         // An unreadable index selects layer 0.
         make_layer_active(c.app, parse_u32(c.arg).value_or(0));
     }},
    {"rename", [](Call& c) { if (auto i = active_index(c.app)) qa_rename_layer(c.app, std::string(c.arg), *i); }},
    {"renaming", [](Call& c) { start_layer_rename(c.app); }},
    {"opacity", [](Call& c) { qa_set_opacity(c.app, c.value_or(1.0f)); }},
    {"visible", [](Call& c) { qa_set_visible(c.app, c.flag()); }},
    {"blend", run_blend},
    {"layermove", [](Call& c) {
         const auto n = c.at_least(2);
         if (n) qa_move_layer(c.app, to_index((*n)[0]), to_index((*n)[1]));
     }},
    {"rotlayer", [](Call& c) { if (auto i = active_index(c.app)) rotate_layer_by(c.app, *i, c.value_or(0.0f)); }},
    {"scalelayer", [](Call& c) {
         const auto i = active_index(c.app);
         if (!i) return;
         const auto n = c.at_least(4);
         // The script gives x, y, width and height, and the call wants edges: "10,20,100,50"
         // becomes 10, 20, 110, 70.
         if (n) set_layer_box(c.app, *i, (*n)[0], (*n)[1], (*n)[0] + (*n)[2], (*n)[1] + (*n)[3]);
     }},
    {"scaleframe", [](Call& c) {
         const auto i = active_index(c.app);
         if (!i) return;
         const auto box = layer_transform(c.app, *i);
         if (!box) return;
         const auto n = c.at_least(2);
         if (!n) return;
         // Starts from the current box, so the fields other than width and height keep their
         // values.
         TransformBox next = *box;
         next.width = (*n)[0];
         next.height = (*n)[1];
         apply_transform(c.app, *i, next);
     }},
    {"nudge", [](Call& c) {
         const auto n = c.at_least(2);
         if (!n) return;
         nudge_selected(c.app, to_i32((*n)[0]), to_i32((*n)[1]), false);
     }},
    // Selection and clipboard.
    {"sel", [](Call& c) {
         const auto n = c.numbers();
         // Four numbers set a selection, passed through clamped_selection; any other count clears
         // it, so a bare "sel" acts like "deselect".
         if (n.size() == 4) {
             c.app.tools.selection = clamped_selection(core::saturate_cast<std::int64_t>(n[0]),
                                                      core::saturate_cast<std::int64_t>(n[1]),
                                                      core::saturate_cast<std::int64_t>(n[2]),
                                                      core::saturate_cast<std::int64_t>(n[3]));
         } else {
             c.app.tools.selection.reset();
         }
     }},
    {"deselect", [](Call& c) { c.app.tools.selection.reset(); }},
    {"cut", [](Call& c) { cut_selection(c.app); }},
    {"copy", [](Call& c) { copy_merged_image(c.app); }},
    {"paste", [](Call& c) { paste_image(c.app); }},
    {"copyimg", run_copyimg},
    // Document and image.
    {"new", run_new},
    {"canvas", run_canvas},
    {"resize", [](Call& c) {
         const auto n = c.at_least(2);
         if (n) qa_resize(c.app, *n);
     }},
    {"crop", [](Call& c) {
         const auto n = c.numbers();
         // Other counts leave both the tool and the crop box alone and record nothing.
         if (n.size() != 4) return;
         // The tool is set before the box is looked up, since the code fills in the crop state
         // only if one exists by then. This positions the box; the "apply" word carries out the
         // crop.
         set_tool(c.app, Tool::Crop);
         if (auto& crop = c.app.tools.crop) {
             crop->x0 = n[0];
             crop->y0 = n[1];
             // The box is stored as corners: "5,5,20,10" ends at 25 and 15.
             crop->x1 = n[0] + n[2];
             crop->y1 = n[1] + n[3];
         }
     }},
    {"preset", [](Call& c) {
         // Left at its default for "free".
         core::BatchCrop target;
         if (c.arg != "free") {
             const bool size = c.arg.starts_with("size:");
             // "size:800x600" loses its 5-character prefix and becomes a fixed size. Anything else
             // is read as a ratio, so "16:9" gives 16 to 9.
             const auto n = qa_numbers(size ? c.arg.substr(5) : c.arg);
             if (n.size() < 2) {
                 fail(c.runner(), c.line + ": needs 2 numbers");
                 return;
             }
             if (size) {
                 target = core::BatchCrop{core::BatchCrop::Size{to_u32(n[0]), to_u32(n[1])}};
             } else {
                 target = core::BatchCrop{core::BatchCrop::Ratio{to_u32(n[0]), to_u32(n[1])}};
             }
         }
         // Comes after the number check, so a malformed preset does not switch the tool.
         set_tool(c.app, Tool::Crop);
         set_crop_ratio(c.app, target);
     }},
    {"apply", [](Call& c) { apply_crop(c.app); }},
    {"cancel", [](Call& c) { cancel_crop(c.app); }},
    {"trim", [](Call& c) { trim_borders(c.app); }},
    {"rotate", [](Call& c) {
         if (c.arg == "cw") {
             qa_rotate_cw(c.app);
         } else if (c.arg == "ccw") {
             qa_rotate_ccw(c.app);
         } else {
             // Any argument other than "cw" and "ccw", an empty one included, turns by 180
             // degrees.
             rotate_document_180(c.app, "rotate");
         }
     }},
    {"rotfree", run_rotfree},
    {"rotpreview", [](Call& c) {
         // The panel has to be opened first because the angle is stored in its state.
         open_rotate_panel(c.app);
         c.app.tools.rotate_panel->angle = c.value_or(0.0f);
     }},
    {"flip", [](Call& c) { qa_flip(c.app, c.arg == "h"); }},
    {"frame", run_frame},
    {"adjust", [](Call& c) {
         // These two words end the adjustment; otherwise the argument is read as values for the
         // open dialog, and without one it is ignored.
         if (c.arg == "apply" || c.arg == "cancel") {
             apply_adjustment(c.app, c.arg == "apply");
             return;
         }
         std::optional<AdjustDialog>& dialog = c.app.dialogs.adjust_state;
         if (!dialog) return;
         const auto n = c.numbers();
         // Missing values count as 0, so "adjust:10,20" also resets the remaining ones. The fifth
         // is a switch: any non-zero number turns it on.
         auto at = [&](std::size_t i) { return i < n.size() ? n[i] : 0.0f; };
         dialog->values = core::Adjustments{at(0), at(1), at(2), at(3), at(4) != 0.0f};
     }},
    {"undo", [](Call& c) { apply_undo(c.app); }},
    {"redo", [](Call& c) { apply_redo(c.app); }},
    {"open", [](Call& c) { open_path(c.app, std::filesystem::path(std::string(c.arg))); }},
    {"save", [](Call& c) {
         auto st = core::save_project(c.doc(), std::filesystem::path(std::string(c.arg)));
         if (!st) qa_line("qa: save failed: " + st.error().display());
     }},
    {"export", run_export},
    {"batchrun", run_batch},
    // Tools and text.
    {"tool", [](Call& c) { if (auto t = tool_from_short_id(c.arg)) set_tool(c.app, *t); }},
    {"place", [](Call& c) {
         const auto n = c.at_least(2);
         // Returning here leaves the document untouched; at_least has already recorded the
         // failure.
         if (!n) return;
         add_text_layer(c.app, (*n)[0], (*n)[1], true);
     }},
    {"text", [](Call& c) { run_text_field(c, [](core::TextProps& t, Call& k) { t.text = std::string(k.arg); }); }},
    {"typetext", [](Call& c) {
         run_text_field(c, [](core::TextProps& t, Call& k) {
             std::string text(k.arg);
             // Turns each backslash followed by n into a line feed. Scripts need this because
             // split_qa_script cuts at real line feeds. The search resumes just after the
             // character put in.
             for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) {
                 text.replace(at, 2, "\n");
             }
             t.text = std::move(text);
         });
     }},
    {"textsize", [](Call& c) { run_text_field(c, [](core::TextProps& t, Call& k) { t.size = k.value_or(48.0f); }); }},
    {"textbold", [](Call& c) { run_text_field(c, [](core::TextProps& t, Call& k) { t.bold = k.flag(); }); }},
    {"textalign", [](Call& c) {
         run_text_field(c, [](core::TextProps& t, Call& k) {
             // Anything but "right" and "center" aligns left.
             t.align = k.arg == "right" ? core::TextAlign::Right
                       : k.arg == "center" ? core::TextAlign::Center
                                           : core::TextAlign::Left;
         });
     }},
    {"textcolor", [](Call& c) {
         const auto n = c.at_least(4);
         // The count is checked before the style is touched, so a short colour changes nothing and
         // no style is applied.
         if (!n) return;
         const core::Rgba8 color = to_color(*n, 0);
         c.app.tools.styles.text.color = color;
         apply_text_style(c.app);
     }},
    {"textoutline", [](Call& c) { run_text_field(c, [](core::TextProps& t, Call& k) { t.outline = k.value_or(0.0f); }); }},
    {"textbg", [](Call& c) {
         run_text_field(c, [](core::TextProps& t, Call& k) {
             const auto n = k.numbers();
             // Exactly four channels set a background; any other count, such as none, removes it.
             t.background = n.size() == 4 ? std::optional(to_color(n, 0)) : std::nullopt;
         });
     }},
    {"edittext", [](Call& c) {
         // Does nothing without an active layer.
         if (const core::Layer* layer = c.doc().active_layer()) edit_text_layer(c.app, layer->id, false);
     }},
    {"endtext", [](Call& c) { end_text_edit(c.app); }},
    {"pen", [](Call& c) { run_stroke(c, PenMode::Pen); }},
    {"highlight", [](Call& c) { run_stroke(c, PenMode::Highlighter); }},
    {"erase", [](Call& c) { run_stroke(c, PenMode::Eraser); }},
    {"shape", run_shape},
    {"fill", [](Call& c) { c.app.tools.styles.shape.filled = c.flag(); }},
    {"badge", [](Call& c) {
         const auto n = c.at_least(2);
         if (n) place_step_badge(c.app, (*n)[0], (*n)[1]);
     }},
    {"blur", [](Call& c) {
         const auto n = c.at_least(4);
         // The numbers are x, y, width and height. Position may be negative and goes through the
         // signed conversion; the size is unsigned.
         if (n) blur_or_mosaic(c.app, core::PixelRect{to_i32((*n)[0]), to_i32((*n)[1]), to_u32((*n)[2]), to_u32((*n)[3])}, true);
     }},
    {"blurradius", [](Call& c) { c.app.tools.styles.effect.radius = parse_u32(c.arg).value_or(12); }},
    {"mosaicblock", [](Call& c) { c.app.tools.styles.effect.block = parse_u32(c.arg).value_or(16); }},
    {"mosaic", run_mosaic},
    {"pick", run_pick},
    // Interface.
    {"zoom", [](Call& c) {
         // Both forms only leave a request in the view state. An unreadable factor stores an empty
         // value, which means no pending zoom.
         if (c.arg == "fit") {
             c.app.view.fit_requested = true;
         } else {
             c.app.view.pending_zoom = parse_float(c.arg);
         }
     }},
    {"dlg", run_dlg},
    {"action", [](Call& c) {
         const auto action = parse_action_id(c.arg);
         // An unknown action is printed and skipped, without a recorded failure.
         if (!action) {
             qa_line("qa: unknown action " + std::string(c.arg));
             return;
         }
         run_action(c.app, c.ctx, *action);
     }},
    {"setting", [](Call& c) {
         const std::size_t colon = c.arg.find(':');
         // One setting is known by name. Its new value is saved at once, so it goes beyond the
         // running session.
         if (colon != std::string_view::npos && c.arg.substr(0, colon) == "copy_after_crop") {
             c.app.settings.copy_after_crop = c.arg.substr(colon + 1) == "1";
             save_settings(c.app.settings);
             return;
         }
         qa_line("qa: unknown setting " + std::string(c.arg));
     }},
    {"lang", [](Call& c) { set_language(c.app, c.ctx, lang_from_locale(c.arg)); }},
};

}  // namespace

// Splits at ',', 'x' and ':' and trims blanks around each piece, so "800 x 600" gives 800 and 600.
// Pieces that are not numbers are skipped and later ones move up: "a,5" gives just 5. Callers rely
// on the count, not on positions.
std::vector<float> qa_numbers(std::string_view text) {
    std::vector<float> out;
    while (true) {
        const std::size_t cut = text.find_first_of(",x:");
        if (auto v = parse_float(core::trim_ascii_space(text.substr(0, cut)))) out.push_back(*v);
        if (cut == std::string_view::npos) break;
        // Drops the separator too, so the loop always advances; a trailing one leaves an empty
        // piece that adds nothing.
        text = text.substr(cut + 1);
    }
    return out;
}

std::string qa_caret(const App& app) {
    const TextEditState& edit = app.tools.text_edit;
    // No layer is being edited, so there is no cursor to report.
    if (!edit.layer) return "none";
    return std::to_string(edit.editor.cursor()) + "," + std::to_string(edit.editor.anchor());
}

// Splits the line at its first colon and runs the matching handler. Later colons belong to the
// argument, so "rotfree:15:crop" passes "15:crop". Needs app.qa_runner to be set, and `line` must
// stay alive during the call because the argument is a view into it.
void qa_exec(App& app, FrameContext& ctx, const std::string& line) {
    const std::size_t colon = line.find(':');
    const std::string word = line.substr(0, colon);
    const std::string_view arg = colon == std::string::npos ? std::string_view{} : std::string_view(line).substr(colon + 1);
    for (const Word& w : kWords) {
        // The match is exact, so words are case-sensitive and blanks before the colon count.
        if (w.name == word) {
            Call call{app, ctx, line, arg};
            // A command that runs out of memory is refused, never the end of
            // the run.
            try {
                w.run(call);
            } catch (const core::ImageAllocError& e) {
                report_allocation_failure(app, e.what());
            } catch (const std::bad_alloc&) {
                report_allocation_failure(app, "out of memory");
            }
            // Also reached after a refused allocation, so such a command is not reported as an
            // unknown word.
            return;
        }
    }
    // A misspelled word counts as a failed check, so the script cannot pass by skipping it.
    fail(*app.qa_runner, "unknown command " + word);
}

}  // namespace kestro
