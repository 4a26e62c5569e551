/*
 * Runs jobs on detached threads and counts the busy ones. start_worker passes a heap copy of the
 * body to run_body, which owns it from then on and lowers the count when it ends, so results leave
 * only through what the body captured. The clipboard probe publishes into its slot under a lock
 * and then wakes the window loop, while the export estimate returns its number directly and polls
 * the job's generation to stop early.
 */
#include "app/workers.hpp"

#include <pthread.h>

#include <exception>

#include "app/platform/desktop.hpp"
#include "app/platform/window.hpp"
#include "core/formats/open.hpp"
#include "core/formats/psd_write.hpp"
#include "core/log.hpp"
#include "core/ops/geometry.hpp"
#include "core/ops/resample.hpp"

namespace kestro {
namespace {

std::atomic<int> g_busy_workers{0};

void* run_body(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    // Bodies store their own results; nothing may escape a detached thread.
    try {
        (*body)();
    } catch (const std::exception& e) {
        core::logger("kestro::app")->error("worker: unexpected exception: {}", e.what());
    } catch (...) {
        core::logger("kestro::app")->error("worker: unexpected exception of unknown type");
    }
    // The body is destroyed after this, on return, so a count of 0 does not mean its captures are
    // already released.
    g_busy_workers.fetch_sub(1);
    return nullptr;
}

// A job without `latest` is never superseded; with generation 3, a `latest` of 4 makes it so.
bool superseded(const EstimateJob& job) { return job.latest && job.latest->load() != job.generation; }

}  // namespace

bool start_worker(std::function<void()> body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, std::size_t{2} << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* heap = new std::function<void()>(std::move(body));
    // Counted before it starts, so a frame right after sees it busy.
    g_busy_workers.fetch_add(1);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_body, heap);
    pthread_attr_destroy(&attr);
    // run_body never ran, so the count and the heap copy are both undone here.
    if (rc != 0) {
        g_busy_workers.fetch_sub(1);
        delete heap;
        return false;
    }
    return true;
}

int busy_workers() { return g_busy_workers.load(); }

// A body holding one takes the count from 1 to 0 and back to 1, so the decrement in run_body still
// ends at 0.
WorkerWaiting::WorkerWaiting() { g_busy_workers.fetch_sub(1); }
WorkerWaiting::~WorkerWaiting() { g_busy_workers.fetch_add(1); }

void clipboard_probe_worker(std::shared_ptr<ClipboardProbe> slot) {
    // Only the header is read: the size must not cost the decoded image.
    // A failed read counts as no image.
    std::int32_t state = 0;
    std::uint32_t w = 0, h = 0;
    try {
        auto bytes = clipboard_read_image_bytes();
        auto size = bytes ? core::probe_image_size(*bytes) : core::Result<core::ImageSize>(bytes.take_error());
        if (size && size->width != 0 && size->height != 0) {
            state = 1;
            w = size->width;
            h = size->height;
        }
    } catch (const std::exception& e) {
        core::logger("kestro::app")->error("clipboard: probe failed: {}", e.what());
    } catch (...) {
        core::logger("kestro::app")->error("clipboard: probe failed with an exception of unknown type");
    }
    {
        // Locked only to publish, since collect_probe takes this mutex during a frame; state and
        // size change together.
        std::lock_guard lock(slot->mutex);
        if (slot->broken) return;
        slot->state = state;
        slot->width = w;
        slot->height = h;
    }
    // Called with the lock released, so the woken frame need not wait for it.
    wake_window_loop();
}

std::uint64_t estimate_export_bytes(const EstimateJob& job) {
    try {
        if (job.psd) {
            core::Document doc = core::clone_document(job.document);
            if (job.width != doc.width || job.height != doc.height) core::resize_document(doc, job.width, job.height);
            // The PSD path's only check: a resize or build_psd once begun runs to its end.
            if (superseded(job)) return 0;
            auto bytes = core::build_psd(doc);
            return bytes ? bytes->size() : 0;
        }
        const core::Document& doc = job.document;
        auto file = core::encode_document(doc, core::PixelRect{0, 0, doc.width, doc.height}, job.format, job.width,
                                          job.height, core::kExportBandBytes, [&] { return superseded(job); });
        return file ? file->size : 0;
    } catch (const std::exception& e) {
        // Allocation failures and the like: the estimate is 0.
        core::logger("kestro::app")->warn("export: size estimate failed: {}", e.what());
    } catch (...) {
        core::logger("kestro::app")->warn("export: size estimate failed with an exception of unknown type");
    }
    return 0;
}
}  // namespace kestro
