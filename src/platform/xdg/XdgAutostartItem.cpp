/*
 * Keeps one autostart desktop entry file in a given folder. registerItem writes DesktopEntry's
 * text through AtomicFile, unregisterItem deletes the file, and status parses it back with
 * DesktopEntry on every call, so the file alone carries the state between calls.
 */
#include "platform/xdg/XdgAutostartItem.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "host/core/HostFailure.h"
#include "platform/xdg/AtomicFile.h"
#include "platform/xdg/DesktopEntry.h"
#include "platform/xdg/XdgBaseDirectory.h"

namespace quillon::platform {

namespace {

constexpr const char* kFailureCode = "LOGIN_ITEM_FAILED";

// Reads the whole file. A missing or unopenable file gives none, and so does a read error;
// reaching the end is no failure.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return text;
}

// Exact, case-sensitive comparisons: "True" or "1" match neither, so such values neither hide the
// entry nor count as switched off.
bool isTrue(const std::optional<std::string>& value) { return value && *value == "true"; }
bool isFalse(const std::optional<std::string>& value) { return value && *value == "false"; }

}  // namespace

XdgAutostartItem::XdgAutostartItem(std::filesystem::path autostartDirectory, std::filesystem::path executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {
    // A relative program path such as "bin/host" is refused here, because status treats an Exec
    // program that is not absolute as not found.
    if (!executable_.is_absolute()) throw std::invalid_argument("the autostart entry needs an absolute program path");
}

std::shared_ptr<XdgAutostartItem> XdgAutostartItem::create(const runtime::Bundle::EnvironmentLookup& getenv,
                                                           std::filesystem::path executable) {
    const auto config = XdgBaseDirectory::configHome(getenv);
    if (!config) throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME names a folder");
    // With XDG_CONFIG_HOME unset and HOME=/home/u the entry goes under /home/u/.config/autostart.
    return std::make_shared<XdgAutostartItem>(*config / "autostart", std::move(executable));
}

LoginItemService::Status XdgAutostartItem::status() const {
    const auto text = readFile(entryPath());
    if (!text) return Status::notRegistered;
    // The desktop's own session settings switch an entry off by marking it, not by removing it.
    if (isTrue(DesktopEntry::value(*text, "Hidden")) ||
        isFalse(DesktopEntry::value(*text, "X-GNOME-Autostart-enabled"))) {
        return Status::notRegistered;
    }
    // Exec is reduced to its program by DesktopEntry::execProgram. That program only has to be
    // absolute and executable by this process; it is not compared with executable_.
    const auto exec = DesktopEntry::value(*text, "Exec");
    const auto program = exec ? DesktopEntry::execProgram(*exec) : std::nullopt;
    if (!program || !std::filesystem::path(*program).is_absolute() || ::access(program->c_str(), X_OK) != 0) {
        return Status::notFound;
    }
    return Status::enabled;
}

void XdgAutostartItem::registerItem() {
    try {
        AtomicFile::write(entryPath(), DesktopEntry::autostart(displayName, executable_.string()));
    } catch (const std::exception& e) {
        throw HostFailure(kFailureCode, std::string("ログイン時に起動する項目を書き込めませんでした: ") + e.what());
    }
}

void XdgAutostartItem::unregisterItem() {
    std::error_code error;
    // std::filesystem::remove reports no error for a file that does not exist; it only returns
    // false.
    std::filesystem::remove(entryPath(), error);
    if (error) {
        throw HostFailure(kFailureCode, "ログイン時に起動する項目を削除できませんでした: " + error.message());
    }
}

}  // namespace quillon::platform
