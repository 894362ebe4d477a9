// One host per user, as the desktop starts it: the autostart entry's host is running and serving
// when the user starts the host once more from the menu.
#include "PanelDriver.h"
#include "SystemHost.h"

namespace quillon::systemtest {
namespace {

constexpr const char* kInstancePanelTitle = "Quillon Mac Host";

TEST(HostInstance, ASecondStartBringsTheRunningPanelForwardAndEnds) {
    ServingRun run;
    FakeTransportScript idle;
    idle.lifetime(180s).writeEvent({{"type", "status"}, {"state", "registered"}});
    run.fake.setScript(1, idle);
    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << "the host did not restore admitted and listen; log:\n"
                                  << readFile(run.home.log("host"));
    PanelDriver driver(run.desktop.display());
    const auto panel = driver.waitForWindow(kInstancePanelTitle, 60s);
    ASSERT_TRUE(panel.has_value()) << readFile(run.home.log("host"));
    ASSERT_TRUE(driver.minimise(*panel, 30s)) << "the window manager did not minimise the panel";

    auto second = run.startHost("second");
    EXPECT_EQ(second->wait(60s), std::optional<int>(0)) << readFile(run.home.log("second"));
    EXPECT_TRUE(driver.waitUntilActive(*panel, 30s)) << "the running host's panel did not come back; log:\n"
                                                     << readFile(run.home.log("host"));
    EXPECT_EQ(run.fake.runCount(), 1) << "a second helper ran";
    EXPECT_FALSE(host->wait(0ms).has_value()) << "the running host ended";
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));
}

}  // namespace
}  // namespace quillon::systemtest
