#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/shell/HostPermissionStatus.h"
#include "host/shell/HostPermissionSystem.h"
#include "host/shell/HostPermissionTarget.h"
#include "runtime/Awaitable.h"
#include "runtime/Observable.h"

namespace quillon {

// The permission state that the panel shows and the application watches: checks the screen
// and input permissions through the system seam and publishes the result.
//
// Lives on the main executor and is not thread-safe. Checks may overlap (a refresh on
// activation can overlap a request); each takes a number, and only the newest publishes.
class HostPermissions : public std::enable_shared_from_this<HostPermissions> {
public:
    // The sentence shown when a settings pane could not be opened (a "Localizable" key).
    static constexpr const char* settingsFailedText =
        "システム設定を開けませんでした。Macでプライバシーとセキュリティを開いてください。";

    static std::shared_ptr<HostPermissions> create(std::shared_ptr<HostPermissionSystem> system,
                                                   runtime::Executor mainExecutor);

    HostPermissions(const HostPermissions&) = delete;
    HostPermissions& operator=(const HostPermissions&) = delete;

    const runtime::Observable<HostPermissionStatus>& status() const noexcept { return status_; }
    const runtime::Observable<std::optional<std::string>>& actionError() const noexcept { return actionError_; }
    const runtime::Observable<bool>& screenSettingsVisited() const noexcept { return screenSettingsVisited_; }

    // Called with the new readiness when a check changes it.
    std::function<void(bool)> onReadyChanged;

    // Starts a check on the main executor and returns at once.
    void refresh();
    // One full check; publishes the status and reports a readiness edge. The caller keeps the
    // object alive until it ends (refresh() and the request actions do).
    runtime::Awaitable<void> verify();
    // The actions of the permission guide.
    runtime::Awaitable<void> requestScreen();
    runtime::Awaitable<void> requestAccessibility();
    void openSettings(HostPermissionTarget target);
    // The two requests in a task of their own on the main executor; return at once.
    void startRequestScreen();
    void startRequestAccessibility();

    std::uint64_t revision() const noexcept { return revision_; }
    bool requestedScreen() const noexcept { return requestedScreen_; }
    const runtime::Executor& executor() const noexcept { return *main_; }

private:
    HostPermissions(std::shared_ptr<HostPermissionSystem> system, runtime::Executor mainExecutor);

    static runtime::Awaitable<void> runVerify(std::shared_ptr<HostPermissions> self);
    static runtime::Awaitable<void> runRequestScreen(std::shared_ptr<HostPermissions> self);
    static runtime::Awaitable<void> runRequestAccessibility(std::shared_ptr<HostPermissions> self);

    runtime::Observable<HostPermissionStatus> status_;
    runtime::Observable<std::optional<std::string>> actionError_;
    runtime::Observable<bool> screenSettingsVisited_{false};
    const std::shared_ptr<HostPermissionSystem> system_;
    // Held behind a pointer so that this header needs no Asio.
    const std::unique_ptr<runtime::Executor> main_;
    std::uint64_t revision_ = 0;
    bool requestedScreen_ = false;
};

}  // namespace quillon
