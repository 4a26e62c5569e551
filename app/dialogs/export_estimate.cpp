/*
 * Hands the newest export settings to one worker loop and holds the finished size until the caller
 * collects it. A request overwrites the waiting slot, stamps the time and raises a generation
 * counter; the worker sleeps until that stamp is old enough, moves the request out and estimates
 * with the mutex released. It compares the generation again before storing, so an overtaken job
 * leaves no result. Estimator and worker share the state through a shared_ptr, so the estimator
 * can be destroyed without waiting for an estimate to end.
 */
#include "app/dialogs/export_estimate.hpp"

#include <tbb/task_arena.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "app/workers.hpp"
#include "core/log.hpp"

namespace kestro {

// The mutex guards the plain fields. The counters are atomic because they are also read without
// it, by started(), finished() and the running job.
struct ExportEstimator::Shared {
    std::chrono::milliseconds settle;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::optional<EstimateRequest> waiting;
    std::chrono::steady_clock::time_point waiting_since;
    bool running = false;
    bool closed = false;
    bool worker_started = false;
    std::optional<ExportEstimateResult> result;
    // Raised by every request and by closing: a job whose number is no
    // longer the newest has been overtaken.
    std::shared_ptr<std::atomic<std::uint64_t>> latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
};

namespace {

std::optional<std::uint64_t> estimate(EstimateRequest& req, const std::shared_ptr<std::atomic<std::uint64_t>>& latest,
                                      std::uint64_t generation) {
    EstimateJob job;
    job.psd = req.psd;
    job.document = std::move(req.document);
    job.format = req.format;
    job.width = req.width;
    job.height = req.height;
    job.latest = latest;
    job.generation = generation;
    const std::uint64_t bytes = estimate_export_bytes(job);
    // Zero means that no size could be made; it travels on as an empty optional, so it is not
    // taken for a file of 0 bytes.
    if (bytes == 0) return std::nullopt;
    return bytes;
}

void run_worker(const std::shared_ptr<ExportEstimator::Shared>& s) {
    tbb::task_arena arena;
    std::unique_lock lock(s->mutex);
    for (;;) {
        {
            // A waiting request keeps the dialog polling: the wait is not work.
            const WorkerWaiting waiting;
            s->wake.wait(lock, [&] { return s->closed || s->waiting.has_value(); });
            // Wait for the settings to settle; each new request restarts the wait.
            while (!s->closed && s->waiting && std::chrono::steady_clock::now() < s->waiting_since + s->settle) {
                // The deadline is read afresh on each pass: with a settle time of 150 ms, requests
                // at 0 ms and 100 ms lead to one job, at 250 ms.
                s->wake.wait_until(lock, s->waiting_since + s->settle);
            }
        }
        if (s->closed) return;
        if (!s->waiting) continue;
        EstimateRequest req = std::move(*s->waiting);
        s->waiting.reset();
        s->running = true;
        // Read under the same lock that request() holds while it raises the number, so it belongs
        // to the request just taken.
        const std::uint64_t generation = s->latest->load();
        lock.unlock();
        s->started.fetch_add(1);

        std::optional<std::uint64_t> bytes;
        try {
            arena.execute([&] { bytes = estimate(req, s->latest, generation); });
        } catch (const std::exception& e) {
            // The failure ends this estimate but not the worker: bytes stays empty, and the key is
            // still delivered below without a size.
            core::logger("kestro::app")->warn("export: size estimate failed: {}", e.what());
        }
        std::string key = std::move(req.key);
        req = EstimateRequest{};  // the document copy goes before the next wait

        lock.lock();
        s->running = false;
        // A newer request or the destructor has raised the number if this fails. Such a job counts
        // in started but not in finished.
        if (s->latest->load() == generation) {
            s->result = ExportEstimateResult{std::move(key), bytes};
            s->finished.fetch_add(1);
        }
    }
}

}  // namespace

ExportEstimator::ExportEstimator(std::chrono::milliseconds settle) : shared_(std::make_shared<Shared>()) {
    shared_->settle = settle;
}

ExportEstimator::~ExportEstimator() {
    {
        // Changed under the mutex, so the worker cannot test its condition, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->waiting.reset();
        shared_->latest->fetch_add(1);
    }
    shared_->wake.notify_all();
}

void ExportEstimator::request(EstimateRequest request) {
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting = std::move(request);
        shared_->waiting_since = std::chrono::steady_clock::now();
        shared_->latest->fetch_add(1);
        // Claimed under the lock, so two requests in a row cannot both start a worker.
        start = !shared_->worker_started;
        shared_->worker_started = true;
    }
    shared_->wake.notify_all();
    if (!start) return;
    // Without a thread the estimate stays pending; the next request tries again.
    if (!start_worker([s = shared_] { run_worker(s); })) {
        std::lock_guard lock(shared_->mutex);
        shared_->worker_started = false;
    }
}

std::optional<ExportEstimateResult> ExportEstimator::take_result() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->result, std::nullopt);
}

bool ExportEstimator::busy() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waiting.has_value() || shared_->running;
}

std::uint64_t ExportEstimator::started() const { return shared_->started.load(); }
std::uint64_t ExportEstimator::finished() const { return shared_->finished.load(); }

}  // namespace kestro
