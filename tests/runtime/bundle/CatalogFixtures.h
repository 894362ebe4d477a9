#pragma once

// Helpers for tests that need translation catalogs and a controlled language environment.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ResourcePaths.h"

namespace testsupport {

// A fresh directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes a GNU .mo catalog (little-endian, no hash table) with `messages` plus the UTF-8 header
// entry, at <localeDir>/<language>/LC_MESSAGES/<table>.mo.
inline std::filesystem::path writeCatalog(const std::filesystem::path& localeDir, const std::string& language,
                                          const std::map<std::string, std::string>& messages,
                                          const std::string& table = "Localizable") {
    std::map<std::string, std::string> all = messages;
    all[""] = "Content-Type: text/plain; charset=UTF-8\n";  // sorted first, as gettext expects

    const auto count = static_cast<std::uint32_t>(all.size());
    const std::uint32_t headerSize = 28;
    const std::uint32_t originals = headerSize;
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t cursor = translations + 8 * count;

    std::vector<std::uint32_t> words = {0x950412de, 0, count, originals, translations, 0, cursor};
    std::string strings;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> originalTable, translationTable;
    for (const auto& [id, text] : all) {
        originalTable.emplace_back(static_cast<std::uint32_t>(id.size()), cursor);
        strings.append(id).push_back('\0');
        cursor += static_cast<std::uint32_t>(id.size() + 1);
    }
    for (const auto& [id, text] : all) {
        translationTable.emplace_back(static_cast<std::uint32_t>(text.size()), cursor);
        strings.append(text).push_back('\0');
        cursor += static_cast<std::uint32_t>(text.size() + 1);
    }
    for (const auto& entries : {originalTable, translationTable}) {
        for (const auto& [length, offset] : entries) {
            words.push_back(length);
            words.push_back(offset);
        }
    }

    const auto dir = localeDir / language / "LC_MESSAGES";
    std::filesystem::create_directories(dir);
    const auto file = dir / (table + ".mo");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::uint32_t w : words) {
        const std::array<char, 4> bytes = {static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF),
                                           static_cast<char>((w >> 16) & 0xFF), static_cast<char>((w >> 24) & 0xFF)};
        out.write(bytes.data(), 4);
    }
    out << strings;
    return file;
}

// The locale directory of the staged build, where the shipped catalogs are compiled: from the
// environment when the test runner sets it, else the build tree this test was built in.
inline std::filesystem::path stagedLocaleDir() {
    const char* stage = std::getenv("QUILLON_STAGE_DIR");
#ifdef QUILLON_TEST_STAGE_DIR
    if (stage == nullptr || *stage == '\0') stage = QUILLON_TEST_STAGE_DIR;
#endif
    if (stage == nullptr || *stage == '\0') throw std::runtime_error("QUILLON_STAGE_DIR is not set");
    return std::filesystem::path(stage) / "share" / "quillon" / "locale";
}

// Sets the language variables for the life of the test and restores them (and the resource
// prefix) afterwards.
class ScopedLanguageEnvironment {
public:
    static constexpr std::array<const char*, 4> kVariables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    explicit ScopedLanguageEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedLanguageEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        runtime::ResourcePaths::overridePrefix({});
    }
    ScopedLanguageEnvironment(const ScopedLanguageEnvironment&) = delete;
    ScopedLanguageEnvironment& operator=(const ScopedLanguageEnvironment&) = delete;

    // Makes the main bundle read the staged catalogs.
    void useStagedResources() const {
        runtime::ResourcePaths::overridePrefix(stagedLocaleDir().parent_path().parent_path().parent_path());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
