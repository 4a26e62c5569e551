// The document fingerprint the composite cache and the export estimate key
// on: SipHash-1-3 with zero keys over what decides the composite. Each
// layer image stands in by its serial number, which changes whenever the
// pixels are replaced.

#include <bit>
#include <cstring>

#include "app/history.hpp"

#include <algorithm>

namespace kestro {

namespace {

// Streaming hash: bytes collect in a 64-bit word, each full word is mixed into the four state
// words, and finish() mixes in what is left. The result depends on the order of the calls as well
// as on their values.
class SipHash13 {
public:
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            // The first byte lands lowest: 0x01 then 0x02 gives 0x0201.
            tail_ |= std::uint64_t{p[i]} << (8 * fill_);
            ++length_;
            if (++fill_ == 8) {
                compress(tail_);
                tail_ = 0;
                fill_ = 0;
            }
        }
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u32(std::uint32_t v) { le(v, 4); }
    void u64(std::uint64_t v) { le(v, 8); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // Hashes the bit pattern, so 0.0 and -0.0 count as different.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }

    // At most seven bytes are left over, so the top byte is free for the length modulo 256: after
    // 11 bytes, three sit at the bottom and 11 at the top. This alters the state, so call it once,
    // last.
    std::uint64_t finish() {
        const std::uint64_t last = tail_ | (std::uint64_t{length_ & 0xff} << 56);
        compress(last);
        v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // Writes the low byte first, whatever the host's byte order; n is at most 8.
    void le(std::uint64_t v, int n) {
        std::uint8_t b[8];
        for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        bytes(b, static_cast<std::size_t>(n));
    }
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    // The initial state for the keys (0, 0).
    std::uint64_t v0_ = 0x736f6d6570736575ull;
    std::uint64_t v1_ = 0x646f72616e646f6dull;
    std::uint64_t v2_ = 0x6c7967656e657261ull;
    std::uint64_t v3_ = 0x7465646279746573ull;
    std::uint64_t tail_ = 0;
    // Bytes held in tail_, 0 to 7 between calls.
    unsigned fill_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace

std::uint64_t doc_fingerprint(const core::Document& doc) { return doc_fingerprint(doc, 0, doc.layers.size()); }

std::uint64_t doc_fingerprint(const core::Document& doc, std::size_t first, std::size_t last) {
    SipHash13 h;
    h.u32(doc.width);
    h.u32(doc.height);
    // A range past the end is cut to the layers there are, and a reversed one hashes no layers.
    last = std::min(last, doc.layers.size());
    for (std::size_t i = std::min(first, last); i < last; ++i) {
        const core::Layer& layer = doc.layers[i];
        h.u64(layer.id);
        h.u64(layer.image ? layer.image->serial() : 0);
        h.i32(layer.x);
        h.i32(layer.y);
        h.f32(layer.opacity);
        h.u8(layer.visible ? 1 : 0);
        h.u64(static_cast<std::uint64_t>(layer.blend));
        // The flag tells a layer without a group from one whose group id follows.
        h.u64(layer.group ? 1 : 0);
        if (layer.group) h.u64(*layer.group);
    }
    // All groups count, even those no layer in the range belongs to, so changing any group's
    // opacity changes the fingerprint of every range.
    for (const core::Group& group : doc.groups) {
        h.u64(group.id);
        h.f32(group.opacity);
        h.u8(group.visible ? 1 : 0);
    }
    return h.finish();
}

}  // namespace kestro
