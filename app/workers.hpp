#pragma once
// Short-lived detached worker threads and the slots they fill.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/document.hpp"
#include "core/formats/export.hpp"
#include "core/image.hpp"

namespace kestro {

// Is there an image on the clipboard, and how large.
struct ClipboardProbe {
    static constexpr std::int32_t kPending = 2;
    std::mutex mutex;
    std::int32_t state = kPending;  // 2 pending, 0 no image, 1 image
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool broken = false;  // its worker failed while holding the lock
};

struct EstimateJob {
    bool psd = false;
    core::Document document;  // its layers share their images
    core::ExportFormat format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The dialog's newest job number; a job whose number is no longer the
    // newest is superseded and stops at its next band.
    std::shared_ptr<const std::atomic<std::uint64_t>> latest;
    std::uint64_t generation = 0;
};

// Starts a detached thread (2 MiB stack). False when it could not start.
bool start_worker(std::function<void()> body);

// Workers that are busy with work the window will show. A worker that only
// waits for its next request holds a WorkerWaiting meanwhile.
int busy_workers();
class WorkerWaiting {
public:
    WorkerWaiting();
    ~WorkerWaiting();
    WorkerWaiting(const WorkerWaiting&) = delete;
    WorkerWaiting& operator=(const WorkerWaiting&) = delete;
};

void clipboard_probe_worker(std::shared_ptr<ClipboardProbe> slot);

// The bytes a job's output would take, encoded as the export encodes it;
// 0 when building or encoding failed or the job was superseded.
std::uint64_t estimate_export_bytes(const EstimateJob& job);

}  // namespace kestro
