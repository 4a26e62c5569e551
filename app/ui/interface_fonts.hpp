#pragma once
// The interface fonts: the interface typeface in three weights, the system
// fallback fonts for Chinese, Japanese and Korean, and the named families
// the text styles and widgets draw with.
//
// The toolkit bakes glyphs into one atlas, which may only be rebuilt between
// frames. Each (family, size) bakes just the characters that the current
// language's texts, the native language names and the texts noted on screen
// need; characters that fall through to the system fallback fonts are baked
// once per size and shared by every family of that size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/i18n.hpp"
#include "core/fonts.hpp"

struct ImFont;
struct ImFontAtlas;

namespace kestro {

struct App;
class FrameContext;

enum class FontFamily : std::uint8_t { Proportional, SansMedium, SansSemibold, Monospace, MonoMedium };
inline constexpr std::size_t kFontFamilyCount = 5;

// The named text styles (the first five are the toolkit's own).
enum class TextStyle : std::uint8_t {
    Heading, Body, Button, Small, Monospace,
    Strong, ButtonStrong, Medium, SmallNamed, Meta, Overline, MonoSmall, MonoMedium, EmptyTitle,
};
inline constexpr std::size_t kTextStyleCount = 14;

struct TextStyleFont {
    std::string_view name;  // "heading", ..., "empty-title"
    float size;             // points
    FontFamily family;
};
const TextStyleFont& text_style_font(TextStyle style);

// One registered font: its key ("inter", "system-ja", ...) and its face.
struct FontSource {
    std::string key;
    core::FaceData face;
};

// What a font installation hands the toolkit: the registered fonts and,
// for each family, its keys in fallback order.
struct FontDefinitions {
    std::vector<FontSource> sources;
    std::array<std::vector<std::string>, kFontFamilyCount> families;
    bool operator==(const FontDefinitions& other) const;
};

// The font files an installation may use; none where a file is missing.
struct InterfaceFontFiles {
    std::optional<core::FaceData> inter, inter_medium, inter_semibold;
    // The toolkit's own fonts for proportional and monospace text, last in
    // every family.
    std::optional<core::FaceData> toolkit_sans, toolkit_mono;
    std::optional<core::FaceData> zh_hant, zh_hans, ja, system_ui;
};

// The files on this system. The script fallbacks and the default font are
// loaded only when `system_fonts` is set, and then only for `lang` (the
// default font always).
InterfaceFontFiles find_interface_font_files(Lang lang, bool system_fonts);

// The primary key, then `system`, then the toolkit's default list.
std::vector<std::string> build_font_fallback_list(std::string_view primary, std::span<const std::string> system,
                                                  std::span<const std::string> toolkit_defaults);

// The definitions for a language: the three weights, then the language's
// script font and the default font (the list S, when `system_fonts`), and
// the five families.
FontDefinitions make_font_definitions(Lang lang, const InterfaceFontFiles& files, bool system_fonts);

// Installs the fonts for `lang` in the current toolkit context. Outside a
// frame the atlas is rebuilt at once; inside one it is rebuilt before the
// next. With `system_fonts` clear, no system fallback font is loaded and
// the families hold the interface typeface and the toolkit's fonts only.
void install_fonts(Lang lang, bool system_fonts);

// Whether system fallback fonts may be loaded (KESTRO_NO_SYSFONT unset).
bool system_fonts_wanted();

// The fonts for `lang`, built on a worker while the window and its GPU
// context are made, into an atlas of their own that the toolkit context is
// then made to share. No toolkit context may be current until take()
// returns (the toolkit's allocator counts into it), and the context must be
// gone before this is.
class FontsAhead {
public:
    FontsAhead(Lang lang, bool system_fonts, float pixels_per_point);
    ~FontsAhead();
    FontsAhead(const FontsAhead&) = delete;
    FontsAhead& operator=(const FontsAhead&) = delete;
    // Waits for the build; the atlas, or null when the build failed and the
    // context must bake its own.
    ImFontAtlas* take();

private:
    std::unique_ptr<ImFontAtlas> atlas_;
    bool built_ = false;
    std::thread worker_;
};

// Characters of a text about to be shown that the atlas may lack (layer and
// file names, typed text). Cheap enough for every text of every frame.
void note_text(std::string_view utf8);
// After a frame's interface: notes the texts the App shows whose characters
// the atlas may lack, and asks for a frame when they brought new ones (the
// atlas is rebuilt before it, in rebuild_fonts_if_needed).
void note_screen_texts(App& app, FrameContext& ctx);

// The device pixels per point the glyphs are baked for (the fonts keep
// their sizes in points); a change rebuilds the atlas between frames.
void set_font_pixels_per_point(float pixels_per_point);
float font_pixels_per_point();

// Whether noted text or a font change waits for rebuild_fonts_if_needed.
bool fonts_pending();

// Between frames: rebuilds the atlas when the fonts changed or noted text
// brought new characters. True when it rebuilt (the frame should repaint).
bool rebuild_fonts_if_needed();

// The font of a family at a size, or of a text style; the toolkit's default
// font before any installation.
ImFont* family_font(FontFamily family, float size);
ImFont* style_font(TextStyle style);

struct AtlasStats {
    double build_ms = 0.0;  // definitions, glyph selection, rasterising, sharing
    int width = 0;
    int height = 0;
    std::size_t glyphs = 0;  // glyphs rasterised into the atlas
    std::size_t builds = 0;  // atlas builds in this process
};
AtlasStats atlas_stats();

}  // namespace kestro
