/*
 * Splits a pasted or dropped URI list into entries and turns the file URIs among them into local
 * paths, with GLib doing the decoding.
 */
#include "app/platform/uri_list.hpp"

#include <glib.h>

#include <string>

#include "core/unicode.hpp"

namespace kestro {

std::vector<std::string_view> uri_list_entries(std::string_view text) {
    // The entries are views into the caller's text, which has to outlive them.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = core::trim_ascii_space(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.front() != '#') out.push_back(line);
    }
    return out;
}

std::optional<std::filesystem::path> file_uri_path(std::string_view uri) {
    if (!uri.starts_with("file://")) return std::nullopt;
    gchar* host = nullptr;
    // GLib allocates both host and name, so both are freed before every later return; g_free
    // accepts null.
    gchar* name = g_filename_from_uri(std::string(uri).c_str(), &host, nullptr);
    // A file of another machine is not the file of that path here.
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    g_free(host);
    if (name == nullptr) return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    if (!local) return std::nullopt;
    return path;
}

}  // namespace kestro
