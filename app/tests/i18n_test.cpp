/*
 * Checks text lookup, placeholder filling, plural choice, language detection and the translation
 * table itself. Lookups read one process-wide current language, so most tests that change it hold
 * a guard that puts the old one back at the end of the scope. An English text is the key: tr finds
 * its translation, and tr_fmt and tr_plural then fill in the arguments. The table tests go through
 * the rows directly, using a separate placeholder reader to compare a translation with its key.
 */
#include "app/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Restores the process-wide language so the other suites keep English.
class LangGuard {
public:
    // The old language is saved in the initialiser list, before the body replaces it. Guards may
    // nest, since they are destroyed in reverse order.
    explicit LangGuard(Lang lang) : saved_(current_lang()) { set_current_lang(lang); }
    ~LangGuard() { set_current_lang(saved_); }
    // A copy would restore the language a second time, at the end of its own scope.
    LangGuard(const LangGuard&) = delete;
    LangGuard& operator=(const LangGuard&) = delete;

private:
    // The language that was current when the guard was made.
    Lang saved_;
};

std::vector<std::string> strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(I18nTr, EnglishReturnsTheArgumentWithoutBuildingTheIndex) {
    // A fresh process: other tests of this binary may already have built it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so its findings come back through the exit code: 0
    // only if every check held. The index is sampled after the English lookups and before German
    // is set, since the German lookup needs it. Comparing data() shows that the very same
    // characters come back, not an equal copy.
    EXPECT_EXIT(
        {
            set_current_lang(Lang::En);
            const std::string_view key = "File";
            const bool same = tr(key).data() == key.data() && tr("no such text") == "no such text";
            const bool unbuilt = !translation_index_built();
            set_current_lang(Lang::De);
            const bool translated = tr("File") == "Datei";
            std::_Exit(same && unbuilt && translated && translation_index_built() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(I18nTr, TranslatesKeysExactlyInEveryLanguage) {
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const LangGuard guard(static_cast<Lang>(l));
        // Near misses must fall back to the argument: three dots instead of the ellipsis
        // character, another letter case, a trailing space.
        for (const std::string_view missing : {"Open...", "open…", "File ", "", "Nothing like this"}) {
            EXPECT_EQ(tr(missing), missing) << lang_name(static_cast<Lang>(l));
        }
    }
    const LangGuard guard(Lang::Ja);
    EXPECT_EQ(tr("Open…"), "開く…");
    EXPECT_EQ(tr("Added layer \"{}\""), "レイヤー \"{}\" を追加しました");
}

TEST(I18nTrFmt, FillsPlaceholdersInEnglish) {
    const LangGuard guard(Lang::En);
    struct Case {
        const char* text;
        std::vector<std::string> args;
        const char* expected;
    };
    // "{}" takes the next argument from its own counter, which numbered placeholders don't
    // advance: "{1} {} {}" with a and b gives "b a b". Braces with no usable index, or an index
    // past the arguments, stay as written. 18446744073709551615 is the largest 64-bit value, so a
    // bounds check that added one to it would wrap to 0 and accept it.
    const Case cases[] = {
        {"Picked {} for {}", strings({"A", "B"}), "Picked A for B"},
        {"{5} and {1}", strings({"a", "b"}), "{5} and b"},
        {"lone { and } stay", strings({"a"}), "lone { and } stay"},
        {"{x} {-1} {+} {-} {}", strings({"a"}), "{x} {-1} {+} {-} a"},
        {"{+1}{0}", strings({"a", "b"}), "ba"},
        {"{} {} {}", strings({"a", "b"}), "a b {}"},
        {"{1} {} {}", strings({"a", "b"}), "b a b"},
        {"{{}}", strings({"a"}), "{a}"},
        {"{99999999999999999999}", strings({"a"}), "{99999999999999999999}"},
        {"{18446744073709551615}", strings({"a"}), "{18446744073709551615}"},
        {"unterminated {", strings({"a"}), "unterminated {"},
        {"no placeholders", strings({"a", "b"}), "no placeholders"},
        {"{}", {}, "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr_fmt(c.text, std::span<const std::string>(c.args)), c.expected) << c.text;
    }
}

TEST(I18nTrFmt, ReordersNumberedPlaceholdersOfATranslation) {
    {
        const LangGuard guard(Lang::ZhHans);
        // The Chinese text holds {1} before {0}, so B comes first although A is passed first.
        EXPECT_EQ(tr_fmt("Picked {} for {}", "A", "B"), "已为B吸取 A");
        EXPECT_EQ(tr_fmt("{} images in {}", 3, std::string("/tmp")), "/tmp 中的 3 张图像");
    }
    const LangGuard guard(Lang::Fr);
    EXPECT_EQ(tr_fmt("File not found: {}", std::string_view("a.png")), "Fichier introuvable : a.png");
}

TEST(I18nTrFmt, ConvertsArgumentsToDisplayText) {
    const LangGuard guard(Lang::En);
    const char* name = "pic";
    // Numbers take their shortest form, so 2.0f reads "2", and the largest unsigned 64-bit value
    // must not turn negative.
    EXPECT_EQ(tr_fmt("{} {} {} {} {}", name, -7, std::uint64_t{18446744073709551615u}, 0.5, 2.0f),
              "pic -7 18446744073709551615 0.5 2");
    // A float must be formatted as a float; widened to double first, it would read
    // 0.10000000149011612.
    EXPECT_EQ(tr_fmt("{}", 0.1f), "0.1");
    // Without arguments the placeholder stays visible.
    EXPECT_EQ(tr_fmt("Saved {}"), "Saved {}");
}

// Counted texts take the singular for one and the plural otherwise; in
// Korean, Japanese and Chinese, which have one form, both rows read alike.
TEST(I18nTrPlural, SingularForOneInEveryLanguage) {
    // The first argument picks the text and the rest fill it, so the count is passed twice. The
    // singular has no placeholder for the count, and the surplus argument is ignored.
    EXPECT_EQ(tr_plural(1, "{} · 1 layer", "{} · {} layers", "Group 1", 1), "Group 1 · 1 layer");
    EXPECT_EQ(tr_plural(2, "{} · 1 layer", "{} · {} layers", "Group 1", 2), "Group 1 · 2 layers");
    EXPECT_EQ(tr_plural(0, "1 layer", "{} layers", 0), "0 layers");
    {
        const LangGuard guard(Lang::De);
        EXPECT_EQ(tr_plural(1, "{} · 1 layer", "{} · {} layers", "Gruppe 1", 1), "Gruppe 1 · 1 Ebene");
        EXPECT_EQ(tr_plural(3, "{} · 1 layer", "{} · {} layers", "Gruppe 1", 3), "Gruppe 1 · 3 Ebenen");
    }
    // Each pair filled with the same arguments, the count last.
    const struct {
        const char* one;
        const char* other;
        std::vector<std::string> args;
    } pairs[] = {
        {"1 layer", "{} layers", {"1"}},
        {"{} · 1 layer", "{} · {} layers", {"G", "1"}},
        {"{} × {} px · 1 layer", "{} × {} px · {} layers", {"8", "8", "1"}},
    };
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const Lang lang = static_cast<Lang>(l);
        const LangGuard guard(lang);
        const bool one_form = lang == Lang::Ko || lang == Lang::Ja || lang == Lang::ZhHans || lang == Lang::ZhHant;
        for (const auto& p : pairs) {
            // Both texts are filled with a count of 1, so only the wording can differ: English
            // gives "1 layer" and "1 layers", while a language with one form must give identical
            // strings.
            const std::string one = tr_fmt(p.one, std::span<const std::string>(p.args));
            const std::string other = tr_fmt(p.other, std::span<const std::string>(p.args));
            // English is left out because there tr returns the key itself.
            if (lang != Lang::En) EXPECT_NE(tr(p.one), p.one) << "no row for " << p.one << " in " << lang_code(lang);
            EXPECT_EQ(one == other, one_form) << p.one << " in " << lang_code(lang) << ": " << one << " / " << other;
        }
    }
}

TEST(I18nLocale, MapsLocaleTags) {
    struct Case {
        const char* tag;
        Lang expected;
    };
    // Case, surrounding blanks and anything from "." or "@" on don't matter, and "-" and "_" both
    // separate parts. The language part decides, except for Chinese, where Hant, TW, HK or MO
    // selects the traditional script and the other tags shown give the simplified one. Unknown or
    // missing languages give English.
    const Case cases[] = {
        {"ko-KR", Lang::Ko},         {"KO", Lang::Ko},           {"  ko\t", Lang::Ko},
        {"ja_JP.UTF-8", Lang::Ja},   {"zh_TW.UTF-8", Lang::ZhHant}, {"zh-Hant-TW", Lang::ZhHant},
        {"zh-HK", Lang::ZhHant},     {"zh-MO", Lang::ZhHant},    {"zh_Hant", Lang::ZhHant},
        {"zh-CN", Lang::ZhHans},     {"zh-SG", Lang::ZhHans},    {"zh", Lang::ZhHans},
        {"zh-Hans-CN", Lang::ZhHans}, {"pt-PT", Lang::Pt},       {"pt_BR", Lang::Pt},
        {"de.UTF-8", Lang::De},      {"de@euro", Lang::De},      {"es-MX", Lang::Es},
        {"fr_CA", Lang::Fr},         {"it-IT", Lang::It},        {"en-US", Lang::En},
        {"fil-PH", Lang::En},        {"C", Lang::En},            {"", Lang::En},
        {"   ", Lang::En},           {"POSIX", Lang::En},        {"k", Lang::En},
        {"-ko", Lang::En},
    };
    // The quotes make blank tags visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(lang_from_locale(c.tag), c.expected) << '"' << c.tag << '"';
}

TEST(I18nLocale, ChoosesTheStartupLanguage) {
    using std::nullopt;
    // KESTRO_LANG wins, even when it names no supported language.
    EXPECT_EQ(startup_language("ja", true, Lang::De, "fr_FR"), Lang::Ja);
    EXPECT_EQ(startup_language("xx-YY", false, Lang::De, "fr_FR"), Lang::En);
    // A value that is not valid UTF-8 counts as unset.
    EXPECT_EQ(startup_language(std::string_view("\xff\xfe", 2), false, Lang::De, "fr_FR"), Lang::De);
    // Under a QA script the interface is English whatever the settings say.
    EXPECT_EQ(startup_language(nullopt, true, Lang::De, "fr_FR"), Lang::En);
    // With no override and no script, the saved setting beats the locale. The locale counts only
    // when nothing is saved, and English is the last resort.
    EXPECT_EQ(startup_language(nullopt, false, Lang::De, "fr_FR"), Lang::De);
    EXPECT_EQ(startup_language(nullopt, false, nullopt, "fr_FR.UTF-8"), Lang::Fr);
    EXPECT_EQ(startup_language(nullopt, false, nullopt, ""), Lang::En);
}

TEST(I18nLang, NamesCodesAndNativeNames) {
    // The texts are, in order, the name that lang_from_name reads back, the language code and the
    // language's name for itself.
    const std::pair<Lang, std::array<std::string_view, 3>> expected[] = {
        {Lang::En, {"En", "en", "English"}},
        {Lang::Ko, {"Ko", "ko", "한국어"}},
        {Lang::Ja, {"Ja", "ja", "日本語"}},
        {Lang::ZhHans, {"ZhHans", "zh-Hans", "简体中文"}},
        {Lang::ZhHant, {"ZhHant", "zh-Hant", "繁體中文"}},
        {Lang::De, {"De", "de", "Deutsch"}},
        {Lang::Es, {"Es", "es", "Español"}},
        {Lang::Fr, {"Fr", "fr", "Français"}},
        {Lang::It, {"It", "it", "Italiano"}},
        {Lang::Pt, {"Pt", "pt-BR", "Português (Brasil)"}},
    };
    for (const auto& [lang, texts] : expected) {
        EXPECT_EQ(lang_name(lang), texts[0]);
        EXPECT_EQ(lang_code(lang), texts[1]);
        EXPECT_EQ(lang_native_name(lang), texts[2]);
        EXPECT_EQ(lang_from_name(texts[0]), lang);
    }
    // Names match by exact case, and an unknown one gives nullopt rather than falling back to
    // English as a locale tag does.
    EXPECT_EQ(lang_from_name("zhhans"), std::nullopt);
    EXPECT_EQ(lang_from_name(""), std::nullopt);
}

// The placeholder indices a text uses, with "{}" numbered in order as tr_fmt
// numbers them.
std::multiset<std::uint64_t> placeholders(std::string_view text) {
    // A multiset keeps repeats, so a translation that uses an index once where the key uses it
    // twice is noticed.
    std::multiset<std::uint64_t> out;
    std::uint64_t next = 0;
    std::size_t pos = 0;
    while ((pos = text.find('{', pos)) != std::string_view::npos) {
        const std::size_t close = text.find('}', pos + 1);
        // With no closing brace from here on, no later opening brace can have one either.
        if (close == std::string_view::npos) break;
        std::string_view body = text.substr(pos + 1, close - pos - 1);
        if (body.empty()) {
            // Only "{}" advances the counter, so "{1} {}" yields 1 and 0.
            out.insert(next++);
            pos = close + 1;
            continue;
        }
        if (body.front() == '+') body.remove_prefix(1);
        // The emptiness check matters because all_of is true for an empty range: "{+}" has nothing
        // left after its sign, and stoull would throw on it.
        if (!body.empty() && std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            out.insert(std::stoull(std::string(body)));
            pos = close + 1;
            continue;
        }
        // Not a placeholder, so only this brace is skipped. In "{{}}" the first body is "{", which
        // is rejected, and the search then finds the inner "{}" and records 0.
        ++pos;
    }
    return out;
}

TEST(I18nTable, EveryRowIsCompleteUniqueAndKeepsItsPlaceholders) {
    const auto rows = translation_table();
    ASSERT_GE(rows.size(), 446u);  // the shipped texts stay
    std::set<std::string_view> keys;
    for (const TranslationRow& row : rows) {
        const std::string_view key = row.cells[0];
        // insert reports false when the key is already in the set, which is how a repeated row
        // shows up.
        EXPECT_TRUE(keys.insert(key).second) << "duplicate key: " << key;
        const auto expected = placeholders(key);
        for (std::size_t l = 0; l < kLangCount; ++l) {
            const std::string_view cell = row.cells[l];
            EXPECT_FALSE(cell.empty()) << key << " / " << lang_name(static_cast<Lang>(l));
            // Comparing indices without regard to position lets a translation reorder them: "{1}
            // 中的 {0} 张图像" and "{} images in {}" both give 0 and 1.
            EXPECT_EQ(placeholders(cell), expected) << key << " / " << lang_name(static_cast<Lang>(l)) << ": " << cell;
        }
    }
}

TEST(I18nTable, TellingRows) {
    using Row = std::array<std::string_view, kLangCount>;
    // The columns follow the numeric order of Lang, because the loop below casts the column index
    // to a language.
    const Row telling[] = {
        {"File", "파일", "ファイル", "文件", "檔案", "Datei", "Archivo", "Fichier", "File", "Arquivo"},
        {"Open…", "열기…", "開く…", "打开…", "打開…", "Öffnen…", "Abrir…", "Ouvrir…", "Apri…", "Abrir…"},
        {"File not found: {}", "파일을 찾을 수 없음: {}", "ファイルが見つかりません: {}", "找不到文件：{}", "找不到檔案：{}",
         "Datei nicht gefunden: {}", "Archivo no encontrado: {}", "Fichier introuvable : {}", "File non trovato: {}",
         "Arquivo não encontrado: {}"},
        {"Picked {} for {}", "{}을(를) {}으로 설정", "{} を{}に設定しました", "已为{1}吸取 {0}", "已為{1}吸取 {0}",
         "{} für {} übernommen", "{} elegido para {}", "{} choisi pour {}", "{} scelto per {}", "{} escolhida para {}"},
        {"{} images in {}", "이미지 {}개 · {}", "画像 {} 枚 · {}", "{1} 中的 {0} 张图像", "{1} 中的 {0} 張影像",
         "{} Bilder in {}", "{} imágenes en {}", "{} images dans {}", "{} immagini in {}", "{} imagens em {}"},
        {"Use system setting", "시스템 설정 따르기", "システム設定に従う", "跟随系统设置", "使用系統設定",
         "Systemeinstellung verwenden", "Usar ajuste del sistema", "Utiliser le réglage du système",
         "Usa impostazione di sistema", "Usar ajuste do sistema"},
    };
    const auto rows = translation_table();
    for (const Row& want : telling) {
        // Rows are found by their English cell, so their position in the table is free to change.
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const TranslationRow& r) { return r.cells[0] == want[0]; });
        ASSERT_NE(it, rows.end()) << want[0];
        EXPECT_EQ(it->cells, want);
        // Starts at 1 because column 0 is the English key. Here tr must return the cell as stored,
        // with its placeholders unfilled.
        for (std::size_t l = 1; l < kLangCount; ++l) {
            const LangGuard guard(static_cast<Lang>(l));
            EXPECT_EQ(tr(want[0]), want[l]);
        }
    }
}

}  // namespace
}  // namespace kestro
