#pragma once
// One session's changes to the preferences, carried onto the settings file
// as another running editor may have left it.

#include "app/settings.hpp"

namespace kestro {

// `on_disk` with every field that `mine` changed since `base` (what this
// session last read or wrote) set to this session's value; the rest stays
// as on disk. Key bindings are merged one action at a time; the recent
// lists keep this session's new entries first, then the file's entries
// that this session did not remove.
Settings merge_session_changes(const Settings& on_disk, const Settings& base, const Settings& mine);

}  // namespace kestro
