#pragma once
// Interface languages and the translation of interface texts. Every text is
// an English literal passed through tr / tr_fmt where it is drawn, so a
// language change shows on the next frame without rebuilding anything.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kestro {

// The order is the column order of the translation table and the order of
// the Language menu; settings store the value by name.
enum class Lang : std::uint8_t { En, Ko, Ja, ZhHans, ZhHant, De, Es, Fr, It, Pt };
inline constexpr std::size_t kLangCount = 10;

// The translation of `english` in the current language, or `english` itself
// when there is no row for it. Never allocates; in English it does no lookup.
// The result lives as long as `english` (table cells live for the whole run).
std::string_view tr(std::string_view english);

// tr, then fill the placeholders: "{}" takes the next argument in order,
// "{N}" (or "{+N}") the argument at index N. A placeholder without an
// argument, and any other brace text, is copied unchanged.
std::string tr_fmt(std::string_view english, std::span<const std::string> args);

namespace i18n_detail {
// Display text of one tr_fmt argument: texts as they are, integers in
// decimal, floating-point values in their shortest form that reads back to
// the same value ("0.5", "2", "1e+20"; "nan" and "inf" for those).
template <class T>
std::string display_text(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        static_assert(std::is_arithmetic_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>,
                      "tr_fmt arguments are texts or numbers");
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
    }
}
}  // namespace i18n_detail

template <class... A>
std::string tr_fmt(std::string_view english, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return tr_fmt(english, std::span<const std::string>());
    } else {
        const std::string list[] = {i18n_detail::display_text(args)...};
        return tr_fmt(english, std::span<const std::string>(list, sizeof...(A)));
    }
}

// A text that counts something: `one`, the form for exactly one (its "1"
// written out, as in "{} · 1 layer"), when n is 1, else `other`, each
// filled like tr_fmt. Korean, Japanese and Chinese have a single form,
// which their rows of both texts share; the other six languages take the
// singular for 1 alone (French and Portuguese also for 0, which takes the
// plural here: no text with a written-out "1" can serve it).
template <class... A>
std::string tr_plural(std::uint64_t n, std::string_view one, std::string_view other, const A&... args) {
    return tr_fmt(n == 1 ? one : other, args...);
}

// The process-wide interface language; En until start-up chooses one.
Lang current_lang();
void set_current_lang(Lang lang);

// Maps a locale tag ("ko-KR", "zh_TW.UTF-8", "de@euro", ...) to a language;
// anything unsupported gives En.
Lang lang_from_locale(std::string_view tag);

// The start-up choice: KESTRO_LANG when set to valid UTF-8, else English
// under a QA script, else the saved choice, else the user's locale.
Lang startup_language(std::optional<std::string_view> kestro_lang_env, bool has_qa_script, std::optional<Lang> saved,
                      std::string_view user_locale);

std::string_view lang_code(Lang lang);         // "en", "zh-Hans", "pt-BR", ...
std::string_view lang_native_name(Lang lang);  // shown untranslated: "한국어", ...
std::string_view lang_name(Lang lang);         // the settings-file form: "ZhHans"
std::optional<Lang> lang_from_name(std::string_view name);

// One row of the translation table: the English key, then the translations
// in Lang order.
struct TranslationRow {
    std::array<std::string_view, kLangCount> cells;
};
std::span<const TranslationRow> translation_table();

// Whether the lookup index of tr has been built in this process.
bool translation_index_built();

}  // namespace kestro
