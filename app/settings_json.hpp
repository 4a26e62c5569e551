#pragma once
// The text form of the settings file: the byte-exact pretty writer, the
// strict reader and the merge of a stored keymap with the current defaults.

#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "core/error.hpp"

namespace kestro {

// The whole record in the file's layout. Never fails: a float that is not
// finite is written as its field's default. A path that is not valid UTF-8
// is written as a file:// URI, which the reader turns back into the same
// path.
std::string settings_to_json(const Settings& settings);

// Parses a whole file. The error text is the reader's message ending in
// " at line {} column {}". The keymap is returned as stored (not merged).
core::Result<Settings> settings_from_json(std::string_view text);

// Brings a stored keymap up to date: below version 2 the retired default
// shortcuts are dropped and the version raised to 2; then every action with
// a default shortcut and no entry (not even an explicit null) gets its
// default.
void merge_keymap(Keymap& keymap, const Keymap& defaults);

}  // namespace kestro
