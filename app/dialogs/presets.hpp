#pragma once
// Crop ratios and the output sizes of common platforms, shared by the crop
// size picker and the batch dialog's crop choice.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/batch.hpp"

namespace kestro {

struct CropPreset {
    std::string_view label;  // English
    core::BatchCrop crop;
};

struct CropPresetGroup {
    std::string_view name;  // English
    std::vector<CropPreset> presets;
};

const std::vector<CropPresetGroup>& crop_preset_groups();
// "Free", then the seven ratios.
const std::vector<CropPreset>& crop_ratios();

// The shown form of a preset name, a group name or "Free": translated for
// the names that have a translation, otherwise the text itself.
std::string_view preset_label(std::string_view text);
// The batch dialog's crop choices: "No crop", the ratios, every preset.
std::vector<std::pair<std::string, core::BatchCrop>> crop_presets();
// The first choice equal to the crop; 0 ("No crop") when none is.
std::size_t crop_preset_index(const core::BatchCrop& crop);

// The presets of one group whose shown name holds the folded query, or all
// of them when the group's shown name holds it (or the query is empty).
std::vector<const CropPreset*> filter_presets(std::span<const CropPreset> presets, std::string_view group,
                                              std::string_view folded_query);
// The preset's name: its label up to the last blank.
std::string_view preset_name(std::string_view label);

}  // namespace kestro
