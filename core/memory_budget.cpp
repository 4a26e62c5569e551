/*
 * Keeps count of the bytes reserved against a fixed total and makes jobs wait until their share
 * fits. A successful reserve returns a movable handle whose destruction gives the bytes back and
 * wakes the waiters. The count changes only under the mutex, and each take follows a fits_now
 * check under the same lock, so it never exceeds the total.
 */
#include "core/memory_budget.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestro::core {

namespace {
// A cancel flag is a plain atomic nobody signals: waiters look at it this often.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
}  // namespace

// The source is left without a budget, so its destructor gives nothing back.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool MemoryBudget::Reservation::try_grow(std::uint64_t bytes) {
    if (budget_ == nullptr) return false;
    if (bytes <= bytes_) return true;
    std::lock_guard lock(budget_->mutex_);
    // Only the difference has to fit: with 60 of 100 reserved, growing from 20 to 50 needs 30.
    if (!budget_->fits_now(bytes - bytes_)) return false;
    budget_->take(bytes - bytes_);
    bytes_ = bytes;
    return true;
}

void MemoryBudget::Reservation::release() noexcept {
    if (budget_ == nullptr) return;
    budget_->give_back(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

void MemoryBudget::take(std::uint64_t bytes) {
    reserved_ += bytes;
    peak_ = std::max(peak_, reserved_);
}

void MemoryBudget::give_back(std::uint64_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= bytes;
    }
    // Wakes all waiters, as the freed bytes may suit several or only a smaller request.
    freed_.notify_all();
}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::uint64_t bytes, const std::atomic<bool>& cancel) {
    if (!fits_alone(bytes)) return std::nullopt;
    std::unique_lock lock(mutex_);
    while (!fits_now(bytes)) {
        if (cancel.load()) return std::nullopt;
        freed_.wait_for(lock, kCancelPoll);
    }
    // Catches a cancel when the bytes fit at once or were freed meanwhile.
    if (cancel.load()) return std::nullopt;
    take(bytes);
    return Reservation(this, bytes);
}

std::uint64_t MemoryBudget::reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

std::uint64_t MemoryBudget::peak_reserved() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace kestro::core
