// The work a JPEG's scans ask for: each scan passes over every block of its
// components however few bytes it holds, so the decoder bounds the blocks
// decoded over all the scans before it decodes any, not the scans' number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/open.hpp"
#include "core/tests/formats_test_util.hpp"

using namespace kestro::core;
using namespace kestro::core::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Scan {
    std::size_t begin = 0, end = 0;  // the SOS segment and its coded data
    std::uint8_t spectral_start = 0, approximation_high = 0;
};

// The scans of a JPEG, from its markers.
std::vector<Scan> scans_of(const Bytes& d) {
    std::vector<Scan> out;
    std::size_t i = 2;
    while (i + 3 < d.size() && d[i] == 0xff && d[i + 1] != 0xd9) {
        const std::size_t length = std::size_t{d[i + 2]} << 8 | d[i + 3];
        if (d[i + 1] != 0xda) {
            i += 2 + length;
            continue;
        }
        Scan s;
        s.begin = i;
        const std::size_t params = i + 5 + 2 * std::size_t{d[i + 4]};
        s.spectral_start = d[params];
        s.approximation_high = d[params + 2] >> 4;
        for (i += 2 + length; i + 1 < d.size(); ++i)
            if (d[i] == 0xff && d[i + 1] != 0 && (d[i + 1] < 0xd0 || d[i + 1] > 0xd7)) break;
        s.end = i;
        out.push_back(s);
    }
    return out;
}

// The file with its first AC scan of first approximation repeated until it
// has `total` scans. Each copy sets the same coefficients again, so the
// picture stays the same while the work grows with every copy.
Bytes with_scans(const Bytes& jpeg, std::size_t total) {
    const std::vector<Scan> scans = scans_of(jpeg);
    for (const Scan& s : scans) {
        if (s.spectral_start == 0 || s.approximation_high != 0) continue;
        Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
        for (std::size_t n = scans.size(); n < total; ++n)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(s.begin),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(s.end), jpeg.end());
        return out;
    }
    ADD_FAILURE() << "no first AC scan";
    return {};
}

// The file with `copies` more of its last scan's header, each without coded
// data: an arithmetic decoder reads zeros past the end and still decides on
// every coefficient of the band.
Bytes with_empty_last_scans(const Bytes& jpeg, std::size_t copies) {
    const Scan last = scans_of(jpeg).back();
    const std::size_t header = last.begin + 2 + (std::size_t{jpeg[last.begin + 2]} << 8 | jpeg[last.begin + 3]);
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.end));
    for (std::size_t n = 0; n < copies; ++n)
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.begin),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(header));
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.end), jpeg.end());
    return out;
}

std::string refusal(unsigned w, unsigned h, std::size_t scans, std::uint64_t decodes) {
    return "JPEG of " + std::to_string(w) + "×" + std::to_string(h) + " px in " + std::to_string(scans) +
           " scans exceeds the decoding work limit: its scans need " + std::to_string((decodes + 999'999) / 1'000'000) +
           " million block decodes, at most 64 million";
}

TEST(JpegScans, WorkOverAllScansIsBoundedBeforeDecoding) {
    REQUIRE_MAGICK();
    TempDir dir;
    auto make = [&](const std::string& name, const std::string& args) {
        EXPECT_TRUE(magick(args + " -quality 90 -interlace Plane " + shell_quote("JPEG:" + (dir / name).string())));
        return read_bytes(dir / name);
    };
    // Grey: every scan covers the one component's blocks.
    const Bytes large = make("large.jpg", "-size 3001x2999 gradient:gray20-gray80 -type Grayscale");
    const Bytes small = make("small.jpg", "-size 1000x1000 gradient:gray20-gray80 -type Grayscale");
    const Bytes colour = make("colour.jpg", "rose: -resize 1001x999! -sampling-factor 2x2");
    ASSERT_EQ(scans_of(large).size(), 6u);
    constexpr std::uint64_t kLargeBlocks = 376 * 375, kSmallBlocks = 125 * 125;
    // The same pictures arithmetic-coded; the last scan refines the whole
    // band 1..63, five block decodes a block.
    auto arithmetic = [&](const char* from, const char* to) {
        bool ok = false;
        run_command("jpegtran -arithmetic -progressive -outfile " + shell_quote((dir / to).string()) + " " +
                        shell_quote((dir / from).string()),
                    ok);
        EXPECT_TRUE(ok) << "jpegtran";
        return read_bytes(dir / to);
    };
    const Bytes small_arithmetic = arithmetic("small.jpg", "small-arith.jpg");
    const Bytes colour_arithmetic = arithmetic("colour.jpg", "colour-arith.jpg");
    ASSERT_EQ(scans_of(small_arithmetic).size(), 6u);

    struct Case {
        const char* name;
        Bytes file;
        std::string refused;  // empty: opens as the file with its usual scans
        const Bytes* usual;
    };
    const std::vector<Case> cases = {
        {"a few hundred scans over a large picture", with_scans(large, 490), refusal(3001, 2999, 490, 490 * kLargeBlocks),
         nullptr},
        {"thousands of scans over a small one", with_scans(small, 5000), refusal(1000, 1000, 5000, 5000 * kSmallBlocks),
         nullptr},
        {"hundreds of grey scans within the bound", with_scans(small, 700), "", &small},
        {"hundreds of colour scans within the bound", with_scans(colour, 700), "", &colour},
        // 900 refinements of 15625 blocks are 14 million blocks, 70 million
        // block decodes at five a block; the file's own six scans hold two
        // such refinements.
        {"arithmetic refinements without data", with_empty_last_scans(small_arithmetic, 900),
         refusal(1000, 1000, 906, (4 + 2 * 5 + 900 * 5) * kSmallBlocks), nullptr},
        {"hundreds of arithmetic scans within the bound", with_scans(colour_arithmetic, 700), "", &colour_arithmetic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode_image_bytes(c.file);
        auto probed = probe_image_size(c.file);
        if (!c.refused.empty()) {
            EXPECT_EQ(img ? "opened" : img.error().display(), c.refused);
            EXPECT_EQ(probed ? "probed" : probed.error().display(), c.refused);
            continue;
        }
        EXPECT_TRUE(probed) << probed.error().display();
        auto usual = decode_image_bytes(*c.usual);
        ASSERT_TRUE(usual) << usual.error().display();
        if (img) EXPECT_EQ(img->data, usual->data);
        else ADD_FAILURE() << img.error().display();
    }
}

}  // namespace
