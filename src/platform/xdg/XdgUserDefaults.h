#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/core/UserDefaults.h"
#include "runtime/Bundle.h"

namespace quillon::platform {

// The host's user defaults as a small JSON object in $XDG_CONFIG_HOME/quillon/settings.json
// (else ~/.config/quillon/settings.json), read on every lookup and replaced atomically on every
// change, so another instance's change is seen and a crash never leaves half a file.
// Members this version does not know are kept. Holds no state but the file, so any thread may
// call it; of two changes made at the same moment the later rename wins.
class XdgUserDefaults final : public UserDefaults {
public:
    explicit XdgUserDefaults(std::filesystem::path file);

    // Throws std::runtime_error when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
    static std::shared_ptr<XdgUserDefaults> create(const runtime::Bundle::EnvironmentLookup& getenv);

    // None when the file or the member is missing, or the file is not a JSON object.
    std::optional<bool> boolValue(const std::string& key) const override;
    // Throws HostFailure "SETTINGS_WRITE_FAILED". A file that is not a JSON object is replaced.
    void setBool(const std::string& key, bool value) override;

    const std::filesystem::path& file() const { return file_; }

private:
    const std::filesystem::path file_;
};

}  // namespace quillon::platform
