#pragma once
// The Export dialog: PNG, JPEG, WebP or layered PSD, optionally scaled,
// with a live file-size estimate, Copy and Save.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/dialogs/dialogs.hpp"
#include "core/document.hpp"
#include "core/error.hpp"
#include "core/formats/export.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;
struct DialogKeys;

struct ExportSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool operator==(const ExportSize&) const = default;
};

// "png", "jpg", "webp", "psd".
std::string_view export_extension(ExportChoice choice);
// PNG and PSD give PNG; JPEG and WebP carry the dialog's quality.
core::ExportFormat export_format_of(const ExportDialog& d);
// max(1, round(side × scale / 100)) for each side, in single precision.
ExportSize export_output_size(std::uint32_t width, std::uint32_t height, float scale);
// A JPEG or WebP side beyond what the format encodes.
bool export_limit_exceeded(const ExportDialog& d, ExportSize size);
// No estimate can be made: the format's limit, or a PSD side beyond the
// PSD writer's.
bool estimate_refused(const ExportDialog& d, ExportSize size);
// "{format:?}|{psd}|{w}x{h}|{fingerprint}".
std::string estimate_key(const ExportDialog& d, ExportSize size, std::uint64_t fingerprint);
// "—" when refused or failed, "≈ 12 KB" for the current key, else "…".
std::string estimate_text(const ExportDialog& d, bool refused, std::string_view key);

// Writes the export; a size beyond the format's limit is refused with the
// format's message before anything is scaled or encoded.
core::Status export_to_path(const core::Document& doc, const ExportDialog& d, const std::filesystem::path& path);

// Draws the dialog and carries out its requests; false once it closed.
bool visit_export_dialog(App& app, FrameContext& ctx, ExportDialog& d, const Palette& p, const DialogKeys& keys);

}  // namespace kestro
