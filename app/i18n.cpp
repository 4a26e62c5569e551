/*
 * Holds the interface language and turns English texts into it. A lookup takes the English text to
 * a row number through an index built on first need, then reads the cell in the current language's
 * column; English skips all of that. Formatting translates first and fills the placeholders
 * afterwards, so a translation may reorder its arguments. The rest maps locale tags and stored
 * names to languages, with English as the fallback for tags. The language is one shared atomic,
 * read anew by each lookup.
 */
#include "app/i18n.hpp"

#include <atomic>
#include <limits>
#include <unordered_map>

#include "core/unicode.hpp"

namespace kestro {
namespace {

struct LangInfo {
    std::string_view name;
    std::string_view code;
    std::string_view native;
};

// Rows stand in the order of Lang: column() indexes them by the enum value and lang_from_name
// casts the index back, so a row out of place would mislabel languages.
constexpr std::array<LangInfo, kLangCount> kLangs = {{
    {"En", "en", "English"},
    {"Ko", "ko", "한국어"},
    {"Ja", "ja", "日本語"},
    {"ZhHans", "zh-Hans", "简体中文"},
    {"ZhHant", "zh-Hant", "繁體中文"},
    {"De", "de", "Deutsch"},
    {"Es", "es", "Español"},
    {"Fr", "fr", "Français"},
    {"It", "it", "Italiano"},
    {"Pt", "pt-BR", "Português (Brasil)"},
}};

// Relaxed access is enough, as no other data is published through this value.
std::atomic<Lang> g_current{Lang::En};
// Kept apart from the index, so asking whether it exists does not build it.
std::atomic<bool> g_index_built{false};

// A value outside the enumeration (from a cast) is treated as English.
std::size_t column(Lang lang) {
    const auto i = static_cast<std::size_t>(lang);
    return i < kLangCount ? i : 0;
}

using Index = std::unordered_map<std::string_view, std::size_t>;

// Built once and never freed, so a tr from a late thread or a static
// destructor still finds it.
const Index& translation_index() {
    // The first caller builds the index while other threads wait, as static initialisation
    // guarantees. When two rows share an English text, emplace keeps the first.
    static const Index* const index = [] {
        const auto rows = translation_table();
        auto* map = new Index();
        map->reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) map->emplace(rows[i].cells[0], i);
        g_index_built.store(true, std::memory_order_release);
        return map;
    }();
    return *index;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The index a brace content stands for: empty takes the sequential counter,
// an optional "+" and decimal digits that fit 64 bits give that number.
std::optional<std::uint64_t> placeholder_index(std::string_view content, std::uint64_t& next_sequential) {
    // Only empty braces advance the counter: "{1} {}" gives 1, then 0.
    if (content.empty()) return next_sequential++;
    if (content.front() == '+') content.remove_prefix(1);
    if (content.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : content) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so value * 10 + digit cannot wrap: after 1844674407370955161
        // a 5 still fits and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string_view tr(std::string_view english) {
    const std::size_t col = column(g_current.load(std::memory_order_relaxed));
    if (col == 0) return english;
    const Index& index = translation_index();
    const auto it = index.find(english);
    if (it == index.end()) return english;
    return translation_table()[it->second].cells[col];
}

std::string tr_fmt(std::string_view english, std::span<const std::string> args) {
    const std::string_view text = tr(english);
    std::string out;
    out.reserve(text.size() + 16);
    std::uint64_t next_sequential = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        // Arguments go straight to the output and are not scanned again, so braces inside a file
        // name stay as they are.
        out.append(text, pos, open - pos);
        const std::size_t close = text.find('}', open + 1);
        if (close != std::string_view::npos) {
            const auto index = placeholder_index(text.substr(open + 1, close - open - 1), next_sequential);
            if (index && *index < args.size()) {
                out += args[static_cast<std::size_t>(*index)];
                pos = close + 1;
                continue;
            }
        }
        // Only the brace is copied and the scan resumes right after it, so in "{a{}" the inner
        // pair is still filled.
        out += '{';
        pos = open + 1;
    }
    if (pos < text.size()) out.append(text, pos);
    return out;
}

Lang current_lang() { return g_current.load(std::memory_order_relaxed); }

void set_current_lang(Lang lang) { g_current.store(lang, std::memory_order_relaxed); }

Lang lang_from_locale(std::string_view tag) {
    while (!tag.empty() && is_ascii_space(tag.front())) tag.remove_prefix(1);
    while (!tag.empty() && is_ascii_space(tag.back())) tag.remove_suffix(1);
    std::string lowered(tag);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
    }
    const std::string_view primary = std::string_view(lowered).substr(0, lowered.find_first_of("-.@"));
    if (primary.size() != 2) return Lang::En;
    if (primary == "ko") return Lang::Ko;
    if (primary == "ja") return Lang::Ja;
    if (primary == "zh") {
        // Searched in the whole lowered tag: "zh_TW.UTF-8" has become "zh-tw.utf-8" and matches
        // "-tw".
        for (const std::string_view mark : {"hant", "-tw", "-hk", "-mo"}) {
            if (lowered.find(mark) != std::string::npos) return Lang::ZhHant;
        }
        return Lang::ZhHans;
    }
    if (primary == "de") return Lang::De;
    if (primary == "es") return Lang::Es;
    if (primary == "fr") return Lang::Fr;
    if (primary == "it") return Lang::It;
    if (primary == "pt") return Lang::Pt;
    return Lang::En;
}

Lang startup_language(std::optional<std::string_view> kestro_lang_env, bool has_qa_script, std::optional<Lang> saved,
                      std::string_view user_locale) {
    // A valid but unsupported tag here gives English; it does not fall through to the saved
    // choice.
    if (kestro_lang_env && core::valid_utf8(*kestro_lang_env)) return lang_from_locale(*kestro_lang_env);
    if (has_qa_script) return Lang::En;
    if (saved) return *saved;
    return lang_from_locale(user_locale);
}

std::string_view lang_code(Lang lang) { return kLangs[column(lang)].code; }
std::string_view lang_native_name(Lang lang) { return kLangs[column(lang)].native; }
std::string_view lang_name(Lang lang) { return kLangs[column(lang)].name; }

std::optional<Lang> lang_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kLangCount; ++i) {
        // The match is exact, case included, so a caller can tell an unknown name from English.
        if (kLangs[i].name == name) return static_cast<Lang>(i);
    }
    return std::nullopt;
}

bool translation_index_built() { return g_index_built.load(std::memory_order_acquire); }

}  // namespace kestro
