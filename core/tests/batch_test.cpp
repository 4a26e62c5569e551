/*
 * Runs the batch converter on real files in temporary folders: the crop and resize arithmetic
 * first, then single files through process_batch_file, folder listing, and whole runs through
 * run_batch. Inputs are written with save_encoded or save_project, and results are read back with
 * open_raster_image or judged by name and by the count of files in the folder. A run reports
 * through a shared BatchProgress, whose done, failed and finished values are read once the run has
 * returned or its thread has been joined. Setting cancel on the same object is how a test stops a
 * run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/batch.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/formats/zip_writer.hpp"
#include "core/tests/formats_test_util.hpp"

namespace kestro::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Red encodes the column and green the row, so a pixel tells where it came from. The casts wrap at
// 256: columns repeat from x = 52 (52 × 5 = 260, stored as 4), so position checks need a small
// image such as the 40 × 30 one.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            img.set(x, y, {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7), 99, 255});
        }
    }
    return img;
}

// Encodes PNG whatever the extension's case, and makes missing parent folders. A failed ASSERT
// here leaves only this helper; the calling test runs on with the failure recorded.
void write_png(const fs::path& path, const RgbaImage& img) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(save_encoded(path, img, ExportFormat::png()).ok());
}

BatchCrop ratio(std::uint32_t w, std::uint32_t h) { return {BatchCrop::Ratio{w, h}}; }
BatchCrop size(std::uint32_t w, std::uint32_t h) { return {BatchCrop::Size{w, h}}; }

TEST(BatchGeometry, CropKeepsTheLargestAreaAtTheAnchor) {
    struct Case {
        std::uint32_t w, h;
        BatchCrop crop;
        Anchor anchor;
        PixelRect expected;
    };
    // For 16:9 in 3000 × 4000 the full width is kept, the height is 3000 × 9 / 16 = 1687.5,
    // rounded to 1688, and the centred offset is (4000 - 1688) / 2 = 1156. Anchors are clamped to
    // 0..1 and NaN counts as 0. A Size crop uses only its proportions here: 400 × 300 takes 1440 ×
    // 1080 out of 1920 × 1080. With the 1 pixel wide crop, 99 × 0.5 = 49.5 rounds to 50.
    const Case cases[] = {
        {4000, 3000, ratio(1, 1), {0.5f, 0.5f}, {500, 0, 3000, 3000}},
        {4000, 3000, ratio(1, 1), {0.0f, 0.0f}, {0, 0, 3000, 3000}},
        {4000, 3000, ratio(1, 1), {1.0f, 1.0f}, {1000, 0, 3000, 3000}},
        {4000, 3000, ratio(1, 1), {-3.0f, 7.0f}, {0, 0, 3000, 3000}},
        {4000, 3000, ratio(1, 1), {std::numeric_limits<float>::quiet_NaN(), 0.5f}, {0, 0, 3000, 3000}},
        {3000, 4000, ratio(16, 9), {0.5f, 0.5f}, {0, 1156, 3000, 1688}},
        {100, 50, ratio(0, 5), {0.5f, 0.5f}, {50, 0, 1, 50}},     // 0 wide: 1 pixel
        {100, 50, ratio(5, 0), {0.5f, 0.5f}, {0, 15, 100, 20}},    // height counts as 1
        {1920, 1080, size(1080, 1080), {0.5f, 0.5f}, {420, 0, 1080, 1080}},
        {1920, 1080, size(400, 300), {0.5f, 0.5f}, {240, 0, 1440, 1080}},
        {1920, 1080, BatchCrop{}, {0.5f, 0.5f}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_crop_rect(c.w, c.h, c.crop, c.anchor), c.expected)
            << c.w << "x" << c.h << " crop index " << c.crop.value.index();
    }
}

TEST(BatchGeometry, ResizeSizes) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        std::uint32_t w, h;
        BatchResize resize;
        P expected;
    };
    // Fit only shrinks, so 800 × 600 stays as it is in a 1000 × 1000 box, while Percent may
    // enlarge. Percent is held to at least 1, NaN included: 1000 × 500 becomes 10 × 5. Sizes round
    // to nearest, 1001 × 50 % = 500.5 giving 501, and no side falls below 1 pixel.
    const Case cases[] = {
        {4000, 2000, {BatchResize::Fit{1000, 1000}}, {1000, 500}},
        {800, 600, {BatchResize::Fit{1000, 1000}}, {800, 600}},
        {800, 600, {BatchResize::Fit{0, 0}}, {1, 1}},
        {1001, 1001, {BatchResize::Percent{50.0f}}, {501, 501}},
        {1000, 500, {BatchResize::Percent{0.0f}}, {10, 5}},
        {1000, 500, {BatchResize::Percent{std::numeric_limits<float>::quiet_NaN()}}, {10, 5}},
        {100, 40, {BatchResize::Percent{250.0f}}, {250, 100}},
        {1600, 1200, {BatchResize::Width{800}}, {800, 600}},
        {1600, 1200, {BatchResize::Width{0}}, {1, 1}},
        {1600, 1200, {}, {1600, 1200}},
    };
    for (const Case& c : cases) EXPECT_EQ(batch_resize_size(c.w, c.h, c.resize), c.expected) << c.w << "x" << c.h;
}

TEST(BatchFile, CropsResizesAndEncodes) {
    TempDir dir;
    const RgbaImage src = gradient(40, 30);
    write_png(dir / "in.png", src);
    BatchJob job;
    job.crop = ratio(1, 1);
    // The square crop of 40 × 30 is 30 × 30, which leaves 10 spare columns. Anchor x = 1 puts them
    // all on the left, so output column 0 is source column 10 and column 29 is source column 39.
    job.anchor = {1.0f, 0.0f};
    auto out = process_batch_file(dir / "in.png", job);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(*out, dir / "in_edit.png");
    auto img = open_raster_image(*out);
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img->width, 30u);
    ASSERT_EQ(img->height, 30u);
    // Exact comparison works because PNG is lossless and this job does not resize.
    EXPECT_EQ(img->get(0, 0), src.get(10, 0));
    EXPECT_EQ(img->get(29, 29), src.get(39, 29));

    // 8 × 6 has the same 4:3 shape as the source, so nothing is cut off. Width 4 then gives height
    // 3. JPEG is lossy, so only the size is checked.
    job.crop = size(8, 6);
    job.resize = {BatchResize::Width{4}};
    job.format = ExportFormat::jpeg(90);
    out = process_batch_file(dir / "in.png", job);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(*out, dir / "in_edit.jpg");
    img = open_raster_image(*out);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 4u);
    EXPECT_EQ(img->height, 3u);
}

TEST(BatchFile, OutputNames) {
    TempDir dir;
    write_png(dir / "shot.PNG", gradient(4, 4));
    write_png(dir / "photo.tar.png", gradient(4, 4));
    write_png(dir / ".hidden.png", gradient(4, 4));
    BatchJob job;
    struct Case {
        fs::path input;
        ExportFormat format;
        std::optional<fs::path> out_dir;
        fs::path expected;
    };
    // The order of the rows matters: outputs stay in the folder, so repeating the first input
    // gives -2 and then -3. Only the last extension is replaced, and the number depends on the
    // full output name, which is why the .jpg after them starts without one. The last row also
    // needs two folder levels created.
    const Case cases[] = {
        {dir / "shot.PNG", ExportFormat::png(), std::nullopt, dir / "shot_edit.png"},
        {dir / "shot.PNG", ExportFormat::png(), std::nullopt, dir / "shot_edit-2.png"},
        {dir / "shot.PNG", ExportFormat::png(), std::nullopt, dir / "shot_edit-3.png"},
        {dir / "shot.PNG", ExportFormat::jpeg(80), std::nullopt, dir / "shot_edit.jpg"},
        {dir / "shot.PNG", ExportFormat::webp(80.0f, false), std::nullopt, dir / "shot_edit.webp"},
        {dir / "photo.tar.png", ExportFormat::png(), std::nullopt, dir / "photo.tar_edit.png"},
        {dir / ".hidden.png", ExportFormat::png(), std::nullopt, dir / ".hidden_edit.png"},
        {dir / "shot.PNG", ExportFormat::png(), dir / "new" / "deeper", dir / "new" / "deeper" / "shot_edit.png"},
    };
    for (const Case& c : cases) {
        job.format = c.format;
        job.out_dir = c.out_dir;
        auto out = process_batch_file(c.input, job);
        ASSERT_TRUE(out.ok()) << out.error().display();
        EXPECT_EQ(*out, c.expected);
        EXPECT_TRUE(fs::is_regular_file(c.expected));
    }
    // A folder of the first candidate's name counts as taken too.
    fs::create_directory(dir / "x_edit.png");
    write_png(dir / "x.png", gradient(2, 2));
    // The first free number is taken, and the folder itself is left in place.
    EXPECT_EQ(process_batch_file(dir / "x.png", BatchJob{}).value(), dir / "x_edit-2.png");
}

TEST(BatchFile, RefusesWhatCannotBeMade) {
    TempDir dir;
    write_png(dir / "wide.png", gradient(700, 10));
    BatchJob job;
    job.format = ExportFormat::jpeg(90);
    // Refused by the limit libjpeg keeps, before any pixel is scaled.
    job.resize = {BatchResize::Width{65520}};
    auto out = process_batch_file(dir / "wide.png", job);
    ASSERT_FALSE(out.ok());
    // The height follows the width: 10 × 65520 / 700 = 936. Only the width breaks the limit.
    EXPECT_EQ(out.error().display(), "jpg files are limited to 65500×65500 px (image is 65520×936)");
    EXPECT_FALSE(std::filesystem::exists(dir / "wide_edit.jpg"));
    job.format = ExportFormat::png();
    job.resize = {BatchResize::Percent{1e9f}};
    out = process_batch_file(dir / "wide.png", job);
    ASSERT_FALSE(out.ok());
    // 700 × 1e7 is 7e9, which does not fit in 32 bits and is held at 4294967295; the height, 10 ×
    // 1e7, fits. Without that cap the width could wrap to a small number and pass the size check.
    EXPECT_EQ(out.error().display(), "image size 4294967295×100000000 is too large");
    job.resize = {};
    job.crop = size(4000000000u, 4000000000u);
    out = process_batch_file(dir / "wide.png", job);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(), "image size 4000000000×4000000000 is too large");
    // An output the folder cannot take: the suffix makes the name too long.
    const std::string stem(250, 's');
    // The input name has 254 bytes and fits the usual limit of 255 for a file name. With _edit.png
    // it has 259.
    write_png(dir / (stem + ".png"), gradient(2, 2));
    job.crop = {};
    out = process_batch_file(dir / (stem + ".png"), job);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(), "write " + (dir / (stem + "_edit.png")).string() + ": File name too long");
    // Nothing was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(BatchFolder, CollectsSupportedRegularFiles) {
    TempDir dir;
    // One byte of content is enough, since listing goes by extension, in either case, and does not
    // open the image.
    for (const char* name : {"b.png", "A.jpg", "a.gif", "notes.txt", "z.KZP"}) std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "sub.png");
    // A named pipe with an image extension must be left out: opening it for reading would block
    // until something writes to it.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    auto files = collect_folder_images(dir.path());
    ASSERT_TRUE(files.ok()) << files.error().display();
    // The order is case-sensitive, with capitals first. If case were ignored, a.gif would come
    // before A.jpg.
    EXPECT_EQ(*files, (std::vector<fs::path>{dir / "A.jpg", dir / "a.gif", dir / "b.png", dir / "z.KZP"}));

    TempDir other;
    std::ofstream(other / "readme.txt") << "x";
    fs::create_directory(other / "folder.png");
    EXPECT_EQ(collect_folder_images(other.path()).error().display(), "no supported images in " + other.path().string());
    auto missing = collect_folder_images(other / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "read " + (other / "nope").string() + ": No such file or directory");
}

TEST(BatchRun, FailuresStayWithTheirFile) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir / ("good" + std::to_string(i) + ".png"));
        write_png(files.back(), gradient(20, 10));
    }
    std::ofstream(dir / "bad.png") << "this is not an image";
    // The unreadable file sits in the middle and the missing one at the end, so the good files
    // after the first failure show that the run goes on.
    files.insert(files.begin() + 3, dir / "bad.png");
    files.push_back(dir / "missing.png");
    auto progress = std::make_shared<BatchProgress>();
    BatchJob job;
    job.out_dir = dir / "out";
    run_batch(files, job, progress);
    EXPECT_TRUE(progress->finished.load());
    EXPECT_EQ(progress->done.load(), 6u);
    EXPECT_EQ(progress->failed.load(), 2u);
    // Files may finish in any order, so the lines are compared as a set with duplicates: a file
    // reported twice would fail the test. The text before the first ": " is the path of the input.
    std::multiset<std::string> prefixes;
    for (const std::string& line : progress->error_lines()) prefixes.insert(line.substr(0, line.find(": ")));
    EXPECT_EQ(prefixes, (std::multiset<std::string>{(dir / "bad.png").string(), (dir / "missing.png").string()}));
    for (const std::string& line : progress->error_lines()) {
        if (line.rfind((dir / "missing.png").string(), 0) == 0) {
            // The path appears twice, first as the label of the line and then inside the read
            // error.
            EXPECT_EQ(line, (dir / "missing.png").string() + ": read " + (dir / "missing.png").string() +
                                ": No such file or directory");
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 6);
}

TEST(BatchRun, SameStemsNeverShareAnOutput) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 24; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)) / "photo.png");
        write_png(files.back(), gradient(30, 20));
    }
    // A second input with the stem photo, this time a JPEG from the same folder as one of the
    // PNGs. The output name uses neither the source folder nor its extension, so all 25 files want
    // photo_edit.png.
    files.push_back(dir / "f0" / "photo.jpg");
    ASSERT_TRUE(save_encoded(files.back(), gradient(30, 20), ExportFormat::jpeg(90)).ok());
    auto progress = std::make_shared<BatchProgress>();
    BatchJob job;
    job.out_dir = dir / "out";
    run_batch(files, job, progress);
    EXPECT_EQ(progress->done.load(), files.size());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
    // As many names as inputs means that no output overwrote another. The 25 files take
    // photo_edit.png and then the numbers 2 to 25.
    EXPECT_EQ(names.size(), files.size());
    EXPECT_TRUE(names.count("photo_edit.png"));
    EXPECT_TRUE(names.count("photo_edit-25.png"));
}

TEST(BatchRun, CancelSkipsFilesNotStarted) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir / ("p" + std::to_string(i) + ".png"));
        write_png(files.back(), gradient(8, 8));
    }
    auto progress = std::make_shared<BatchProgress>();
    // Set before the run starts, so no file may be begun. Skipped files count neither as done nor
    // as failed, yet finished must still become true for whoever waits on it.
    progress->cancel = true;
    run_batch(files, BatchJob{}, progress);
    EXPECT_TRUE(progress->finished.load());
    EXPECT_EQ(progress->done.load(), 0u);
    EXPECT_EQ(progress->failed.load(), 0u);

    // Cancelled part-way from another thread: what is counted was written,
    // the rest was not touched, and the run still finishes.
    std::vector<fs::path> many;
    // Four inputs repeated 50 times make the run long enough to be cancelled part-way, and their
    // outputs get numbered names in one folder.
    for (int i = 0; i < 200; ++i) many.push_back(files[static_cast<std::size_t>(i % 4)]);
    auto running = std::make_shared<BatchProgress>();
    BatchJob job;
    job.out_dir = dir / "out";
    // std::thread copies its arguments, so the worker has its own list and job but shares the
    // BatchProgress through the shared_ptr. The wait below also ends on finished, or a run in
    // which nothing succeeds would spin forever.
    std::thread worker(batch_worker, many, job, running);
    while (running->done.load() == 0 && !running->finished.load()) std::this_thread::yield();
    running->cancel = true;
    worker.join();
    EXPECT_TRUE(running->finished.load());
    EXPECT_EQ(running->failed.load(), 0u);
    const auto written = static_cast<std::uint64_t>(
        std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()));
    // Equality works in both directions: each file counted as done has its output, and a cancelled
    // file leaves no stray file behind.
    EXPECT_EQ(written, running->done.load());
    EXPECT_GE(written, 1u);
}

TEST(BatchRun, ProjectFilesAreFlattened) {
    TempDir dir;
    Document doc;
    doc.width = 6;
    doc.height = 4;
    insert_layer(doc, RgbaImage::filled(6, 4, {0, 0, 255, 255}), "bg", 0, 0, LayerKind::raster());
    // Opaque red over the whole canvas would cover the blue layer if it were drawn, so a blue
    // pixel in the output shows that the opacity of the group was applied.
    insert_layer(doc, RgbaImage::filled(6, 4, {255, 0, 0, 255}), "top", 0, 0, LayerKind::raster());
    doc.groups.push_back(Group{50, "g", true, 0.0f, false});
    doc.layers[1].group = 50;  // an invisible-by-opacity group hides the red layer
    ASSERT_TRUE(save_project(doc, dir / "p.kzp").ok());
    // A canvas without pixels, as no writer of ours makes it.
    {
        // The archive is built by hand with a default Manifest, whose canvas is 0 × 0, because the
        // test needs a project that opens but has nothing to flatten.
        ZipWriter zip;
        const std::string manifest = write_manifest(Manifest{});
        ASSERT_TRUE(zip.add_stored("manifest.json", {reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()}));
        auto archive = zip.finish();
        ASSERT_TRUE(archive.ok());
        testing::write_bytes(dir / "empty.kzp", std::vector<std::uint8_t>(archive->begin(), archive->end()));
    }

    auto out = process_batch_file(dir / "p.kzp", BatchJob{});
    ASSERT_TRUE(out.ok()) << out.error().display();
    auto img = open_raster_image(*out);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->get(2, 2), (Rgba8{0, 0, 255, 255}));
    auto zero = process_batch_file(dir / "empty.kzp", BatchJob{});
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().display(), "project canvas 0×0 has no pixels");
}

}  // namespace
}  // namespace kestro::core
