// Documents of many layers: a frame's update (panels, list, canvas walk,
// pruning; no renderer) and one `dup` at 10,000 layers, each against the
// same with one layer; and the time and peak memory from opening a small
// project of 65,000 layers (a project holds at most 65,534), each in a
// group of its own, to its first frame built, against the process before
// it, and the frames after it.

#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/commands/file.hpp"
#include "app/commands/layer.hpp"
#include "app/history.hpp"
#include "app/ui/interface_fonts.hpp"
#include "bench/bench_util.hpp"
#include "core/formats/export.hpp"
#include "core/formats/project.hpp"
#include "core/formats/zip_writer.hpp"

namespace {

using namespace kestro;

constexpr float kWidth = 1600.0f, kHeight = 1000.0f;
constexpr std::uint64_t kManyLayers = 65000;

// A window-less frame: the toolkit's frame starts where the app asks for
// it, textures are counted and never uploaded.
class BenchFrame final : public FrameContext {
public:
    BenchFrame() {
        frame.width = kWidth;
        frame.height = kHeight;
    }
    FrameInput& input() override { return frame; }
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_screenshot(std::any) override {}
    void set_title(const std::string&) override {}
    void close() override {}
    void cancel_close() override {}
    std::optional<bool> os_dark() const override { return false; }
    void begin_ui() override {
        if (!begun) ImGui::NewFrame();
        begun = true;
    }
    std::uint64_t create_texture(const core::RgbaImage&, bool) override { return ++textures; }
    void free_texture(std::uint64_t) override {}

    // One whole frame of the app, its draw data built.
    void run(App& app) {
        frame.events.clear();
        begun = false;
        update(app, *this);
        begin_ui();
        ImGui::Render();
    }

    FrameInput frame;
    std::uint64_t textures = 0;
    bool begun = false;
};

// `count` layers sharing one 100×100 image, as `dup` makes them. Copies
// of the bottom layer, so that the names stay short: each copy of a copy
// adds " copy" to the name, and 10,000 copies of copies hold 250 MB of
// names, which any copy of the document has to copy.
void dup_layers(App& app, int count) {
    core::Document& d = app.session.document;
    d.width = d.height = 100;
    core::insert_layer(d, core::RgbaImage::filled(100, 100, {200, 40, 40, 255}), "Layer", 0, 0,
                       core::LayerKind::raster());
    for (int i = 1; i < count; ++i) core::duplicate_layer(d, 0);
    d.active = d.layers.size() - 1;
}

double frame_ms(BenchFrame& frame, App& app) {
    for (int i = 0; i < 5; ++i) frame.run(app);  // textures and thumbnails made
    constexpr int kFrames = 20;
    return bench::median_ms([&] {
               for (int i = 0; i < kFrames; ++i) frame.run(app);
           }) /
           kFrames;
}

void bench_frame_update() {
    BenchFrame frame;
    App many;
    dup_layers(many, 10000);
    App one;
    dup_layers(one, 1);
    const double ours = frame_ms(frame, many);
    const double peer = frame_ms(frame, one);
    bench::report("frame update, 10,000 layers, no renderer (goal 16 ms)", ours, "the same with 1 layer", peer);
}

void bench_dup() {
    App app;
    dup_layers(app, 10000);
    constexpr int kDups = 20;
    // Each sample starts again from 10,000 layers and a full history.
    const core::Document start = app.session.document;
    auto dups = bench::timed(
        [&] {
            app.session.history.clear();
            app.session.document = start;
            for (std::size_t i = 0; i < kMaxUndo; ++i) push_undo(app);
        },
        [&] {
            for (int i = 0; i < kDups; ++i) qa_duplicate_layer(app, 0);
        });
    App one;
    dup_layers(one, 1);
    auto one_dup = bench::timed([&] {
        for (int i = 0; i < kDups; ++i) {
            qa_duplicate_layer(one, 0);
            core::remove_layer(one.session.document, 1);
        }
    });
    const auto m = bench::medians_alternating(dups, one_dup);
    bench::report("dup at 10,000 layers, history included (goal 5 ms)", m[0] / kDups, "dup at 1 layer", m[1] / kDups);
}

// The project as the fuzzer made it: every layer in its own group, all
// naming one 1×1 PNG entry, so the archive stays small.
bool write_many_layers_project(const std::filesystem::path& path, std::uint64_t count) {
    core::Manifest m;
    m.width = 100;
    m.height = 80;
    m.active = count - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        core::LayerMeta layer;
        layer.id = i + 1;
        layer.name = "Layer";
        layer.x = static_cast<std::int32_t>(i % 100);
        layer.y = static_cast<std::int32_t>(i % 80);
        layer.file = "layers/1.png";
        layer.group = count + i + 1;
        m.layers.push_back(std::move(layer));
        m.groups.push_back(core::Group{count + i + 1, "Group", true, 1.0f, false});
    }
    auto png = core::encode_image(core::RgbaImage::filled(1, 1, {200, 40, 40, 255}), core::ExportFormat::png());
    const std::string text = core::write_manifest(m);
    core::ZipWriter zip;
    if (!png || !zip.add_stored("layers/1.png", *png) ||
        !zip.add_deflated("manifest.json", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 9)) {
        return false;
    }
    auto bytes = zip.finish();
    if (!bytes) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return static_cast<bool>(out);
}

// The process's peak resident memory so far, in MB.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1.0;
}

// First of all, so that the peak is this document's.
void bench_first_frame_many() {
    char pattern[] = "/tmp/kestro_many_layers_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("bench: 65,000 layers: no temporary folder\n");
        return;
    }
    const std::filesystem::path dir(pattern);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // the recent list the open writes
    const std::filesystem::path file = dir / "many.kzp";
    // Written by another process, so that this one's peak is the open's.
    const std::string writer = "/proc/" + std::to_string(getpid()) + "/exe --write-project '" + file.string() + "'";
    if (std::system(writer.c_str()) != 0) {
        std::printf("bench: 65,000 layers: the project could not be written\n");
        std::filesystem::remove_all(dir);
        return;
    }
    const double before_mb = peak_rss_mb();
    BenchFrame frame;
    App app;
    const double ms = bench::time_ms([&] {
        open_path(app, file);
        frame.run(app);
    });
    const double peak_mb = peak_rss_mb();
    // A file the open refused would time nothing but the refusal.
    if (app.session.document.layers.size() != kManyLayers) {
        std::printf("bench: 65,000 layers: the file opened with %zu layers (%s): no figure\n",
                    app.session.document.layers.size(), app.status.text.c_str());
    } else {
        std::printf("bench: 65,000 layers in 65,000 groups (%ju-byte file): open to first frame built %.1f ms "
                    "(goal 5000, renderer aside), peak memory %.1f MB (%.1f MB before)\n",
                    static_cast<std::uintmax_t>(std::filesystem::file_size(file)), ms, peak_mb, before_mb);
        const double next = bench::median_ms([&] { frame.run(app); });
        std::printf("bench: 65,000 layers: a later frame %.1f ms (goal well under 100), load %.2f\n", next,
                    bench::load_average());
    }
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--write-project") {
        return write_many_layers_project(argv[2], kManyLayers) ? 0 : 1;
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    install_fonts(Lang::En, false);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    bench_first_frame_many();
    bench_frame_update();
    bench_dup();
    ImGui::DestroyContext();
    return 0;
}
