#pragma once
// The Export dialog's file-size estimate. One worker per open dialog works
// only on the newest settings: a request replaces any request still
// waiting, a running estimate that has been overtaken stops before it
// encodes and its result is dropped, and a request starts only once the
// settings have been still for a moment, so dragging the quality slider
// costs a handful of encodes rather than one per frame. The worker runs in
// its own task arena, so the window thread never picks up its work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/dialogs/dialogs.hpp"
#include "core/document.hpp"
#include "core/formats/export.hpp"

namespace kestro {

struct EstimateRequest {
    std::string key;
    core::Document document;  // a copy; its layers share their images
    core::ExportFormat format;
    bool psd = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class ExportEstimator {
public:
    // A request starts once no newer one has come for this long.
    static constexpr std::chrono::milliseconds kSettle{150};

    explicit ExportEstimator(std::chrono::milliseconds settle = kSettle);
    // The worker stops at its next step; an encode in progress ends into
    // nothing.
    ~ExportEstimator();
    ExportEstimator(const ExportEstimator&) = delete;
    ExportEstimator& operator=(const ExportEstimator&) = delete;

    void request(EstimateRequest request);
    // The newest finished estimate not taken yet.
    std::optional<ExportEstimateResult> take_result();
    // A request is waiting or being worked on.
    bool busy() const;

    // Estimates begun and delivered since the estimator was made.
    std::uint64_t started() const;
    std::uint64_t finished() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestro
