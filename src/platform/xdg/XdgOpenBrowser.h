#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vellicor/signin/SystemBrowser.h"

namespace quillon::platform {

// The user's default browser through xdg-open. The program is started directly with an argument
// vector (no shell, so nothing in the address is interpreted), from an absolute path (never
// looked up through PATH), with standard input on /dev/null and no other inherited descriptors,
// so that the browser it may start holds none of our sockets. Only http and https addresses are
// handed over: xdg-open would hand any other scheme to whatever handler is registered for it.
class XdgOpenBrowser final : public vellicor::SystemBrowser {
public:
    struct Options {
        // Empty: the first of /usr/bin/xdg-open and /bin/xdg-open that is executable.
        std::string program;
        // How long a failing xdg-open is given to report its exit status. One still running after
        // that has handed the address on (some browsers keep it waiting for their whole life).
        std::chrono::nanoseconds settle = std::chrono::seconds(3);
    };

    XdgOpenBrowser() : XdgOpenBrowser(Options{}) {}
    explicit XdgOpenBrowser(Options options);

    // True when xdg-open was started and did not fail within the settle time.
    runtime::Awaitable<bool> open(std::string url) override;

    // An absolute http or https address with a host.
    static bool isWebAddress(std::string_view url);

    // The system's xdg-open, or none.
    static std::optional<std::string> locate();

private:
    Options options_;
};

}  // namespace quillon::platform
