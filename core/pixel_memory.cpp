#include "core/pixel_memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

#include "core/memory_limit.hpp"

namespace kestro::core {

namespace {

using Ticks = std::chrono::steady_clock::duration::rep;

// Bumped by every buffer made or freed; `freed_since_give_back` says
// whether any freed memory may be held.
std::atomic<Ticks> last_activity{0};
std::atomic<bool> freed_since_give_back{false};

void note_activity() noexcept {
    last_activity.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// The sanitizer build allocates every buffer exactly: rounding up to whole
// huge pages, or handing out pages of an earlier buffer, would hide overruns
// and uses after free from AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_EXACT_PIXELS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_EXACT_PIXELS 1
#endif
#endif

#ifndef KESTRO_EXACT_PIXELS

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMaxRecycled = std::size_t{2} << 30;

std::size_t whole_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// One mapping, 2 MiB-aligned, `len` a multiple of 2 MiB.
struct Region {
    std::uint8_t* addr;
    std::size_t len;
};

std::uint8_t* map_aligned(std::size_t len) {
    void* p = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<std::uint8_t*>(p);
    const auto misalign = reinterpret_cast<std::uintptr_t>(raw) % kHugePage;
    const std::size_t head = misalign == 0 ? 0 : kHugePage - misalign;
    if (head != 0) ::munmap(raw, head);
    if (kHugePage - head != 0) ::munmap(raw + head + len, kHugePage - head);
    ::madvise(raw + head, len, MADV_HUGEPAGE);  // advisory: failure only costs speed
    return raw + head;
}

// Freed pages, kept mapped up to a cap: an eighth of the memory the
// process may use, at most 2 GiB. A new buffer is a fresh mapping into
// which kept pages are moved with mremap (page tables change hands;
// nothing is copied or zeroed), so kept pages serve any later size; what
// they do not cover faults in fresh.
class Recycler {
public:
    Recycler() {
        cap_ = std::min<std::size_t>(kMaxRecycled, usable_memory_bytes() / 8);
    }

    void* allocate(std::size_t bytes) {
        const std::size_t len = whole_pages(bytes);
        std::uint8_t* base = map_aligned(len);
        if (base == nullptr) throw std::bad_alloc();
        std::vector<Region> dropped;
        try {
            std::vector<Region> pieces;
            pieces.reserve(4);
            std::lock_guard lock(mutex_);
            std::size_t off = 0;
            while (off < len && !kept_.empty()) {
                const std::size_t need = len - off;
                const std::size_t pick = choose(need);
                Region& r = kept_[pick];
                const std::size_t take = std::min(r.len, need);
                if (::mremap(r.addr, take, take, MREMAP_MAYMOVE | MREMAP_FIXED, base + off) == MAP_FAILED) {
                    // A region the kernel will not move is of no further use.
                    dropped.push_back(r);
                    kept_bytes_ -= r.len;
                    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(pick));
                    continue;
                }
                pieces.push_back({base + off, take});
                kept_bytes_ -= take;
                if (take == r.len) {
                    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(pick));
                } else {
                    r.addr += take;
                    r.len -= take;
                }
                off += take;
            }
            if (off < len) pieces.push_back({base + off, len - off});
            live_.emplace(base, std::move(pieces));
        } catch (const std::bad_alloc&) {
            ::munmap(base, len);
            unmap(dropped);
            throw;
        }
        unmap(dropped);
        return base;
    }

    void release(void* p, std::size_t bytes) noexcept {
        auto* base = static_cast<std::uint8_t*>(p);
        std::vector<Region> pieces;
        {
            std::lock_guard lock(mutex_);
            auto it = live_.find(base);
            if (it == live_.end()) {
                ::munmap(base, whole_pages(bytes));
                return;
            }
            pieces.swap(it->second);
            live_.erase(it);
            auto keep = pieces.begin();
            for (auto& piece : pieces) {
                if (kept_bytes_ + piece.len > cap_) break;
                try {
                    kept_.push_back(piece);
                } catch (const std::bad_alloc&) {
                    break;
                }
                kept_bytes_ += piece.len;
                ++keep;
            }
            pieces.erase(pieces.begin(), keep);
        }
        unmap(pieces);
    }

    std::size_t kept_bytes() noexcept {
        std::lock_guard lock(mutex_);
        return kept_bytes_;
    }
    std::size_t cap() const noexcept { return cap_; }

    void release_kept() noexcept {
        std::vector<Region> kept;
        {
            std::lock_guard lock(mutex_);
            kept.swap(kept_);
            kept_bytes_ = 0;
        }
        unmap(kept);
    }

private:
    // The smallest kept region that covers `need` (fewest pieces, least
    // splitting), else the largest.
    std::size_t choose(std::size_t need) const {
        std::size_t best = 0;
        for (std::size_t i = 1; i < kept_.size(); ++i) {
            const bool fits = kept_[i].len >= need, best_fits = kept_[best].len >= need;
            if (fits ? (!best_fits || kept_[i].len < kept_[best].len) : (!best_fits && kept_[i].len > kept_[best].len))
                best = i;
        }
        return best;
    }

    static void unmap(const std::vector<Region>& regions) noexcept {
        for (const Region& r : regions) ::munmap(r.addr, r.len);
    }

    std::mutex mutex_;
    std::vector<Region> kept_;
    std::size_t kept_bytes_ = 0;
    std::size_t cap_ = 0;
    // The pieces of every buffer handed out: each was one mapping when it
    // was moved in, and mremap moves only what lies in one mapping.
    std::map<std::uint8_t*, std::vector<Region>> live_;
};

// Never destroyed: images in static storage are freed after any destructor.
Recycler& recycler() {
    static Recycler* r = new Recycler();
    return *r;
}

#endif

}  // namespace

void* allocate_pixels(std::size_t bytes) {
    note_activity();
#ifndef KESTRO_EXACT_PIXELS
    if (bytes >= kPixelMemoryThreshold) return recycler().allocate(bytes);
#endif
    return ::operator new(bytes);
}

void free_pixels(void* p, [[maybe_unused]] std::size_t bytes) noexcept {
    if (p == nullptr) return;
    note_activity();
    freed_since_give_back.store(true, std::memory_order_relaxed);
#ifndef KESTRO_EXACT_PIXELS
    if (bytes >= kPixelMemoryThreshold) {
        recycler().release(p, bytes);
        return;
    }
#endif
    ::operator delete(p);
}

std::size_t recycled_pixel_bytes() noexcept {
#ifndef KESTRO_EXACT_PIXELS
    return recycler().kept_bytes();
#else
    return 0;
#endif
}

std::size_t recycled_pixel_cap() noexcept {
#ifndef KESTRO_EXACT_PIXELS
    return recycler().cap();
#else
    return 0;
#endif
}

std::optional<std::chrono::steady_clock::time_point> pixel_memory_unreturned_since() noexcept {
    if (!freed_since_give_back.load(std::memory_order_relaxed)) return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_activity.load(std::memory_order_relaxed)));
}

void give_back_pixel_memory() noexcept {
    // Cleared first: a buffer freed meanwhile asks for the next give-back.
    freed_since_give_back.store(false, std::memory_order_relaxed);
#ifndef KESTRO_EXACT_PIXELS
    recycler().release_kept();
#endif
    // Small images and the renderer's texture copies come from the heap,
    // which keeps freed pages mapped until told otherwise.
    ::malloc_trim(0);
}

}  // namespace kestro::core
