/*
 * Checks the crop preset table: finding the entry for a crop, translating labels and narrowing a
 * group by typed text. Labels and filter results depend on the process-wide language, so each test
 * first sets one through a guard that restores the previous one. Queries with letters go through
 * fold_case before they reach filter_presets, which is how matching ignores case.
 */
#include <gtest/gtest.h>

#include "app/dialogs/presets.hpp"
#include "app/i18n.hpp"
#include "app/ui/case_fold.hpp"

namespace kestro {
namespace {

using Crop = core::BatchCrop;

class LangGuard {
public:
    // Reads the current language before the body replaces it, so the destructor can restore it
    // even when an ASSERT leaves the test early.
    explicit LangGuard(Lang lang) : saved_(current_lang()) { set_current_lang(lang); }
    ~LangGuard() { set_current_lang(saved_); }

private:
    Lang saved_;
};

std::vector<std::string_view> labels(const std::vector<const CropPreset*>& presets) {
    std::vector<std::string_view> out;
    for (const CropPreset* p : presets) out.push_back(p->label);
    return out;
}

const CropPresetGroup& group(std::string_view name) {
    for (const auto& g : crop_preset_groups()) {
        if (g.name == name) return g;
    }
    // A misspelt name fails the test here instead of returning a reference to nothing. The names
    // are the English ones, whatever language is set.
    throw std::runtime_error("no group");
}

TEST(PresetsTest, IndexFindsTheFirstEqualChoice) {
    LangGuard en(Lang::En);
    struct Case {
        Crop crop;
        std::size_t index;
    };
    // Index 0 stands both for no crop and for a crop the table does not hold. Ratios are compared
    // by their terms, not reduced: 32:18 equals 16:9 in value and still gives 0.
    for (const Case& c : {Case{Crop{}, 0}, Case{Crop{Crop::Ratio{16, 9}}, 4}, Case{Crop{Crop::Ratio{32, 18}}, 0},
                          Case{Crop{Crop::Size{1280, 720}}, 15}, Case{Crop{Crop::Size{1920, 1080}}, 14},
                          Case{Crop{Crop::Size{1000, 1000}}, 0}, Case{Crop{Crop::Size{512, 512}}, 28}}) {
        EXPECT_EQ(crop_preset_index(c.crop), c.index);
    }
    const auto all = crop_presets();
    ASSERT_EQ(all.size(), 29u);
    EXPECT_EQ(all[4].first, "Ratio 16:9");
    EXPECT_EQ(all[8].first, "Steam · Header capsule 920×430");
    EXPECT_EQ(all[28].first, "Screens · Icon 512×512");
}

TEST(PresetsTest, LabelsTranslateOnlyTheirNames) {
    {
        LangGuard de(Lang::De);
        EXPECT_EQ(preset_label("Icon"), "Symbol");
        EXPECT_EQ(preset_label("Free"), "Frei");
        EXPECT_EQ(preset_label("Full HD"), "Full HD");
        EXPECT_EQ(preset_label("Open Graph"), "Open Graph");
        EXPECT_EQ(preset_label("16:9"), "16:9");
        EXPECT_EQ(crop_presets()[28].first, "Bildschirme · Symbol 512×512");
    }
    LangGuard ja(Lang::Ja);
    EXPECT_EQ(preset_label("Screenshot"), "スクリーンショット");
    EXPECT_EQ(preset_label("steam"), "steam");
    EXPECT_EQ(crop_presets()[14].first, "Steam · スクリーンショット 1920×1080");
}

TEST(PresetsTest, FilterMatchesNamesSizesOrTheWholeGroup) {
    LangGuard en(Lang::En);
    const CropPresetGroup& video = group("Video");
    EXPECT_EQ(labels(filter_presets(video.presets, video.name, fold_case("you"))),
              (std::vector<std::string_view>{"YouTube thumbnail 1280×720", "YouTube banner 2560×1440"}));
    // A query that matches the group's name keeps the whole group, even presets whose own labels
    // lack it.
    EXPECT_EQ(filter_presets(video.presets, video.name, fold_case("VIDEO")).size(), video.presets.size());
    EXPECT_EQ(filter_presets(video.presets, video.name, "").size(), video.presets.size());
    EXPECT_EQ(labels(filter_presets(video.presets, video.name, "1280")),
              (std::vector<std::string_view>{"YouTube thumbnail 1280×720"}));
    EXPECT_EQ(labels(filter_presets(video.presets, video.name, fold_case("2560×1440"))),
              (std::vector<std::string_view>{"YouTube banner 2560×1440"}));
    const CropPresetGroup& screens = group("Screens");
    EXPECT_TRUE(filter_presets(screens.presets, screens.name, fold_case("you")).empty());
}

TEST(PresetsTest, FilterFoldsTranslatedNames) {
    LangGuard de(Lang::De);
    const CropPresetGroup& screens = group("Screens");
    // "Bildschirme": the German group name matches in any case.
    EXPECT_EQ(filter_presets(screens.presets, screens.name, fold_case("BILDSCHIRM")).size(), screens.presets.size());
    // The query matches the translated name, Symbol, while the preset's stored label stays
    // English.
    EXPECT_EQ(labels(filter_presets(screens.presets, screens.name, fold_case("SYMBOL"))),
              (std::vector<std::string_view>{"Icon 512×512"}));
    EXPECT_EQ(fold_case("ÄÖÜ"), fold_case("äöü"));
    // A byte that is not valid UTF-8 folds to nothing, and an empty query keeps the whole group.
    EXPECT_EQ(fold_case("\xff"), "");
}

}  // namespace
}  // namespace kestro
