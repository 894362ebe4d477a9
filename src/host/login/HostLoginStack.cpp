/*
 * Assembles LibraryHostLogin from what the composition root hands in. It creates three
 * keychain-backed stores (device keys, kept sign-in, admitted marker) on one keychain backend. It
 * also wires services whose factory makes the live pairing coordinator with the platform's local
 * seams and presentation anchor. build() turns any std::exception from this assembly into a
 * HostLoginStack::Failure carrying the fixed prefix.
 */
#include "host/login/HostLoginStack.h"

#include <utility>

#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/KeychainPassStore.h"

namespace quillon {

// Only std::exception is translated; anything else thrown passes through unchanged.
std::shared_ptr<LibraryHostLogin> HostLoginStack::build(Platform platform) {
    try {
        return assemble(std::move(platform));
    } catch (const std::exception& e) {
        // A VellicorError's description is its code.
        throw Failure(e.what());
    }
}

std::shared_ptr<LibraryHostLogin> HostLoginStack::assemble(Platform platform) {
    // Captures platform by reference, so it is called only before any of platform's fields are
    // moved.
    const auto store = [&](const char* service) -> std::shared_ptr<vellicor::PassStore> {
        return std::make_shared<vellicor::KeychainPassStore>(service, std::nullopt, platform.keychain);
    };
    auto keys = std::make_shared<vellicor::DeviceKeys>(store(keyholesService));
    auto formStore = store(formService);
    auto admittedStore = store(admittedService);

    // Copies taken before the moves below; the factory lambda captures them by value, so it
    // outlives platform.
    auto local = platform.local;
    auto anchor = platform.anchor;
    LibraryHostLogin::Services services{
        platform.local.http,
        [local, anchor](vellicor::LocalRules rules, std::shared_ptr<vellicor::PassStore> formStore,
                        std::optional<vellicor::LocalKeyholes> keyholes, vellicor::LocalForm::Log log) {
            return vellicor::LocalForm::live(std::move(rules), anchor, std::move(formStore), std::move(keyholes),
                                             std::move(log), local);
        },
        [](std::shared_ptr<vellicor::LocalRequest> request) { return request->awaitReply(); },
        std::move(platform.defaults),
    };
    // base is passed unchecked; create throws on an unusable one, and build converts that into
    // Failure.
    return LibraryHostLogin::create(std::move(platform.base), std::move(keys), std::move(formStore),
                                    std::move(admittedStore), std::move(services));
}

}  // namespace quillon
