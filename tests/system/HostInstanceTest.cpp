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

// A helper that registers and, once the host's stop line has come, notes "stopping" and stays
// on: the host's stop waits for it to end, so the quit stays under way until what the caller
// adds lets it go. The host gives it its exit bound (seconds) before it refuses the quit.
FakeTransportScript helperHoldingTheStop() {
    FakeTransportScript script;
    script.lifetime(180s)
        .timeout(120s)
        .ignoreStop()
        .writeEvent({{"type", "status"}, {"state", "registered"}})
        .waitLine(R"("type":"stop")")
        .note("stopping");
    return script;
}

FakeTransportScript idleHelper() {
    FakeTransportScript script;
    script.lifetime(180s).writeEvent({{"type", "status"}, {"state", "registered"}});
    return script;
}

// Starts the host with helper run 1 into `host`, quits it as the desktop's end of session would,
// and returns once its stop has reached the helper.
void quitUntilTheStopIsHeld(ServingRun& run, std::unique_ptr<TestProcess>& host) {
    host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << "the host did not restore admitted and listen; log:\n"
                                  << readFile(run.home.log("host"));
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return run.fake.noted("stopping", 1); }, 60s))
        << "the quit did not reach the helper; log:\n" << readFile(run.home.log("host"));
}

// The user quits and at once starts the host again: the start waits for the quitting host to end
// and takes its place, so that one host runs afterwards.
TEST(HostInstance, AStartDuringAQuitTakesTheQuittingHostsPlace) {
    ServingRun run;
    // The test lets the helper go as soon as the start's request is held.
    run.fake.setScript(1, helperHoldingTheStop().waitSignal("leave").exit(0));
    run.fake.setScript(2, idleHelper());
    std::unique_ptr<TestProcess> host;
    ASSERT_NO_FATAL_FAILURE(quitUntilTheStopIsHeld(run, host));

    auto second = run.startHost("second");
    const std::string held = "a request waits until this instance has ended or serves again";
    const auto holds = [&] { return readFile(run.home.log("host")).find(held) != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return holds() || second->wait(0ms).has_value(); }, 60s))
        << "the start neither ended nor reached the quitting host; log:\n" << readFile(run.home.log("second"));
    ASSERT_TRUE(holds()) << "the quitting host took the start's request; the start's log:\n"
                         << readFile(run.home.log("second"));

    run.fake.signal("leave");
    EXPECT_EQ(host->wait(60s), std::optional<int>(0)) << readFile(run.home.log("host"));
    ASSERT_TRUE(run.listening(2)) << "the start did not take the quitting host's place; its log:\n"
                                  << readFile(run.home.log("second"));
    EXPECT_FALSE(second->wait(0ms).has_value()) << readFile(run.home.log("second"));

    // One host runs: the next start hands over to it.
    auto third = run.startHost("third");
    EXPECT_EQ(third->wait(60s), std::optional<int>(0)) << readFile(run.home.log("third"));
    EXPECT_EQ(run.fake.runCount(), 2) << "a third helper ran";
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*second, run.home.log("second")));
}

// A helper that ignores the stop makes the host's stop give up on it and refuse the quit: the host
// stays, and a start made meanwhile, or afterwards, hands over to it.
TEST(HostInstance, AStartDuringARefusedQuitHandsOverToTheHostThatStays) {
    ServingRun run;
    run.fake.setScript(1, helperHoldingTheStop().hang());
    std::unique_ptr<TestProcess> host;
    ASSERT_NO_FATAL_FAILURE(quitUntilTheStopIsHeld(run, host));

    auto second = run.startHost("second");
    EXPECT_EQ(second->wait(90s), std::optional<int>(0)) << readFile(run.home.log("second"));
    ASSERT_NE(readFile(run.home.log("host")).find("status: 通信部品が通常終了しませんでした"), std::string::npos)
        << "the start was handed over while the quit was still under way; log:\n" << readFile(run.home.log("host"));
    EXPECT_FALSE(host->wait(0ms).has_value()) << "the refused quit ended the host; log:\n"
                                              << readFile(run.home.log("host"));
    auto third = run.startHost("third");
    EXPECT_EQ(third->wait(60s), std::optional<int>(0)) << readFile(run.home.log("third"));
    EXPECT_EQ(run.fake.runCount(), 1) << "a second helper ran";
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));
}

}  // namespace
}  // namespace quillon::systemtest
