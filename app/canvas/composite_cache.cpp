#include "app/canvas/composite_cache.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/platform/window.hpp"
#include "app/status.hpp"
#include "app/workers.hpp"
#include "core/log.hpp"
#include "core/ops/composite.hpp"

namespace kestro {

// A composite a worker makes for the cache that started it.
struct CompositeJob {
    std::uint64_t fingerprint = 0;
    bool whole = false;    // of every layer of the document
    bool blended = false;  // some of its layers blend: a failure is reported
    std::mutex mutex;
    bool done = false;
    core::SharedImage image;  // null when it could not be made
    std::string error;
};

namespace {

// Composites of more layer pixels than this are made by a worker: the
// window thread makes the others within a few milliseconds.
constexpr std::uint64_t kWindowThreadPixels = std::uint64_t{8} << 20;

// The pixels compositing layers [first, last) writes and reads: the whole
// canvas, and each layer's share of it.
std::uint64_t composite_work(const core::Document& doc, std::size_t first, std::size_t last) {
    const core::GroupIndex groups(doc);
    std::uint64_t work = std::uint64_t{doc.width} * doc.height;
    for (std::size_t i = first; i < last; ++i) {
        const core::Layer& layer = doc.layers[i];
        if (!layer.image || !(core::effective_opacity(groups, layer) > 0.0f)) continue;
        const std::int64_t x0 = std::max<std::int64_t>(layer.x, 0), y0 = std::max<std::int64_t>(layer.y, 0);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{layer.x} + layer.image->width, doc.width);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{layer.y} + layer.image->height, doc.height);
        if (x1 > x0 && y1 > y0) work += static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
    }
    return work;
}

void composite_failed(App& app, CompositeCache& cache, std::uint64_t fingerprint, bool blended,
                      const std::string& error) {
    // The pixels go; the canvas's choice stays.
    const bool replaces = cache.replaces_layers;
    cache = CompositeCache{};
    cache.failed = fingerprint;
    cache.replaces_layers = replaces;
    // Without blend modes the layers drawn one by one show the same picture.
    if (blended) {
        set_status_error(app.status, tr_fmt("Not enough memory to show the blend modes: {}", error));
    } else {
        core::logger("kestro::app")->warn("canvas: no composite, drawing layer by layer: {}", error);
    }
}

void run_composite_job(CompositeJob& job, const core::Document& doc) {
    core::SharedImage image;
    std::string error;
    try {
        // Its own arena, so the window thread's pixel loops never take a
        // share of this work.
        tbb::task_arena arena;
        arena.execute([&] {
            auto made = core::try_composite_document(doc, core::PixelRect{0, 0, doc.width, doc.height});
            if (made) {
                image = core::share(std::move(made.value()));
            } else {
                error = made.error().display();
            }
        });
    } catch (const std::exception& e) {
        error = e.what();
    }
    {
        std::lock_guard lock(job.mutex);
        job.image = std::move(image);
        job.error = std::move(error);
        job.done = true;
    }
    wake_window_loop();
}

// Takes the cache's job into it once the worker is done.
void take_job(App& app, CompositeCache& cache) {
    const std::shared_ptr<CompositeJob> job = cache.job;
    {
        std::lock_guard lock(job->mutex);
        if (!job->done) return;
    }
    cache.job.reset();
    if (!job->image) {
        composite_failed(app, cache, job->fingerprint, job->blended, job->error);
        return;
    }
    cache.image = job->image;
    cache.fingerprint = job->fingerprint;
    cache.whole = job->whole;
    cache.failed.reset();
}

}  // namespace

const core::RgbaImage* cached_composite(App& app, const core::Document& doc) {
    return cached_composite(app, app.caches.composite, doc, 0, doc.layers.size());
}

bool composite_pending(const CompositeCache& cache) { return cache.job != nullptr; }

const core::RgbaImage* cached_composite(App& app, CompositeCache& cache, const core::Document& doc,
                                        std::size_t first, std::size_t last) {
    last = std::min(last, doc.layers.size());
    first = std::min(first, last);
    const bool whole = first == 0 && last == doc.layers.size();
    const std::uint64_t fp = doc_fingerprint(doc, first, last);
    if (cache.job) take_job(app, cache);
    if (cache.image && cache.fingerprint == fp) return cache.image.get();
    if (cache.failed == fp) return nullptr;
    // One worker at a time: the next starts once the one for an older
    // document is done.
    bool pending = cache.job != nullptr;
    if (!pending && composite_work(doc, first, last) > kWindowThreadPixels) {
        auto job = std::make_shared<CompositeJob>();
        job->fingerprint = fp;
        job->whole = whole;
        core::Document slice = layer_slice(doc, first, last);
        job->blended = core::has_blended_layer(slice);
        // Without a thread the window makes it.
        pending = start_worker([job, slice = std::move(slice)] { run_composite_job(*job, slice); });
        if (pending) cache.job = std::move(job);
    }
    if (pending) {
        // Meanwhile the last composite of the whole canvas, one document
        // change behind.
        const bool stale_fits = whole && cache.whole && cache.image && cache.image->width == doc.width &&
                                cache.image->height == doc.height;
        return stale_fits ? cache.image.get() : nullptr;
    }
    std::optional<core::Document> slice;
    if (!whole) slice = layer_slice(doc, first, last);
    const core::Document& source = slice ? *slice : doc;
    auto image = core::try_composite_document(source, core::PixelRect{0, 0, doc.width, doc.height});
    if (!image) {
        composite_failed(app, cache, fp, core::has_blended_layer(source), image.error().display());
        return nullptr;
    }
    cache.image = core::share(std::move(image.value()));
    cache.fingerprint = fp;
    cache.whole = whole;
    cache.failed.reset();
    return cache.image.get();
}

core::Document layer_slice(const core::Document& doc, std::size_t first, std::size_t last) {
    core::Document out;
    out.width = doc.width;
    out.height = doc.height;
    out.groups = doc.groups;
    last = std::min(last, doc.layers.size());
    first = std::min(first, last);
    out.layers.reserve(last - first);
    // What compositing reads, not names or text: copies of a layer copied
    // again and again have names ever longer, and copying every name each
    // time the document changes grew with the square of the layers.
    for (std::size_t i = first; i < last; ++i) {
        const core::Layer& layer = doc.layers[i];
        core::Layer& l = out.layers.emplace_back();
        l.id = layer.id;
        l.group = layer.group;
        l.image = layer.image;
        l.revision = layer.revision;
        l.opacity = layer.opacity;
        l.x = layer.x;
        l.y = layer.y;
        l.visible = layer.visible;
        l.blend = layer.blend;
    }
    return out;
}

}  // namespace kestro
