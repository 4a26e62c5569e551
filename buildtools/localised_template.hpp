#pragma once
// The desktop entry and the AppStream metainfo are written at build time
// from templates, in every interface language, with the translations the
// interface itself uses. A template line that holds {{English text}}
// markers comes out first in English and then once for each other
// language, each marker replaced by its translation. A desktop line
// ("Key=value") is localised as Key[ll]=value; an XML line
// ("<tag>value</tag>") as <tag xml:lang="ll">value</tag>. Other lines are
// copied unchanged.

#include <span>
#include <string>
#include <string_view>

#include "app/i18n.hpp"
#include "core/error.hpp"

namespace kestro {

// The locale name of each language in desktop entries and AppStream files,
// in Lang order; English is the untagged line.
std::string_view desktop_locale(Lang lang);

// The expanded template. Fails on an English text without a row in
// `table` and on a marker left open.
core::Result<std::string> expand_localised_template(std::string_view text, std::span<const TranslationRow> table);

}  // namespace kestro
