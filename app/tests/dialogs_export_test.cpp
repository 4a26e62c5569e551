/*
 * Checks how a document is exported: the rules for output size, limits and labels, the write to
 * disk, the size estimate made in the background, and the dialog that joins them. An estimate
 * carries the key it was requested with, and a result whose key no longer matches the current one
 * shows as pending, not as a size. Results arrive from a worker, so the tests poll for them,
 * either directly or by drawing frames. The dialog tests turn native file dialogs off before their
 * first frame, so Enter cannot open a real one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <thread>

#include "app/dialogs/export.hpp"
#include "app/dialogs/export_estimate.hpp"
#include "app/history.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/tests/dialog_frames.hpp"
#include "app/tests/drawn_text.hpp"
#include "core/formats/open.hpp"
#include "core/tests/formats_test_util.hpp"

namespace kestro {
namespace {

// One opaque layer of a single colour covers the whole canvas, so scaling leaves inner pixels at
// exactly that colour, and the pixel check after a 50 % export relies on this.
core::Document document_of(std::uint32_t w, std::uint32_t h) {
    core::Document doc;
    doc.width = w;
    doc.height = h;
    core::insert_layer(doc, core::RgbaImage::filled(w, h, {40, 90, 200, 255}), "a", 0, 0, core::LayerKind::raster());
    return doc;
}

// Fields not set here keep the dialog's defaults; the key test counts on a default JPEG quality of
// 90.
ExportDialog choosing(ExportChoice format, float scale = 100.0f) {
    ExportDialog d;
    d.format = format;
    d.scale = scale;
    return d;
}

// Waits for the estimator's newest result.
std::optional<ExportEstimateResult> wait_for(ExportEstimator& e, int tries = 500) {
    // The default 500 tries of 10 ms give up after about five seconds, so a stuck worker fails the
    // test instead of hanging it. An estimate that failed still ends the wait: it is a result
    // without bytes, not an empty optional.
    for (int i = 0; i < tries; ++i) {
        if (auto r = e.take_result()) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(ExportDialog, OutputSizeRoundsHalfAwayAndNeverDropsBelowOne) {
    struct Case {
        std::uint32_t w, h;
        float scale;
        ExportSize want;
    };
    // 3 px at 50 % is 1.5 and becomes 2; 1 px gives 0.5 and becomes 1. 4000000000 px doubled is
    // 8000000000, past what 32 bits hold, so the width stops at UINT32_MAX instead of wrapping
    // round. No format limit applies at this stage: 80000 px passes.
    const Case cases[] = {
        {3, 3, 50.0f, {2, 2}},
        {1, 1, 50.0f, {1, 1}},
        {2000, 1000, 100.0f, {2000, 1000}},
        {40000, 10, 200.0f, {80000, 20}},
        {4000000000u, 1, 200.0f, {UINT32_MAX, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(export_output_size(c.w, c.h, c.scale), c.want) << c.w << "@" << c.scale;
}

TEST(ExportDialog, LimitsByFormat) {
    const ExportSize huge{80000, 20};
    EXPECT_TRUE(export_limit_exceeded(choosing(ExportChoice::Jpeg), huge));
    // JPEG stops where the encoder does, on either side.
    const std::pair<ExportSize, bool> jpeg_sides[] = {
        {{65500, 8}, false}, {{8, 65500}, false}, {{65501, 8}, true},
        {{65520, 8}, true},  {{8, 65535}, true},  {{65535, 65535}, true},
    };
    for (const auto& [size, over] : jpeg_sides) {
        EXPECT_EQ(export_limit_exceeded(choosing(ExportChoice::Jpeg), size), over) << size.width << "x" << size.height;
    }
    EXPECT_FALSE(export_limit_exceeded(choosing(ExportChoice::Png), huge));
    // The limit holds for each side and not for the area: 16384 × 1 is refused, while 16383 ×
    // 16383 is accepted.
    EXPECT_TRUE(export_limit_exceeded(choosing(ExportChoice::Webp), ExportSize{16384, 1}));
    EXPECT_FALSE(export_limit_exceeded(choosing(ExportChoice::Webp), ExportSize{16383, 16383}));
    // PSD's limit is the writer's: no warning, but no estimate either.
    EXPECT_FALSE(export_limit_exceeded(choosing(ExportChoice::Psd), ExportSize{30001, 1}));
    EXPECT_TRUE(estimate_refused(choosing(ExportChoice::Psd), ExportSize{30001, 1}));
    EXPECT_FALSE(estimate_refused(choosing(ExportChoice::Psd), ExportSize{30000, 30000}));
}

TEST(ExportDialog, KeyAndEstimateText) {
    ExportDialog d = choosing(ExportChoice::Jpeg);
    const std::string key = estimate_key(d, ExportSize{2000, 1000}, 77);
    EXPECT_EQ(key, "Jpeg { quality: 90 }|false|2000x1000|77");
    // The format part reads "Png" for a PSD too, so only the true flag after it keeps a PSD's key
    // apart from a PNG's.
    EXPECT_EQ(estimate_key(choosing(ExportChoice::Psd), ExportSize{1, 2}, 5), "Png|true|1x2|5");
    EXPECT_EQ(estimate_text(d, false, key), "…");
    // The unit follows the byte count, not the rounded figure: 999999 bytes is still KB and rounds
    // to 1000, and one byte more switches to MB.
    d.last_estimate = ExportEstimateResult{key, 999999};
    EXPECT_EQ(estimate_text(d, false, key), "≈ 1000 KB");
    EXPECT_EQ(estimate_text(d, false, "other"), "…");
    // The flag wins over a stored result, even one whose key matches.
    EXPECT_EQ(estimate_text(d, true, key), "—");
    d.last_estimate = ExportEstimateResult{key, 1000000};
    EXPECT_EQ(estimate_text(d, false, key), "≈ 1.0 MB");
    // A failed estimate is not shown as a size.
    d.last_estimate = ExportEstimateResult{key, std::nullopt};
    EXPECT_EQ(estimate_text(d, false, key), "—");
}

class ExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("kestro_export_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(ExportFiles, WritesScaledAndRefusesOversizeBeforeScaling) {
    const core::Document doc = document_of(40, 20);
    const auto png = dir / "a.png";
    ASSERT_TRUE(export_to_path(doc, choosing(ExportChoice::Png, 50.0f), png).ok());
    auto opened = core::open_raster_image(png);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->width, 20u);
    EXPECT_EQ(opened->height, 10u);
    EXPECT_EQ(opened->get(5, 5), (core::Rgba8{40, 90, 200, 255}));

    // 20000 × 10 at 200 %: each refusal comes at once, with the format's
    // message, and writes nothing.
    const core::Document wide = document_of(20000, 10);
    const auto t0 = std::chrono::steady_clock::now();
    const auto psd = export_to_path(wide, choosing(ExportChoice::Psd, 200.0f), dir / "w.psd");
    // The source is 40000 px wide because 20000 px at 200 % would still fit a JPEG; doubled, it is
    // 80000 px against a limit of 65500.
    const auto jpg = export_to_path(document_of(40000, 1), choosing(ExportChoice::Jpeg, 200.0f), dir / "w.jpg");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_FALSE(psd.ok());
    // The size in the message is the scaled one, although it is called the document's.
    EXPECT_EQ(psd.error().display(), "PSD files are limited to 30000×30000 px (document is 40000×20)");
    ASSERT_FALSE(jpg.ok());
    EXPECT_NE(jpg.error().display().find("jpg files are limited to 65500×65500 px"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "w.psd"));
    EXPECT_FALSE(std::filesystem::exists(dir / "w.jpg"));

    // A layered PSD at 50 %.
    ASSERT_TRUE(export_to_path(doc, choosing(ExportChoice::Psd, 50.0f), dir / "a.psd").ok());
    EXPECT_GT(std::filesystem::file_size(dir / "a.psd"), 0u);
}

TEST(ExportEstimator, DeliversOnlyTheNewestRequest) {
    const core::Document doc = document_of(300, 200);
    const std::uint64_t fp = doc_fingerprint(doc);
    ExportEstimator estimator(std::chrono::milliseconds(30));
    // A burst of quality changes, as a drag gives: each supersedes the last.
    for (int q = 1; q <= 50; ++q) {
        ExportDialog d = choosing(ExportChoice::Jpeg);
        d.jpeg_quality = static_cast<std::uint8_t>(q);
        const ExportSize size{300, 200};
        estimator.request(EstimateRequest{estimate_key(d, size, fp), core::clone_document(doc),
                                          export_format_of(d), false, 300, 200});
    }
    const auto result = wait_for(estimator);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->key, "Jpeg { quality: 50 }|false|300x200|" + std::to_string(fp));
    ASSERT_TRUE(result->bytes.has_value());
    EXPECT_GT(*result->bytes, 100u);
    // Fifty requests may begin at most two encodes, which leaves room for an earlier one that got
    // going before a newer request replaced it. Only the newest counts as finished.
    EXPECT_LE(estimator.started(), 2u);
    EXPECT_EQ(estimator.finished(), 1u);
    EXPECT_FALSE(estimator.busy());

    // Scaled PNG, then a failing encode (a JPEG side past its limit).
    estimator.request(EstimateRequest{"png", core::clone_document(doc), core::ExportFormat::png(), false, 150, 100});
    const auto png = wait_for(estimator);
    ASSERT_TRUE(png && png->bytes);
    estimator.request(
        EstimateRequest{"bad", core::clone_document(doc), core::ExportFormat::jpeg(90), false, 70000, 1});
    const auto bad = wait_for(estimator);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->key, "bad");
    EXPECT_FALSE(bad->bytes.has_value());
}

TEST(ExportEstimator, ClosingWhileARequestWaitsIsSafe) {
    const core::Document doc = document_of(64, 64);
    for (int i = 0; i < 20; ++i) {
        // Delays of 0, 1 and 2 ms, with PSD on and off in turn, vary how far the request has got
        // when the estimator is destroyed at the end of each pass. The test passes if no pass
        // crashes or hangs.
        ExportEstimator estimator(std::chrono::milliseconds(i % 3));
        estimator.request(EstimateRequest{"k", core::clone_document(doc), core::ExportFormat::png(), i % 2 == 0,
                                          64, 64});
    }
    SUCCEED();
}

// A canvas far larger than its layers is estimated as PNG and JPEG, whole
// and scaled, in a fresh process whose address space has 400 MiB to spare,
// where its 484 MB composite could not be made whole.
TEST(ExportEstimator, AHugeCanvasIsEstimatedWithoutItsWholeComposite) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    // This style runs the test binary again for each death test, so the address-space limit is set
    // in that child and never in the process running the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const core::Document doc = core::testing::huge_sparse_canvas();
    for (const core::ExportFormat& format : {core::ExportFormat::png(), core::ExportFormat::jpeg(90)}) {
        // At 11000 px a side, four bytes a pixel make 484000000 bytes, more than the 419430400
        // that 400 MiB allows. 5000 px takes the scaled path.
        for (const std::uint32_t side : {11000u, 5000u}) {
            SCOPED_TRACE(core::debug_export_format(format) + " " + std::to_string(side));
            auto limited = [&] {
                core::testing::limit_address_space(std::uint64_t{400} << 20);
                ExportEstimator estimator(std::chrono::milliseconds(0));
                estimator.request(EstimateRequest{"huge", core::clone_document(doc), format, false, side, side});
                const auto result = wait_for(estimator, 12000);
                // The exit code carries the verdict to the parent: 0 only if a size arrived, 1 on
                // a timeout or a failed estimate. _Exit skips destructors and exit handlers.
                std::_Exit(result && result->bytes ? 0 : 1);
            };
            EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
        }
    }
}

using ExportDialogFrames = testing_support::DialogFrames;

TEST_F(ExportDialogFrames, EstimateArrivesAndKeysFollowTheFocusRule) {
    set_native_dialogs_enabled(false);
    app.session.document = document_of(200, 100);
    app.dialogs.export_state = ExportDialog{};
    frame();
    ExportDialog* d = &*app.dialogs.export_state;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->estimator);
    EXPECT_TRUE(ctx.wake.has_value());  // polled while the worker runs
    for (int i = 0; i < 300 && !(d->last_estimate && d->last_estimate->bytes); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
        // Taken again after each frame, because it points into dialog state that a frame can
        // reset, as Escape does below.
        d = &*app.dialogs.export_state;
    }
    ASSERT_TRUE(d->last_estimate && d->last_estimate->bytes);
    EXPECT_EQ(d->estimator->finished(), 1u);
    // An unchanged dialog starts no new estimate.
    frame();
    frame();
    EXPECT_EQ(app.dialogs.export_state->estimator->started(), 1u);

    // Changing the document makes the estimate stale.
    core::insert_layer(app.session.document, core::RgbaImage::filled(10, 10, {1, 2, 3, 255}), "b", 0, 0,
                       core::LayerKind::raster());
    frame();
    // The new layer changes the document's fingerprint and so the requested key, while the last
    // estimate keeps its old key until a new result arrives.
    EXPECT_NE(app.dialogs.export_state->requested_key, app.dialogs.export_state->last_estimate->key);

    // Enter asks for the save dialog (answered cancel here): the dialog stays.
    frame({press(Key::Enter)});
    frame();
    frame();
    ASSERT_TRUE(app.dialogs.export_state);
    frame({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.export_state);
}

// A JPEG the encoder would refuse is never offered: the dialog warns with
// the encoder's limit, and neither an estimate nor Enter starts work.
TEST_F(ExportDialogFrames, AJpegOverTheEncodersLimitIsWarnedOf) {
    set_native_dialogs_enabled(false);
    // 65520 px still fits the 16-bit side field of a JPEG file, so only the encoder's lower limit
    // of 65500 rules it out.
    app.session.document = document_of(65520, 8);
    app.dialogs.export_state = ExportDialog{};
    app.dialogs.export_state->format = ExportChoice::Jpeg;
    frame();
    frame();
    frame({press(Key::Enter)});
    ASSERT_TRUE(app.dialogs.export_state);
    EXPECT_FALSE(app.dialogs.export_state->save_dialog);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("##dialog_export");
    ASSERT_NE(dialog, nullptr);
    const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
    EXPECT_TRUE(testing_support::window_draws_text(dialog, small, "JPG files are limited to 65500 × 65500 px"));
    // The estimator exists even for a refused size; it just never begins an encode.
    EXPECT_EQ(app.dialogs.export_state->estimator->started(), 0u);
}

}  // namespace
}  // namespace kestro
