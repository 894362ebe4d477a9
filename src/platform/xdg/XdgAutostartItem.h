#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/shell/LoginItemService.h"
#include "runtime/Bundle.h"

namespace quillon::platform {

// Launch at login through an XDG autostart entry: a desktop entry in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) whose Exec is the host's
// absolute path. The entry is the only record: its status is read back from the file each time.
//
//   no entry, or one the user switched off (Hidden=true,
//   X-GNOME-Autostart-enabled=false)                          not registered
//   an entry naming a program that is not executable any more  not found
//   otherwise                                                  enabled
//
// Nothing on Linux asks the user to approve an autostart entry, so "requires approval" never
// occurs. Main executor; each call is a small file operation.
class XdgAutostartItem final : public LoginItemService {
public:
    static constexpr const char* entryName = "dev.brenvik.quillon.host.desktop";
    static constexpr const char* displayName = "Quillon Host";

    // `executable` must be absolute.
    XdgAutostartItem(std::filesystem::path autostartDirectory, std::filesystem::path executable);

    // The entry for the running host in the user's autostart folder. Throws std::runtime_error
    // when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
    static std::shared_ptr<XdgAutostartItem> create(const runtime::Bundle::EnvironmentLookup& getenv,
                                                    std::filesystem::path executable);

    Status status() const override;
    // Writes the entry (atomically), replacing one the user switched off. Throws HostFailure
    // "LOGIN_ITEM_FAILED".
    void registerItem() override;
    // Removes the entry; a missing one is no failure. Throws HostFailure "LOGIN_ITEM_FAILED".
    void unregisterItem() override;

    std::filesystem::path entryPath() const { return directory_ / entryName; }

private:
    const std::filesystem::path directory_;
    const std::filesystem::path executable_;
};

}  // namespace quillon::platform
