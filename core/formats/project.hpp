#pragma once
// The layered project file (kzp): a ZIP archive with one stored PNG entry
// per layer ("layers/{id}.png", bottom layer first) and a deflated
// "manifest.json" as the last entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"

namespace kestro::core {

// One layer as the manifest describes it.
struct LayerMeta {
    std::uint64_t id = 0;
    std::string name;
    bool visible = true;
    float opacity = 1.0f;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::string file;  // the entry holding the layer's image
    std::optional<TextProps> text;
    bool shape = false;
    BlendMode blend = BlendMode::Normal;
    std::optional<std::uint64_t> group;
};

struct Manifest {
    std::uint32_t version = 1;  // written as 1, not looked at on reading
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint64_t> active;
    std::vector<LayerMeta> layers;
    std::vector<Group> groups;
};

// The pretty JSON text of a manifest (no final newline).
std::string write_manifest(const Manifest& manifest);
// Strict reading; errors end in " at line {} column {}".
Result<Manifest> read_manifest(std::string_view text);

// Writes the document to exactly `path`, through a temporary file that
// replaces the target only once the archive is complete.
Status save_project(const Document& doc, const std::filesystem::path& path);
// Reads a project back into a new document (ids kept, next_id above them,
// revisions 0, normalised).
Result<Document> load_project(const std::filesystem::path& path);

}  // namespace kestro::core
