#pragma once
// text/uri-list as file managers write it, for pasted and dragged files.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro {

// The list's entries: trimmed lines, without empty lines and "#" comments.
std::vector<std::string_view> uri_list_entries(std::string_view text);

// A file:// URI (percent-encoded; file:///path or file://localhost/path)
// decoded to a local path; none for other URIs, files of other hosts and
// URIs that do not decode.
std::optional<std::filesystem::path> file_uri_path(std::string_view uri);

}  // namespace kestro
