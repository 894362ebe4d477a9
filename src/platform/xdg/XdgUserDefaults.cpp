/*
 * Keeps boolean settings in one JSON object file. Every lookup parses the file afresh through
 * readObject, and every change reads, edits and rewrites the whole object through AtomicFile.
 */
#include "platform/xdg/XdgUserDefaults.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "platform/xdg/AtomicFile.h"
#include "platform/xdg/XdgBaseDirectory.h"

namespace quillon::platform {

namespace {

// Any unusable file gives an empty object: one that is missing, one that is not valid JSON (parsed
// without exceptions), or valid JSON such as [1,2] that is not an object.
nlohmann::json readObject(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return nlohmann::json::object();
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return nlohmann::json::object();
    return document;
}

}  // namespace

XdgUserDefaults::XdgUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<XdgUserDefaults> XdgUserDefaults::create(const runtime::Bundle::EnvironmentLookup& getenv) {
    const auto config = XdgBaseDirectory::configHome(getenv);
    if (!config) throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME names a folder");
    return std::make_shared<XdgUserDefaults>(*config / "quillon" / "settings.json");
}

std::optional<bool> XdgUserDefaults::boolValue(const std::string& key) const {
    const auto document = readObject(file_);
    const auto member = document.find(key);
    // A member stored as the string "true" or as a number is treated as absent.
    if (member == document.end() || !member->is_boolean()) return std::nullopt;
    return member->get<bool>();
}

void XdgUserDefaults::setBool(const std::string& key, bool value) {
    auto document = readObject(file_);
    document[key] = value;
    try {
        // Written with two-space indentation and a trailing newline; members other than key are
        // kept as they were read.
        AtomicFile::write(file_, document.dump(2) + "\n");
    } catch (const std::exception& e) {
        throw HostFailure("SETTINGS_WRITE_FAILED", std::string("設定を保存できませんでした: ") + e.what());
    }
}

}  // namespace quillon::platform
