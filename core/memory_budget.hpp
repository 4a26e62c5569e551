#pragma once
// One budget of memory shared by jobs that run side by side: each reserves
// what it will hold at its peak before it starts and gives it back when it
// ends, so that together they never hold more than the budget.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kestro::core {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held for one job until it is destroyed or released.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { release(); }
        std::uint64_t bytes() const { return bytes_; }
        // Grows to `bytes` when that fits beside the others now; never waits.
        bool try_grow(std::uint64_t bytes);
        void release() noexcept;

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        std::uint64_t bytes_;
    };

    std::uint64_t total() const { return total_; }
    bool fits_alone(std::uint64_t bytes) const { return bytes <= total_; }

    // Waits until `bytes` fit beside what is reserved; what fits alone
    // always starts once nothing else is reserved, and a waiter holds
    // nothing, so waiters never block each other for good. None when
    // `cancel` is set first or `bytes` does not fit even alone.
    std::optional<Reservation> reserve(std::uint64_t bytes, const std::atomic<bool>& cancel);

    std::uint64_t reserved() const;
    // The most that was ever reserved at once.
    std::uint64_t peak_reserved() const;

private:
    bool fits_now(std::uint64_t bytes) const { return bytes <= total_ - reserved_; }
    void take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes) noexcept;

    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t reserved_ = 0;  // guarded by mutex_, as peak_
    std::uint64_t peak_ = 0;
};

}  // namespace kestro::core
