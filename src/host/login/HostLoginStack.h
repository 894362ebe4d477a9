#pragma once

#include <exception>
#include <memory>
#include <string>

#include "host/login/LibraryHostLogin.h"
#include "vellicor/form/LocalPlatform.h"
#include "vellicor/form/LocalSeams.h"
#include "vellicor/keys/KeychainBackend.h"

namespace quillon {

class UserDefaults;

// The built-in login stack: the three secret stores of the host over the system's secret store,
// the device keys, and LibraryHostLogin on the configured base address with the live pairing
// coordinator. Built once by the composition root, with the session controller.
struct HostLoginStack {
    // Services of the system secret store (generic-password items, no access group).
    static constexpr const char* keyholesService = "dev.brenvik.vellicor.keyholes";       // device keys
    static constexpr const char* formService = "dev.brenvik.vellicor.local";              // the kept sign-in
    static constexpr const char* admittedService = "dev.brenvik.quillon.mac-host.login";  // the marker

    // What the composition root owns and hands in.
    struct Platform {
        std::string base;  // HostLoginConstants::base(getenv)
        std::shared_ptr<vellicor::KeychainBackend> keychain;
        vellicor::LocalPlatform local;        // executors, HTTP session, interfaces, browser, callbacks
        vellicor::PresentationAnchor anchor;  // the window sign-in is presented over
        std::shared_ptr<UserDefaults> defaults;
    };

    // Throws HostLoginStack::Failure when the configuration cannot be used (the registry client
    // or its hooks refuse the base address or the application id, or the rules are inconsistent).
    static std::shared_ptr<LibraryHostLogin> build(Platform platform);

    // The host cannot run: its message goes to standard error and the process ends with a
    // failure status.
    class Failure : public std::exception {
    public:
        static constexpr const char* prefix = "ログイン基盤の設定が不正です: ";
        explicit Failure(const std::string& reason) : message_(prefix + reason) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

private:
    static std::shared_ptr<LibraryHostLogin> assemble(Platform platform);
};

}  // namespace quillon
