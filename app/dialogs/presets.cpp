/*
 * Keeps fixed tables of crop ratios and output sizes, and derives from them a flat list of
 * choices, an index into that list and a filtered selection. Labels are stored in English and
 * turned into shown text on each call, so crop_presets builds its strings anew while the tables
 * are built once, on first use. Most of the code relies on one rule: a label splits at its last
 * blank into a name and a size, as preset_name does it.
 */
#include "app/dialogs/presets.hpp"

#include <array>

#include "app/i18n.hpp"
#include "app/ui/case_fold.hpp"

namespace kestro {
namespace {

core::BatchCrop size(std::uint32_t w, std::uint32_t h) { return core::BatchCrop{core::BatchCrop::Size{w, h}}; }
core::BatchCrop ratio(std::uint32_t w, std::uint32_t h) { return core::BatchCrop{core::BatchCrop::Ratio{w, h}}; }

// preset_label compares against these texts exactly. Names left out, such as "Full HD", "4K" or
// "Open Graph", are shown as they stand. An added name needs the array size raised with it, or the
// initialiser does not compile.
constexpr std::array<std::string_view, 22> kTranslatedNames = {
    "Free", "Icon", "Steam", "Video", "Social", "Screens", "Screenshot", "X post", "X header", "Main capsule",
    "Library hero", "Twitch panel", "Small capsule", "Story / Reels", "Header capsule", "YouTube banner",
    "Twitch offline", "Instagram post", "Library capsule", "Vertical capsule", "YouTube thumbnail",
    "Instagram portrait",
};

}  // namespace

const std::vector<CropPresetGroup>& crop_preset_groups() {
    // Each label repeats the numbers given to size(), and nothing checks that the two agree, so
    // change them together. The sign between the numbers must be "×", which crop_presets looks
    // for.
    static const std::vector<CropPresetGroup> groups = {
        {"Steam",
         {{"Header capsule 920×430", size(920, 430)},
          {"Small capsule 462×174", size(462, 174)},
          {"Main capsule 1232×706", size(1232, 706)},
          {"Vertical capsule 748×896", size(748, 896)},
          {"Library capsule 600×900", size(600, 900)},
          {"Library hero 3840×1240", size(3840, 1240)},
          {"Screenshot 1920×1080", size(1920, 1080)}}},
        {"Video",
         {{"YouTube thumbnail 1280×720", size(1280, 720)},
          {"YouTube banner 2560×1440", size(2560, 1440)},
          {"Twitch offline 1920×1080", size(1920, 1080)},
          {"Twitch panel 320×160", size(320, 160)}}},
        {"Social",
         {{"Instagram post 1080×1080", size(1080, 1080)},
          {"Instagram portrait 1080×1350", size(1080, 1350)},
          {"Story / Reels 1080×1920", size(1080, 1920)},
          {"X post 1600×900", size(1600, 900)},
          {"X header 1500×500", size(1500, 500)},
          {"Open Graph 1200×630", size(1200, 630)}}},
        {"Screens",
         {{"HD 1280×720", size(1280, 720)},
          {"Full HD 1920×1080", size(1920, 1080)},
          {"4K 3840×2160", size(3840, 2160)},
          {"Icon 512×512", size(512, 512)}}},
    };
    return groups;
}

const std::vector<CropPreset>& crop_ratios() {
    // "Free" has to stay first: crop_presets skips index 0 because its own "No crop" entry stands
    // for it.
    static const std::vector<CropPreset> ratios = {
        {"Free", core::BatchCrop{}}, {"1:1", ratio(1, 1)},   {"4:3", ratio(4, 3)},   {"3:2", ratio(3, 2)},
        {"16:9", ratio(16, 9)},      {"9:16", ratio(9, 16)}, {"4:5", ratio(4, 5)},   {"21:9", ratio(21, 9)},
    };
    return ratios;
}

std::string_view preset_label(std::string_view text) {
    for (std::string_view name : kTranslatedNames) {
        if (name == text) return tr(name);
    }
    // The result may be a view of the caller's text, so it must not outlive that text.
    return text;
}

std::vector<std::pair<std::string, core::BatchCrop>> crop_presets() {
    std::vector<std::pair<std::string, core::BatchCrop>> out;
    out.emplace_back(std::string(tr("No crop")), core::BatchCrop{});
    const auto& ratios = crop_ratios();
    for (std::size_t i = 1; i < ratios.size(); ++i) out.emplace_back(tr_fmt("Ratio {}", std::string(ratios[i].label)), ratios[i].crop);
    for (const auto& group : crop_preset_groups()) {
        for (const auto& preset : group.presets) {
            const std::string_view label = preset.label;
            const std::string_view name = preset_name(label);
            std::string entry;
            // "Icon 512×512" gives the name "Icon" and the rest "512×512", and only the name is
            // translated. A label without a blank is its own name; the length test then stops
            // substr from starting past the end and throwing.
            if (name.size() < label.size() && label.substr(name.size() + 1).find("×") != std::string_view::npos) {
                entry = std::string(preset_label(name)) + " " + std::string(label.substr(name.size() + 1));
            } else {
                entry = std::string(preset_label(label));
            }
            out.emplace_back(std::string(preset_label(group.name)) + " · " + entry, preset.crop);
        }
    }
    return out;
}

std::size_t crop_preset_index(const core::BatchCrop& crop) {
    const auto presets = crop_presets();
    // Sizes repeat between groups, and the earliest entry wins: 1920×1080 gives Steam's
    // "Screenshot" at index 14, not "Twitch offline" or "Full HD".
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].second == crop) return i;
    }
    return 0;
}

std::string_view preset_name(std::string_view label) {
    const std::size_t cut = label.rfind(' ');
    return cut == std::string_view::npos ? label : label.substr(0, cut);
}

std::vector<const CropPreset*> filter_presets(std::span<const CropPreset> presets, std::string_view group,
                                              std::string_view folded_query) {
    std::vector<const CropPreset*> out;
    // Only the preset texts are folded here; the query must arrive folded, or capitals in it find
    // nothing.
    const bool whole_group =
        folded_query.empty() || fold_case(preset_label(group)).find(folded_query) != std::string::npos;
    for (const CropPreset& preset : presets) {
        // The size after the name ("1280×720") is searchable too.
        const std::string_view size = std::string_view(preset.label).substr(preset_name(preset.label).size());
        if (whole_group || fold_case(preset_label(preset_name(preset.label))).find(folded_query) != std::string::npos ||
            fold_case(size).find(folded_query) != std::string::npos) {
            // The pointers lead into the caller's span, which has to outlive the result.
            out.push_back(&preset);
        }
    }
    return out;
}

}  // namespace kestro
