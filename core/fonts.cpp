/*
 * Wraps fontconfig in a database of installed faces and turns family, language or file-path
 * requests into mapped font bytes. The faces are listed once, and a face's id is its position in
 * that list; queries let fontconfig pick a match, then translate its file and face index back to
 * an id. load_face_data maps the file behind an id and remembers the result, so the resolving
 * functions all end there. Two locks are involved: one around fontconfig calls and the family
 * answers, another around the mapped faces. The default and script fonts sit in function-local
 * statics, so each search runs on first use and its outcome, even an empty one, is kept.
 */
#include "core/fonts.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include "core/font_face.hpp"
#include "core/log.hpp"

namespace kestro::core {

// Defined here so that the header can hold a pointer to it without including fontconfig's own
// header.
struct FontConfigHandle {
    FcConfig* config;
};

namespace {

auto log() { return logger("kestro_core::fonts"); }

// fontconfig's configuration is shared by every query; one lock keeps its
// lazily filled caches safe whatever the library version.
std::mutex& fc_mutex() {
    static std::mutex m;
    return m;
}

const char* fc_str(const FcChar8* s) { return reinterpret_cast<const char*>(s); }
const FcChar8* fc_str(const char* s) { return reinterpret_cast<const FcChar8*>(s); }

// Family names, face index and file of one fontconfig pattern; none when it
// names no file.
std::optional<FontFaceEntry> entry_of(FcPattern* p) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return std::nullopt;
    FontFaceEntry e;
    e.path = fc_str(file);
    int index = 0;
    // A missing or negative index leaves the entry at face 0.
    if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch && index >= 0) {
        e.index = static_cast<std::uint32_t>(index);
    }
    FcChar8* family = nullptr;
    // A face can carry several family names, for instance one per language; the loop ends at the
    // first position that holds no value.
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        e.families.emplace_back(fc_str(family));
    }
    return e;
}

// Patterns without a file are dropped here, before ids exist, so positions in the result can serve
// as ids without gaps. A null set gives an empty list.
std::vector<FontFaceEntry> entries_of(const FcFontSet* set) {
    std::vector<FontFaceEntry> out;
    if (set == nullptr) return out;
    out.reserve(static_cast<std::size_t>(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
        if (auto e = entry_of(set->fonts[i])) out.push_back(std::move(*e));
    }
    return out;
}

// A regular-weight, normal-width, upright query with the system's
// substitutions applied, as every lookup here wants it.
FcPattern* regular_pattern(FcConfig* config, const char* object, const char* value) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, object, fc_str(value));
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

// A whole file mapped read-only, never unmapped.
std::optional<std::span<const std::uint8_t>> map_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log()->warn("fonts: open {}: {}", path, std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    // An empty file is refused here because mmap rejects a length of zero; the last test keeps the
    // cast to size_t from cutting off a large size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
        log()->warn("fonts: map {}: not a mappable regular file", path);
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno. The mapping itself does not need the
    // descriptor and outlives it.
    const int map_errno = errno;
    ::close(fd);
    if (addr == MAP_FAILED) {
        log()->warn("fonts: map {}: {}", path, std::strerror(map_errno));
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(addr), size);
}

// Follows symbolic links and logs nothing, so a candidate path that is not installed is passed
// over quietly, whereas map_whole_file would warn about it.
bool is_regular_file(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares whole space-separated words, so "SC" is found in "Noto Sans CJK SC" (words starting at
// 0, 5, 10 and 14) but not in "NotoSansSC". After the last word, start becomes size + 1 and the
// loop ends.
bool has_word(std::string_view name, std::string_view word) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find(' ', start), name.size());
        if (name.substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Takes no lock itself: ids_ is filled while the database is built and only read afterwards. None
// means that fontconfig chose a face the listing did not contain.
std::optional<std::size_t> SystemFontDb::id_of(const std::string& path, std::uint32_t index) const {
    const auto it = ids_.find({path, index});
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> SystemFontDb::query_family(std::string_view family) const {
    if (config_ == nullptr) return std::nullopt;
    const std::string name(family);
    std::lock_guard lock(fc_mutex());
    // The lock is taken before this lookup because it also guards family_ids_, which this const
    // method changes.
    if (const auto known = family_ids_.find(name); known != family_ids_.end()) return known->second;
    FcPattern* pattern = regular_pattern(config_->config, FC_FAMILY, name.c_str());
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return std::nullopt;
    std::optional<std::size_t> id;
    FcChar8* got = nullptr;
    for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &got) == FcResultMatch; ++n) {
        // Tells a real hit from a substitute: if a missing family is answered with "DejaVu Sans",
        // none of the names equals the request and id stays empty. Every name of the match is
        // tried, ignoring case, since the request may use any of them.
        if (FcStrCmpIgnoreCase(got, fc_str(name.c_str())) == 0) {
            if (auto e = entry_of(match)) id = id_of(e->path, e->index);
            break;
        }
    }
    FcPatternDestroy(match);
    // Misses are stored as well, so a family that is not installed costs one fontconfig match
    // rather than one per request.
    family_ids_.emplace(name, id);
    return id;
}

std::optional<std::size_t> SystemFontDb::query_sans_serif() const {
    if (config_ == nullptr) return std::nullopt;
    std::lock_guard lock(fc_mutex());
    FcPattern* pattern = regular_pattern(config_->config, FC_FAMILY, "sans-serif");
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return std::nullopt;
    std::optional<std::size_t> id;
    // No name check here, unlike query_family: a substitute is exactly what the generic family
    // asks for.
    if (auto e = entry_of(match)) id = id_of(e->path, e->index);
    FcPatternDestroy(match);
    return id;
}

std::optional<std::size_t> SystemFontDb::query_language(std::string_view lang, char32_t required_char) const {
    if (config_ == nullptr) return std::nullopt;
    const std::string tag(lang);
    std::lock_guard lock(fc_mutex());
    FcPattern* pattern = regular_pattern(config_->config, FC_LANG, tag.c_str());
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return std::nullopt;
    std::optional<std::size_t> id;
    FcCharSet* charset = nullptr;
    // Only fontconfig's single best match is examined. If it lacks the character the answer is
    // none, and the caller moves on to its next source.
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch &&
        FcCharSetHasChar(charset, static_cast<FcChar32>(required_char))) {
        if (auto e = entry_of(match)) id = id_of(e->path, e->index);
    }
    FcPatternDestroy(match);
    return id;
}

SystemFontDb build_system_font_db() {
    const auto start = std::chrono::steady_clock::now();
    SystemFontDb db;
    {
        // The block limits the lock to the fontconfig work; the id map below is built from copied
        // entries alone.
        std::lock_guard lock(fc_mutex());
        // A configuration of our own rather than fontconfig's global one, so
        // nothing else in the process can change it under us.
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config != nullptr) {
            db.config_ = new FontConfigHandle{config};
            // An empty pattern matches every font, and the object set limits what is returned to
            // the three properties entry_of reads.
            FcPattern* all = FcPatternCreate();
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr);
            FcFontSet* set = FcFontList(config, all, objects);
            db.faces_ = entries_of(set);
            if (set != nullptr) FcFontSetDestroy(set);
            FcObjectSetDestroy(objects);
            FcPatternDestroy(all);
        } else {
            log()->warn("fontdb: the font configuration could not be loaded");
        }
    }
    for (std::size_t id = 0; id < db.faces_.size(); ++id) {
        // try_emplace keeps the first id when the same file and face are listed twice.
        db.ids_.try_emplace({db.faces_[id].path, db.faces_[id].index}, id);
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    log()->info("fontdb: {} faces in {:.3}ms", db.faces_.size(), elapsed.count());
    return db;
}

const SystemFontDb& system_font_db() {
    // Allocated and never deleted, so references to it remain valid even while other static
    // objects are being destroyed at exit.
    static const SystemFontDb* db = new SystemFontDb(build_system_font_db());
    return *db;
}

// The id indexes the list passed in, which may be the system database or a single file's scan. The
// cache ignores ids and works on path and face index, so both kinds of list share it.
std::optional<FaceData> load_face_data(std::span<const FontFaceEntry> faces, std::size_t id) {
    if (id >= faces.size()) return std::nullopt;
    const FontFaceEntry& face = faces[id];
    // Keyed on the file and face, never on the family name: a Bold file whose
    // first family equals the Regular one's must not be served in its place.
    using Key = std::pair<std::string, std::uint32_t>;
    static std::mutex mutex;
    static auto* cache = new std::map<Key, FaceData>();
    Key key{face.path, face.index};
    {
        std::lock_guard lock(mutex);
        if (const auto it = cache->find(key); it != cache->end()) return it->second;
    }
    // Mapped outside the lock: a slow disk must not stall other lookups.
    auto bytes = map_whole_file(face.path);
    // A failure is not remembered; the next request tries the file again.
    if (!bytes) return std::nullopt;
    FaceData data{face.families.empty() ? std::string() : face.families.front(), *bytes, face.index};
    std::lock_guard lock(mutex);
    (*cache)[std::move(key)] = data;
    return data;
}

std::optional<FaceData> resolve_font(const std::optional<std::string>& family) {
    const SystemFontDb& db = system_font_db();
    std::vector<std::string_view> candidates;
    if (family) candidates.emplace_back(*family);
    candidates.insert(candidates.end(), std::begin(kFamilyFallbackChain), std::end(kFamilyFallbackChain));
    for (std::string_view name : candidates) {
        if (auto id = db.query_family(name)) {
            // A family that matches but whose file cannot be mapped does not end the search; the
            // next candidate gets its turn.
            if (auto data = load_face_data(db.faces(), *id)) return data;
        }
    }
    if (auto id = db.query_sans_serif()) return load_face_data(db.faces(), *id);
    return std::nullopt;
}

std::optional<FaceData> load_script_fallback_font(std::span<const std::string_view> paths,
                                                  std::optional<std::string_view> tag) {
    for (std::string_view path : paths) {
        if (!is_regular_file(path)) continue;
        const std::string file(path);
        std::vector<FontFaceEntry> faces;
        // Mapped only for the scan: the chosen face is mapped for good below.
        if (auto bytes = map_whole_file(file)) {
            // The entries hold their own strings, which is why the mapping can be dropped right
            // after the scan.
            faces = scan_font_file(*bytes, file);
            ::munmap(const_cast<std::uint8_t*>(bytes->data()), bytes->size());
        }
        if (faces.empty()) continue;
        // Face 0 stands unless a family name carries the tag, so an unmatched tag still yields a
        // font.
        std::size_t chosen = 0;
        if (tag) {
            const auto it = std::find_if(faces.begin(), faces.end(), [&](const FontFaceEntry& f) {
                return std::any_of(f.families.begin(), f.families.end(),
                                   [&](const std::string& name) { return has_word(name, *tag); });
            });
            if (it != faces.end()) chosen = static_cast<std::size_t>(it - faces.begin());
        }
        // chosen is a position in this file's own list, not a database id.
        if (auto data = load_face_data(faces, chosen)) return data;
    }
    return std::nullopt;
}

// Goes from the most specific source to the most general: the named family, the fixed file's KR
// face, whatever fontconfig prefers for Korean, then the ordinary chain.
std::optional<FaceData> init_default_font() {
    const SystemFontDb& db = system_font_db();
    if (auto id = db.query_family(kDefaultFontFamily)) {
        if (auto data = load_face_data(db.faces(), *id)) return data;
    }
    const std::string_view fixed[] = {kNotoSansCjkFile};
    if (auto data = load_script_fallback_font(fixed, "KR")) return data;
    // U+AC00 is the first Hangul syllable; requiring it rejects a substitute that cannot draw
    // Korean.
    if (auto id = db.query_language("ko", U'\uAC00')) {
        if (auto data = load_face_data(db.faces(), *id)) return data;
    }
    return resolve_font(std::nullopt);
}

const std::optional<FaceData>& default_font() {
    static const std::optional<FaceData> font = init_default_font();
    return font;
}

const std::optional<FaceData>& sc_fallback_font() {
    static const std::string_view paths[] = {kNotoSansCjkFile, kWqyMicroheiFile};
    static const std::optional<FaceData> font = load_script_fallback_font(paths, "SC");
    return font;
}

const std::optional<FaceData>& tc_fallback_font() {
    static const std::string_view paths[] = {kNotoSansCjkFile};
    static const std::optional<FaceData> font = load_script_fallback_font(paths, "TC");
    return font;
}

const std::optional<FaceData>& jp_fallback_font() {
    static const std::string_view paths[] = {kNotoSansCjkFile};
    // Without a tag the file's first face is taken.
    static const std::optional<FaceData> font = load_script_fallback_font(paths, std::nullopt);
    return font;
}

// These calls exist for their side effect of running the accessor's static initialiser; a thread
// that arrives meanwhile waits for it to finish.
void ensure_sc_fallback_font() { (void)sc_fallback_font(); }
void ensure_tc_fallback_font() { (void)tc_fallback_font(); }
void ensure_jp_fallback_font() { (void)jp_fallback_font(); }

std::vector<std::string> list_font_families() {
    std::vector<std::string> names;
    for (const FontFaceEntry& face : system_font_db().faces()) {
        if (!face.families.empty() && !face.families.front().empty()) names.push_back(face.families.front());
    }
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace kestro::core
