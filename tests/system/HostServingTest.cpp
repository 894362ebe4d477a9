// The built quillon-host serving a viewer as it does for a user: an admitted computer (the kept
// sign-in, the device key and the admitted marker in a real Secret Service, the key known to the
// registry), restored at start; the fake transport helper in the host's own libexec place plays
// the viewer's side; a real X desktop with a test window to stream and operate.
#include "SystemHost.h"

namespace quillon::systemtest {
namespace {

TEST(HostServing, RestoresAdmittedServesAWindowSurvivesItsHelperAndRestartsAdmitted) {
    ServingRun run;
    // The first helper takes eight lines of the viewer, then loses the signalling service with
    // the viewer connected and ends with its failure status, as the real helper does.
    run.fake.setScript(1, viewerScript("first-", 9, [](FakeTransportScript& script) { script.exit(1); }));
    run.fake.setScript(2, viewerScript("second-", 3));
    FakeTransportScript idle;
    idle.lifetime(180s).writeEvent({{"type", "status"}, {"state", "registered"}});
    run.fake.setScript(3, idle);

    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << "the host did not restore admitted and listen; log:\n"
                                  << readFile(run.home.log("host"));
    EXPECT_EQ(run.fake.arguments(1), std::vector<std::string>{"host"});
    // The test window above the host's panel, active, as the viewer's input needs it.
    run.client.request({{"cmd", "raise"}, {"name", "w"}});

    // Streaming and input through the first helper.
    Viewer first(run.fake, 1, "first-");
    const auto surface = selectAndSeeTheWindow(run, first, 1);
    ASSERT_GT(surface, 0) << readFile(run.home.log("host"));
    run.client.request({{"cmd", "events"}, {"name", "w"}});  // what the selection brought

    const auto down = first.command(
        {{"type", "pointer"}, {"action", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}, {"surfaceId", surface}});
    EXPECT_EQ(first.outcome(down), "");
    const auto up = first.command(
        {{"type", "pointer"}, {"action", "up"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}, {"surfaceId", surface}});
    EXPECT_EQ(first.outcome(up), "");
    const auto clicks = run.clientEvents({{"type", "button_release"}, {"count", 1}});
    const auto presses = ofType(clicks, "button_press");
    ASSERT_EQ(presses.size(), 1u) << clicks.dump();
    EXPECT_EQ(presses[0]["button"], 1);
    EXPECT_EQ(presses[0]["x"], 160);
    EXPECT_EQ(presses[0]["y"], 120);

    const auto keyDown = first.command({{"type", "key"}, {"code", "KeyQ"}, {"action", "down"}, {"surfaceId", surface}});
    EXPECT_EQ(first.outcome(keyDown), "");
    const auto keyUp = first.command({{"type", "key"}, {"code", "KeyQ"}, {"action", "up"}, {"surfaceId", surface}});
    EXPECT_EQ(first.outcome(keyUp), "");
    const auto text = first.command({{"type", "text"}, {"text", "Hé!"}, {"surfaceId", surface}});
    EXPECT_EQ(first.outcome(text), "");
    const auto typing = run.clientEvents({{"text", "qHé!"}});
    std::string typed;
    for (const auto& press : ofType(typing, "key_press")) typed += press.value("text", "");
    EXPECT_EQ(typed, "qHé!") << typing.dump();

    // The signalling service is lost mid-session: the host starts a helper again and listens.
    first.event({{"type", "error"}, {"code", "SIGNAL_DISCONNECTED"}, {"message", "signalling closed"}});
    EXPECT_TRUE(FakeTransport::waitUntil([&] { return run.fake.runCount() >= 2; }, 30s));
    EXPECT_EQ(run.fake.failures(1), "");
    ASSERT_TRUE(run.listening(2)) << "the host did not listen again; log:\n" << readFile(run.home.log("host"));

    // The streamed window closes: the viewer is told.
    Viewer second(run.fake, 2, "second-");
    ASSERT_GT(selectAndSeeTheWindow(run, second, 2), 0) << readFile(run.home.log("host"));
    run.client.request({{"cmd", "close"}, {"name", "w"}});
    EXPECT_TRUE(eventually([&] { return !second.errorsWithoutID().empty(); }, 30s))
        << "no failure reached the viewer; log:\n"
        << readFile(run.home.log("host"));

    // Quitting stops the helper through its stop line.
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));
    const auto lines = run.fake.stdinLines(2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"type":"stop"})"), lines.end());

    // The same keyring at the next start: admitted again, listening at once.
    auto again = run.startHost("host-again");
    EXPECT_TRUE(run.listening(3)) << "the restarted host did not restore admitted; log:\n"
                                  << readFile(run.home.log("host-again"));
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*again, run.home.log("host-again")));
}

}  // namespace
}  // namespace quillon::systemtest
