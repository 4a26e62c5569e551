// A batch of 48 photos of 3000×2000 (JPEG) run from the Batch process
// dialog, against the same job through the core batch run. The dialog
// side starts the run as its Run button does and draws its window every
// 100 ms while it goes (as the window does), so its cost is the worker
// start, the polls and the frames; the core side calls run_batch on the
// calling thread. Both write the same files with the same pool. The goal
// is that the dialog adds at most 5 %. Figures: time until the worker has
// finished, and until the frame after it showed "Finished".

#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/tests/null_frame.hpp"
#include "bench/batch_photos.hpp"
#include "bench/bench_util.hpp"
#include "core/batch.hpp"
#include "core/formats/export.hpp"

namespace {

using namespace kestro;
namespace fs = std::filesystem;

constexpr int kFiles = 48;
constexpr std::uint32_t kWidth = 3000, kHeight = 2000;

void draw_frame(App& app, testing_support::NullFrame& ctx) {
    ctx.frame.events.clear();
    ImGui::NewFrame();
    show_dialogs(app, ctx);
    ImGui::EndFrame();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kestro-bench-batch-dialog-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    const std::vector<fs::path> files = bench::write_photos(root / "in", kFiles, kWidth, kHeight);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 820.0f);
    io.DeltaTime = 0.1f;
    unsigned char* pixels = nullptr;
    int pw = 0, ph = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
    testing_support::NullFrame ctx;
    ctx.frame.width = 1280.0f;
    ctx.frame.height = 820.0f;

    // Crop to 16:9, fit into 1920×1080, JPEG quality 90.
    core::BatchJob job = core::default_batch_job();
    job.crop = core::BatchCrop{core::BatchCrop::Ratio{16, 9}};
    job.resize = core::BatchResize{core::BatchResize::Fit{1920, 1080}};
    job.format = core::ExportFormat::jpeg(90);
    job.suffix = "";
    job.out_dir = root / "dialog";
    const fs::path core_out = root / "core";

    double until_shown = 0.0;
    std::uint64_t frames = 0;
    auto dialog_run = [&] {
        App app;
        open_batch_dialog(app, job);
        BatchDialog* d = &*app.dialogs.batch_state;
        d->files = files;
        draw_frame(app, ctx);
        const auto t0 = std::chrono::steady_clock::now();
        start_batch_run(app, *d);
        double until_finished = -1.0;
        while (true) {
            draw_frame(app, ctx);
            ++frames;
            BatchDialog* open = app.dialogs.batch_state ? &*app.dialogs.batch_state : nullptr;
            if (open == nullptr || !open->run) return -1.0;
            if (until_finished < 0.0 && open->run.get()->finished.load()) {
                until_finished = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
            if (until_finished >= 0.0) {
                until_shown = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (open->run.get()->done.load() != kFiles) return -1.0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return until_finished;
    };
    auto core_run = [&] {
        auto progress = std::make_shared<core::BatchProgress>();
        core::BatchJob j = job;
        j.out_dir = core_out;
        return bench::time_ms([&] { core::run_batch(files, j, progress); }) * (progress->done.load() == kFiles ? 1 : -1);
    };
    const auto m = bench::medians_alternating(
        [&] {
            bench::reset_dir(*job.out_dir);
            return dialog_run();
        },
        [&] {
            bench::reset_dir(core_out);
            return core_run();
        });
    bench::report("batch of 48 photos from the dialog (until the worker finished)", m[0], "core run_batch", m[1]);
    std::printf("bench: batch dialog: last run shown finished after %.1f ms (100 ms polls), %llu frames in all\n",
                until_shown, static_cast<unsigned long long>(frames));
    ImGui::DestroyContext();
    fs::remove_all(root);
    return 0;
}
