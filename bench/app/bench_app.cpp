// The application's hot paths: an undo step of a many-layer document, the
// memory the history keeps, whole-image commands against a plain copy of
// their bytes, and the keyboard step of a frame with the full keymap.

#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <vector>

#include "app/actions/keyboard.hpp"
#include "app/app.hpp"
#include "app/commands/image.hpp"
#include "app/commands/layer.hpp"
#include "app/tests/null_frame.hpp"
#include "bench/bench_util.hpp"

namespace {

using namespace kestro;

void add_layers(core::Document& d, int count, std::uint32_t w, std::uint32_t h) {
    d.width = w;
    d.height = h;
    for (int i = 0; i < count; ++i) {
        core::insert_layer(d, core::RgbaImage::filled(w, h, {static_cast<std::uint8_t>(i * 40), 90, 160, 200}), "L",
                           0, 0, core::LayerKind::raster());
    }
}

void bench_push_undo() {
    App app;
    add_layers(app.session.document, 200, 64, 64);
    const double push = bench::median_ms([&] {
        for (int i = 0; i < 100; ++i) push_undo(app);
    }) / 100.0;
    // The peer: copying just the layer records by hand.
    const double copy = bench::median_ms([&] {
        for (int i = 0; i < 100; ++i) {
            std::vector<core::Layer> layers = app.session.document.layers;
            (void)layers;
        }
    }) / 100.0;
    bench::report("push_undo 200 layers (per step)", push, "copy of the layer list", copy);
}

void bench_history_memory() {
    App app;
    add_layers(app.session.document, 1, 6000, 4000);
    for (int i = 0; i < 64; ++i) rotate_document_cw(app, "r");
    const double held_mb = static_cast<double>(app.session.history.held_bytes(app.session.document)) / 1e6;
    const double budget_mb = static_cast<double>(app.session.history.budget()) / 1e6;
    std::printf("bench: history after 64 x rotate_cw on 24 MP: %zu steps, %.0f MB held, budget %.0f MB\n",
                app.session.history.undo_count(), held_mb, budget_mb);
}

// A plain memcpy of `src` into memory never touched before, of the kind
// our pixel buffers are (huge pages where the kernel gives them): a new
// image while the history keeps the old ones lands on fresh pages, and on
// this kind of machine the first touch costs several times the copy.
double fresh_copy_ms(const std::vector<std::uint8_t>& src) {
    void* p = mmap(nullptr, src.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -1.0;
    madvise(p, src.size(), MADV_HUGEPAGE);
    const double ms = bench::time_ms([&] {
        std::memcpy(p, src.data(), src.size());
        asm volatile("" : : "r"(p) : "memory");
    });
    munmap(p, src.size());
    return ms;
}

void bench_whole_image() {
    App app;
    add_layers(app.session.document, 5, 8000, 6000);
    const std::size_t bytes = std::size_t{8000} * 6000 * 4;
    std::vector<std::uint8_t> src(bytes * 5, 7), dst(bytes * 5);
    const auto warm_copy = [&] {
        return bench::time_ms([&] { std::memcpy(dst.data(), src.data(), dst.size()); });
    };
    // Each turn's new images are fresh memory while the history keeps every
    // step, so the peer copies into fresh memory too; the memcpy into
    // memory in use is the floor of the case where freed pages are reused.
    // Pages kept from earlier jobs are held aside, so no turn meets them.
    app.session.history = History(std::numeric_limits<std::uint64_t>::max());
    const core::PixelBuffer held_aside(core::recycled_pixel_bytes());
    const auto turn = bench::medians_alternating([&] { return bench::time_ms([&] { rotate_document_180(app, "r"); }); },
                                                 [&] { return fresh_copy_ms(src); }, warm_copy);
    bench::report("rotate_document_180 5 x 8000x6000, history keeping every step (like for like)", turn[0],
                  "memcpy into fresh memory", turn[1]);
    bench::report("rotate_document_180 5 x 8000x6000, history keeping every step", turn[0], "memcpy into memory in use",
                  turn[2]);
    // With a history of one step, the pages of the step it drops are reused.
    app.session.history = History(1);
    const auto reused = bench::medians_alternating(
        [&] { return bench::time_ms([&] { rotate_document_180(app, "r"); }); }, warm_copy);
    bench::report("rotate_document_180 5 x 8000x6000, freed pages reused (like for like)", reused[0],
                  "memcpy into memory in use", reused[1]);
    const core::Document kept = core::clone_document(app.session.document);
    const auto flat = bench::medians_alternating(
        bench::timed([&] { app.session.document = core::clone_document(kept); }, [&] { flatten_image(app, "f"); }),
        warm_copy);
    std::vector<std::uint8_t> one(bytes);
    const double copy_one = bench::median_ms([&] { std::memcpy(one.data(), src.data(), bytes); });
    bench::report("flatten 5 x 8000x6000 (one output image)", flat[0], "memcpy of the 5 layers", flat[1]);
    bench::report("flatten 5 x 8000x6000 (one output image)", flat[0], "memcpy of one layer", copy_one);
}

void bench_keyboard_step() {
    App app;
    add_layers(app.session.document, 1, 64, 64);
    testing_support::NullFrame frame;
    const KeyboardOwners owners;
    const double step = bench::median_ms([&] {
        for (int i = 0; i < 1000; ++i) {
            frame.frame.events.clear();
            frame.frame.events.push_back(KeyEvent{Key::K, true, false, {}});
            keyboard_step(app, frame, owners);
        }
    }) / 1000.0;
    std::printf("bench: keyboard step, full default keymap: %.4f ms per frame (goal < 0.1)\n", step);
}

}  // namespace

int main() {
    bench_push_undo();
    bench_history_memory();
    bench_whole_image();
    bench_keyboard_step();
    return 0;
}
