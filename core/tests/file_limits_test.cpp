// What a file may cost: the budget of layered files and its use by both
// readers and writers, and files refused before they are read whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/psd_write.hpp"
#include "core/formats/zip_writer.hpp"
#include "core/ops/composite.hpp"
#include "core/tests/formats_test_util.hpp"

namespace kestro::core {
namespace {

using testing::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(FileDecodeBudget, FollowsTheMachineWithinTheProcessLimit) {
    struct Case {
        std::uint64_t physical, address_limit, budget;
    };
    const Case cases[] = {
        {16 * kGiB, UINT64_MAX, 12 * kGiB},  // three quarters of the memory
        {1 * kGiB, UINT64_MAX, 3 * kGiB / 2},  // never below the floor
        {0, UINT64_MAX, 3 * kGiB / 2},         // memory unknown
        {64 * kGiB, 4 * kGiB, 4 * kGiB},       // an address-space limit holds
        {64 * kGiB, 1 * kGiB, 3 * kGiB / 2},
    };
    for (const Case& c : cases) EXPECT_EQ(file_decode_budget_for(c.physical, c.address_limit), c.budget) << c.physical;
    EXPECT_GE(file_decode_budget_bytes(), kMinFileDecodeBudgetBytes);
    EXPECT_LE(layer_decode_limit_bytes(), file_decode_budget_bytes());
    EXPECT_EQ(format_byte_size(kMinFileDecodeBudgetBytes), "1.5 GiB");
    EXPECT_EQ(format_byte_size(kDecodeLimitBytes), "512 MiB");
    EXPECT_EQ(format_byte_size(12 * kGiB - 1), "11.9 GiB");
}

TEST(FileDecodeBudget, WritersAcceptExactlyWhatTheReadersOpen) {
    const std::uint64_t budget = file_decode_budget_bytes();
    EXPECT_TRUE(check_reopenable(budget, layer_decode_limit_bytes(), "project"));
    auto over = check_reopenable(budget + 1, 1, "project");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "the layers hold more than " + format_byte_size(budget) +
                                          " of pixels, the most a project file opens with on this machine");
    auto big_layer = check_reopenable(layer_decode_limit_bytes() + 1, layer_decode_limit_bytes() + 1, "PSD");
    ASSERT_FALSE(big_layer);
    // The old per-image limit of layered files is gone: a 30000×30000 PSD
    // layer (the writer's largest canvas) opens where memory allows it.
    const std::uint64_t full_layer = std::uint64_t{30000} * 30000 * 4;
    EXPECT_EQ(check_reopenable(full_layer, full_layer, "PSD").ok(), full_layer <= layer_decode_limit_bytes());
    EXPECT_EQ(check_decode_limit(30000, 30000, 4, file_decode_budget_for(16 * kGiB, UINT64_MAX)).ok(), true);
}

// One modest image shared by enough layers to pass the budget: the writers
// add up every layer (the readers decode every entry) and refuse before
// writing anything.
TEST(FileDecodeBudget, ASaveBeyondTheBudgetIsRefusedBeforeWriting) {
    constexpr std::uint32_t kSide = 2048;
    const std::uint64_t per_layer = std::uint64_t{kSide} * kSide * 4;
    Document doc;
    doc.width = 64;
    doc.height = 64;
    insert_layer(doc, RgbaImage::create(kSide, kSide), "L", 0, 0, LayerKind::raster());
    const std::size_t copies = static_cast<std::size_t>(file_decode_budget_bytes() / per_layer) + 1;
    ASSERT_LT(copies, 32767u) << "this machine's budget outgrows the PSD layer count; use a larger image";
    while (doc.layers.size() < copies) duplicate_layer(doc, 0);

    TempDir dir;
    auto project = save_project(doc, dir / "big.kzp");
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().display(), "the layers hold more than " + format_byte_size(file_decode_budget_bytes()) +
                                             " of pixels, the most a project file opens with on this machine");
    auto psd = save_psd(doc, dir / "big.psd");
    ASSERT_FALSE(psd);
    EXPECT_NE(psd.error().display().find("the most a PSD file opens with on this machine"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PsdWriteLimits, ALayerTheReaderWouldRefuseIsNotWritten) {
    Document doc;
    doc.width = 8;
    doc.height = 8;
    insert_layer(doc, RgbaImage::create(kMaxPsdLayerSide + 1, 1), "wide", 0, 0, LayerKind::raster());
    auto r = build_psd(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "PSD layers are limited to 300000 px a side (layer is 300001×1)");
}

// Photoshop stores a layer without pixels with bounds 0,0,0,0, and so does
// our writer: such a record opens as no layer. A project keeps an empty
// layer, and reopens with the same picture.
TEST(EmptyLayers, AnEmptyPsdLayerOpensAsNoneAndAProjectKeepsIt) {
    Document doc;
    doc.width = 6;
    doc.height = 4;
    insert_layer(doc, RgbaImage::filled(6, 4, {200, 10, 30, 255}), "paint", 0, 0, LayerKind::raster());
    insert_layer(doc, RgbaImage{}, "empty", 0, 0, LayerKind::raster());
    const PixelRect all{0, 0, doc.width, doc.height};
    auto psd = build_psd(doc);
    ASSERT_TRUE(psd);
    auto opened = read_psd_document(*psd);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(opened->layers.size(), 1u);
    EXPECT_EQ(opened->layers[0].name, "paint");
    EXPECT_EQ(composite_document(*opened, all).data, composite_document(doc, all).data);

    TempDir dir;
    ASSERT_TRUE(save_project(doc, dir / "p.kzp"));
    auto back = load_project(dir / "p.kzp");
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->layers.size(), 2u);
    EXPECT_EQ(back->layers[1].name, "empty");
    EXPECT_EQ(composite_document(*back, all).data, composite_document(doc, all).data);
}

TEST(ProjectLimits, TheLayerCountLimitHoldsAtLoadAsAtSave) {
    constexpr std::size_t kCount = 65535;
    std::string manifest = R"({"version":1,"width":4,"height":4,"layers":[)";
    for (std::size_t i = 1; i <= kCount; ++i) {
        if (i > 1) manifest += ',';
        manifest += R"({"id":)" + std::to_string(i) +
                    R"(,"name":"L","visible":true,"opacity":1,"x":0,"y":0,"file":"layers/1.png"})";
    }
    manifest += "]}";
    ZipWriter zip;
    ASSERT_TRUE(zip.add_stored("layers/1.png", encode_image(RgbaImage::create(1, 1), ExportFormat::png()).value()));
    ASSERT_TRUE(zip.add_stored("manifest.json", {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()}));
    auto archive = zip.finish();
    ASSERT_TRUE(archive);
    TempDir dir;
    std::ofstream(dir / "many.kzp", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
    auto r = load_project(dir / "many.kzp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "a project file holds at most 65534 layers; this document has 65535");
}

// Sparse files of gigabytes are judged by their head and size; nothing of
// them is read whole.
TEST(OpenLimits, LargeFilesAreRefusedBeforeTheyAreRead) {
    TempDir dir;
    auto sparse = [&](const std::string& name, std::string_view head, std::uint64_t size) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << head;
        std::filesystem::resize_file(p, size);
        return p;
    };
    const std::uint64_t huge = std::uint64_t{3} << 30;
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const auto png_head = sparse("head.png", "\x89PNG\r\n\x1a\n", huge);
    const Case cases[] = {
        {sparse("zeros.png", "", huge), "the image format could not be determined"},
        {sparse("zeros.psd", "", huge), "not a PSD file"},
        {png_head, "read " + png_head.string() + ": the file is larger than the 2.0 GiB accepted"},
    };
    for (const Case& c : cases) {
        auto r = open_document(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().display(), c.error);
    }
    // Within the limit, a file is read as before.
    const auto small = dir / "small.png";
    const auto png = encode_image(RgbaImage::filled(3, 2, {1, 2, 3, 4}), ExportFormat::png()).value();
    std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto ok = open_raster_image(small);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->width, 3u);
}

}  // namespace
}  // namespace kestro::core
