/*
 * Looks up translated texts in gettext .mo catalogs below a locale folder. Preferred languages are
 * matched against the folder's language subfolders, and the first match picks the catalog. The key
 * comes back unchanged whenever there is no catalog, no match or no translation. Folder listings
 * and loaded catalogs are cached in State under one mutex.
 */
#include "runtime/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <map>
#include <mutex>
#include <system_error>

#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>

#include "runtime/Log.h"
#include "runtime/ResourcePaths.h"

namespace runtime {

namespace {

using MessageFacet = boost::locale::message_format<char>;

// One loaded catalog. The facet is owned by the locale, which keeps it alive for the lookups.
struct Catalog {
    std::locale locale;
    // Null when the .mo file is absent or could not be loaded; lookups then return the key.
    const MessageFacet* messages = nullptr;
};

// Underscore is not included here: languageIdentifier turns it into a hyphen first, and
// localizationsIn admits it separately.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Case-folded, hyphenated form used only for comparing identifiers ("zh_TW" ~ "zh-tw").
std::string comparable(std::string_view id) {
    // For example "zh_Hant_TW" becomes "zh-hant-tw"; only ASCII letters are folded.
    std::string out(id);
    for (char& c : out) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Table names become file names; only plain names are looked up.
bool isPlainName(std::string_view name) {
    // Rejects the empty name, ".", ".." and anything with a slash or NUL, so a table like "../x"
    // never leaves the catalog folder.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c != '/' && c != '\0'; });
}

void appendOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

struct Bundle::State {
    // The main bundle reads its directory and languages afresh on every call.
    bool live = false;
    std::filesystem::path directory;
    std::vector<std::string> languages;

    // Guards both caches. Lookups and inserts take it separately, so two threads may scan the same
    // folder at once; emplace then keeps whichever result came first, and both callers return that
    // one.
    mutable std::mutex mutex;
    // Installed catalogs do not change while the host runs, so what was found on disk is kept.
    mutable std::map<std::string, std::vector<std::string>> localizationsByDirectory;
    mutable std::map<std::string, std::shared_ptr<const Catalog>> catalogs;

    std::filesystem::path currentDirectory() const { return live ? ResourcePaths::locale() : directory; }

    std::vector<std::string> currentLanguages() const {
        if (!live) return languages;
        return languagesFromEnvironment([](const char* name) { return std::getenv(name); });
    }

    std::vector<std::string> localizationsIn(const std::filesystem::path& dir) const;
    std::shared_ptr<const Catalog> catalog(const std::filesystem::path& dir, const std::string& localization,
                                           std::string_view table) const;
};

std::vector<std::string> Bundle::State::localizationsIn(const std::filesystem::path& dir) const {
    const std::string key = dir.string();
    {
        std::lock_guard lock(mutex);
        if (auto it = localizationsByDirectory.find(key); it != localizationsByDirectory.end()) return it->second;
    }
    std::vector<std::string> found;
    std::error_code ec;
    // A missing or unreadable folder yields no entries, and iteration stops at the first error.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A folder counts only when its name uses letters, digits, hyphens or underscores and it
        // has an LC_MESSAGES subfolder, so "pt_BR" is listed and "en@quot" is not.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return isIdentifierChar(c) || c == '_'; }))
            continue;
        std::error_code statError;
        if (std::filesystem::is_directory(it->path() / "LC_MESSAGES", statError)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    // developmentLocalization always comes first, even without a folder of its own, followed by
    // the sorted names. A folder spelled like it under comparable, such as an underscore or case
    // variant, is dropped.
    std::vector<std::string> result{std::string(developmentLocalization)};
    for (auto& name : found) {
        if (comparable(name) != comparable(developmentLocalization)) result.push_back(std::move(name));
    }
    std::lock_guard lock(mutex);
    return localizationsByDirectory.emplace(key, std::move(result)).first->second;
}

std::shared_ptr<const Catalog> Bundle::State::catalog(const std::filesystem::path& dir, const std::string& localization,
                                                      std::string_view table) const {
    std::string key = dir.string();
    // NUL separators keep the parts apart, so folder "a" with localization "bc" never shares a key
    // with folder "ab" and localization "c".
    key.append(1, '\0').append(localization).append(1, '\0').append(table);
    {
        std::lock_guard lock(mutex);
        if (auto it = catalogs.find(key); it != catalogs.end()) return it->second;
    }

    auto loaded = std::make_shared<Catalog>();
    const auto file = dir / localization / "LC_MESSAGES" / (std::string(table) + ".mo");
    std::error_code ec;
    // A missing or damaged catalog is cached too, with messages null, so it is not looked for
    // again.
    if (std::filesystem::is_regular_file(file, ec)) {
        boost::locale::gnu_gettext::messages_info info;
        info.language = localization;
        info.encoding = "UTF-8";
        info.paths = {dir.string()};
        // The domain constructor reads "name/encoding"; plain names were checked by the caller.
        info.domains = {boost::locale::gnu_gettext::messages_info::domain(std::string(table))};
        try {
            auto* facet = boost::locale::gnu_gettext::create_messages_facet<char>(info);
            // The locale takes ownership of the facet, and messages points into it for as long as
            // this Catalog holds the locale.
            loaded->locale = std::locale(std::locale::classic(), facet);
            loaded->messages = &std::use_facet<MessageFacet>(loaded->locale);
        } catch (const std::exception& e) {
            // A damaged catalog must not take the host down: its texts fall back to Japanese.
            log::get("Bundle")->warn("catalog {} unreadable: {}", file.string(), e.what());
            loaded->messages = nullptr;
        }
    }
    std::lock_guard lock(mutex);
    return catalogs.emplace(std::move(key), std::move(loaded)).first->second;
}

Bundle::Bundle(std::unique_ptr<State> state) : state_(std::move(state)) {}

Bundle::Bundle(std::filesystem::path localeDirectory, std::vector<std::string> preferredLanguages)
    : state_(std::make_unique<State>()) {
    state_->directory = std::move(localeDirectory);
    // Preferred languages are normalized and deduplicated, and unusable ones are dropped:
    // {"ja_JP.UTF-8", "ja-JP", "C"} keeps only "ja-JP".
    for (const auto& language : preferredLanguages) {
        auto id = languageIdentifier(language);
        if (!id.empty()) appendOnce(state_->languages, std::move(id));
    }
}

Bundle::~Bundle() = default;

const Bundle& Bundle::main() {
    // Built once, on first use, by a thread-safe static initialization.
    static const Bundle bundle = [] {
        auto state = std::make_unique<State>();
        state->live = true;
        return Bundle(std::move(state));
    }();
    return bundle;
}

std::filesystem::path Bundle::localeDirectory() const { return state_->currentDirectory(); }

std::vector<std::string> Bundle::preferredLanguages() const { return state_->currentLanguages(); }

std::vector<std::string> Bundle::localizations() const { return state_->localizationsIn(state_->currentDirectory()); }

std::vector<std::string> Bundle::preferredLocalizations() const {
    const auto available = localizations();
    std::vector<std::string> chosen;
    // Languages are tried in order, and each adds at most one localization, spelled as its folder
    // is.
    for (const auto& language : state_->currentLanguages()) {
        // Most specific first: "zh-Hant-TW", then "zh-Hant", then "zh".
        std::string candidate = comparable(language);
        while (!candidate.empty()) {
            auto match = std::find_if(available.begin(), available.end(),
                                      [&](const std::string& l) { return comparable(l) == candidate; });
            if (match != available.end()) {
                appendOnce(chosen, *match);
                break;
            }
            const auto dash = candidate.rfind('-');
            if (dash == std::string::npos) break;
            // Trimming example: "pt-BR" with the folder "pt" and the development one tries
            // "pt-br", then "pt", which matches.
            candidate.resize(dash);
        }
    }
    return chosen;
}

std::string Bundle::localizedString(std::string_view key, std::string_view table) const {
    // The empty id names a catalog's header in gettext; it is never a text of ours.
    if (key.empty() || key.find('\0') != std::string_view::npos || !isPlainName(table)) return std::string(key);
    const auto dir = state_->currentDirectory();
    // Only the directory's own language folders are ever turned into paths.
    const auto localizations = preferredLocalizations();
    if (localizations.empty()) return std::string(key);
    // Only the first chosen localization is consulted; a text missing there is not looked up in
    // later ones.
    const auto catalog = state_->catalog(dir, localizations.front(), table);
    if (catalog->messages == nullptr) return std::string(key);
    const std::string id(key);
    // Domain 0 is the single table registered for this catalog, looked up with no context; a key
    // it lacks gives null.
    const char* text = catalog->messages->get(0, nullptr, id.c_str());
    if (text == nullptr) return id;
    return text;
}

std::string Bundle::languageIdentifier(std::string_view name) {
    // Codeset and modifier are cut off: "de_DE.UTF-8@euro" becomes "de_DE", then "de-DE";
    // "C.UTF-8" reduces to "C" and names no language.
    const auto cut = name.find_first_of(".@");
    if (cut != std::string_view::npos) name = name.substr(0, cut);
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string id;
    id.reserve(name.size());
    for (char c : name) {
        if (c == '_') c = '-';
        if (!isIdentifierChar(c)) return {};
        id.push_back(c);
    }
    // A name like "en_" would leave a dangling hyphen, so it is rejected.
    if (id.front() == '-' || id.back() == '-') return {};
    return id;
}

std::vector<std::string> Bundle::languagesFromEnvironment(const EnvironmentLookup& getenv) {
    std::vector<std::string> languages;
    // Every entry of the colon-separated LANGUAGE list counts, and empty or invalid entries are
    // skipped. LANGUAGE="fr::de" with LANG="en_US.UTF-8" gives fr, de, en-US.
    if (const char* list = getenv("LANGUAGE"); list != nullptr) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            auto id = languageIdentifier(rest.substr(0, colon));
            if (!id.empty()) appendOnce(languages, std::move(id));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        auto id = languageIdentifier(value);
        if (!id.empty()) appendOnce(languages, std::move(id));
        // Only the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty is used, even
        // when it names no language, so LC_ALL=C hides LANG.
        break;
    }
    return languages;
}

}  // namespace runtime
