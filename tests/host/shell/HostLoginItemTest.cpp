/*
 * Tests that HostLoginItem's applyDefault registers the login item at most once per defaults
 * store. A scripted LoginItemService records every register and unregister call and can be told to
 * throw. An in-memory defaults store holds the applied flag under HostLoginItem::appliedKey. Each
 * simulated launch builds a new HostLoginItem over a shared service and store, so the flag is the
 * only memory one launch passes to the next.
 */
#include "host/shell/HostLoginItem.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/shell/LoginItemService.h"
#include "support/shell/MemoryUserDefaults.h"

namespace quillon {
namespace {

using LoginItemStatus = LoginItemService::Status;

// Reports the scripted status. Registering appends to calls, then either throws before any state
// changes or moves current to enabled.
class ScriptedLoginItem final : public LoginItemService {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    bool failRegister = false;
    std::vector<std::string> calls;

    LoginItemStatus status() const override { return current; }
    void registerItem() override {
        calls.emplace_back("register");
        if (failRegister) throw std::runtime_error("refused");
        current = LoginItemStatus::enabled;
    }
    void unregisterItem() override {
        calls.emplace_back("unregister");
        current = LoginItemStatus::notRegistered;
    }
};

using MemoryDefaults = fakes::MemoryUserDefaults;

TEST(HostLoginItemTest, FirstLaunchAppliesTheDefaultOnceByStatus) {
    struct Case {
        LoginItemStatus status;
        bool failRegister;
        std::vector<std::string> calls;
        bool flagSet;
    };
    // Only an already enabled item skips registration; every other status registers. A register
    // that throws leaves the flag unset, so that row expects nullopt rather than false.
    const std::vector<Case> cases{
        {LoginItemStatus::notRegistered, false, {"register"}, true},
        {LoginItemStatus::enabled, false, {}, true},
        {LoginItemStatus::requiresApproval, false, {"register"}, true},
        {LoginItemStatus::notFound, false, {"register"}, true},
        {LoginItemStatus::notRegistered, true, {"register"}, false},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<ScriptedLoginItem>();
        service->current = c.status;
        service->failRegister = c.failRegister;
        auto defaults = std::make_shared<MemoryDefaults>();
        HostLoginItem item(service, defaults);
        if (c.failRegister) {
            EXPECT_THROW(item.applyDefault(), std::runtime_error);
        } else {
            item.applyDefault();
        }
        EXPECT_EQ(service->calls, c.calls) << static_cast<int>(c.status);
        EXPECT_EQ(defaults->boolValue(HostLoginItem::appliedKey), c.flagSet ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST(HostLoginItemTest, LaterLaunchesLeaveTheUsersChoiceAlone) {
    auto service = std::make_shared<ScriptedLoginItem>();
    auto defaults = std::make_shared<MemoryDefaults>();
    HostLoginItem(service, defaults).applyDefault();
    service->unregisterItem();  // the user turns it off from the menu
    service->calls.clear();

    // The flag from the first launch makes this launch register nothing, even though the status is
    // now notRegistered.
    HostLoginItem(service, defaults).applyDefault();
    EXPECT_TRUE(service->calls.empty());
    EXPECT_EQ(service->current, LoginItemStatus::notRegistered);
}

TEST(HostLoginItemTest, RegistrationFailingEveryLaunchIsTriedEveryLaunch) {
    auto service = std::make_shared<ScriptedLoginItem>();
    service->failRegister = true;
    auto defaults = std::make_shared<MemoryDefaults>();
    // A failed register never sets the flag, so each of the three launches tries again, which
    // gives three register calls.
    for (int launch = 0; launch < 3; ++launch) {
        EXPECT_THROW(HostLoginItem(service, defaults).applyDefault(), std::runtime_error);
    }
    EXPECT_EQ(service->calls.size(), 3u);
    EXPECT_FALSE(defaults->boolValue(HostLoginItem::appliedKey).has_value());
}

}  // namespace
}  // namespace quillon
