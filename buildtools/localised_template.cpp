/*
 * Expands a template of desktop-entry or XML lines into all languages. Lines without "{{" pass
 * through unchanged, while a line with a marker is repeated once per language, its markers
 * replaced from the translation table and its key or element tagged with the locale. The line's
 * own first character and ending decide the syntax and the escaping. The first line that can't be
 * localised ends the whole expansion with its error.
 */
#include "buildtools/localised_template.hpp"

#include <array>
#include <unordered_map>

namespace kestro {
namespace {

// Indexed by the numeric value of Lang, so the order here must follow that enum.
constexpr std::array<std::string_view, kLangCount> kLocales = {"",   "ko", "ja", "zh_CN", "zh_TW",
                                                               "de", "es", "fr", "it",    "pt_BR"};

// Only the first character after blanks counts: an indented "<name>" is XML, but "Name=a<b" is
// not.
bool is_xml_line(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '<';
}

// Desktop values escape backslashes and control characters; a list value
// (one that ends in ";") escapes its separators inside an item too. XML
// text escapes its markup characters.
void append_escaped(std::string& out, std::string_view text, bool xml, bool list) {
    // Inside the switches, continue moves on to the next character once an escape is written,
    // while break falls through to the plain append below.
    for (const char c : text) {
        if (xml) {
            switch (c) {
                case '&': out += "&amp;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                default: break;
            }
        } else {
            switch (c) {
                case '\\': out += "\\\\"; continue;
                case '\n': out += "\\n"; continue;
                case '\t': out += "\\t"; continue;
                case '\r': out += "\\r"; continue;
                // In a list value "a;b" becomes "a\;b" and stays one item; elsewhere the semicolon
                // is copied as it is.
                case ';':
                    if (list) {
                        out += "\\;";
                        continue;
                    }
                    break;
                default: break;
            }
        }
        out += c;
    }
}

// The line in one language: its markers translated, the locale set on its
// key or element. Fails with the reason.
core::Result<std::string> localise_line(std::string_view line, Lang lang,
                                        const std::unordered_map<std::string_view, const TranslationRow*>& rows) {
    const bool xml = is_xml_line(line);
    // Judged on the template line before translation, so a semicolon within a translation can't
    // turn a plain value into a list.
    const bool list = !xml && line.ends_with(';');
    std::string out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto open = line.find("{{", pos);
        if (open == std::string_view::npos) break;
        const auto close = line.find("}}", open + 2);
        if (close == std::string_view::npos) return core::ChainedError("a marker is left open in: " + std::string(line));
        out.append(line.substr(pos, open - pos));
        // The key is matched exactly, blanks included: "{{ Open }}" looks for " Open ".
        const std::string_view key = line.substr(open + 2, close - open - 2);
        const auto row = rows.find(key);
        if (row == rows.end()) return core::ChainedError("no translation row for \"" + std::string(key) + "\"");
        append_escaped(out, row->second->cells[static_cast<std::size_t>(lang)], xml, list);
        // The scan goes on in the template line, not in the output, so a translation that contains
        // "{{" is not expanded again.
        pos = close + 2;
    }
    out.append(line.substr(pos));
    // The English line gets no locale and so serves as the default entry.
    if (lang == Lang::En) return out;

    const std::string_view locale = desktop_locale(lang);
    if (xml) {
        // Translations have their "<" escaped, so the first one in the output is the element's
        // own. For German, "<name>" becomes "<name xml:lang="de">".
        const auto name = out.find('<') + 1;
        const auto name_end = out.find_first_of(" />", name);
        if (name_end == std::string::npos) return core::ChainedError("no element to localise in: " + std::string(line));
        out.insert(name_end, " xml:lang=\"" + std::string(locale) + "\"");
    } else {
        // The locale goes before the first "=", which ends the key: "Name=" becomes "Name[de]=".
        // Any later "=" belongs to the value.
        const auto equals = out.find('=');
        if (equals == std::string::npos || equals == 0) {
            return core::ChainedError("no key to localise in: " + std::string(line));
        }
        out.insert(equals, "[" + std::string(locale) + "]");
    }
    return out;
}

}  // namespace

std::string_view desktop_locale(Lang lang) { return kLocales[static_cast<std::size_t>(lang)]; }

core::Result<std::string> expand_localised_template(std::string_view text, std::span<const TranslationRow> table) {
    std::unordered_map<std::string_view, const TranslationRow*> rows;
    rows.reserve(table.size());
    // Column 0 serves as the lookup key; if two rows share it, emplace keeps the first.
    for (const TranslationRow& row : table) rows.emplace(row.cells[0], &row);

    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line feed takes the rest of the text, and still gets a line feed
        // in the output: "a\nb" yields "a\nb\n".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.find("{{") == std::string_view::npos) {
            out.append(line).push_back('\n');
            continue;
        }
        // The cast relies on the Lang values running from 0 to kLangCount - 1 without gaps.
        for (std::size_t l = 0; l < kLangCount; ++l) {
            auto localised = localise_line(line, static_cast<Lang>(l), rows);
            if (!localised) return localised.error();
            out.append(*localised).push_back('\n');
        }
    }
    return out;
}

}  // namespace kestro
