#include <csignal>
#include <string>
#include <vector>

#include "host/session/transport/TransportFixture.h"
#include "runtime/Task.h"

namespace quillon::testing {
namespace {

class TransportStopTest : public TransportFixture {
protected:
    void expectStopFailure(const StopOutcome& outcome, const std::string& detail) {
        const auto failure = outcome.failure();
        ASSERT_TRUE(failure) << "expected TRANSPORT_STOP_FAILED";
        EXPECT_EQ(failure->code(), "TRANSPORT_STOP_FAILED");
        EXPECT_EQ(failure->diagnosticDetail(), detail);
    }
};

TEST_F(TransportStopTest, AHelperThatEndsOnTheStopLineStopsCleanly) {
    TransportSession::Options options;  // the full bounds: a clean stop never waits them out
    options.pollInterval = 10ms;
    auto session = makeSession(options);
    startDefault(*session);
    const auto outcome = stop(session);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(session->isRunning());
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), 0);
    const auto lines = fake.stdinLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"type":"stop"})");
    // Whatever is sent after the stop is dropped.
    session->send(nlohmann::json{{"type", "send"}});
    EXPECT_TRUE(events().empty());
}

TEST_F(TransportStopTest, AHelperThatIgnoresTheStopIsTerminated) {
    fake.setScript(FakeTransportScript().ignoreStop().note("ready"));
    auto session = makeSession(shortExitBound());
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("ready"); }));
    const auto outcome = stop(session);
    expectStopFailure(outcome, "通信部品が通常終了しませんでした。終了要求を送りました。");
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), SIGTERM);
}

TEST_F(TransportStopTest, AHelperThatSurvivesTheTerminationRequestIsReportedAndStillTracked) {
    fake.setScript(FakeTransportScript().ignoreStop().ignoreSigterm().note("stubborn"));
    auto options = shortExitBound();
    options.terminateBound = 300ms;
    auto session = makeSession(options);
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("stubborn"); }));
    const auto outcome = stop(session);
    expectStopFailure(outcome, "通信部品を終了できませんでした。");

    // What the owner may rely on afterwards: the session says the helper still runs, and its
    // end is still reported, once, whenever it comes.
    EXPECT_TRUE(session->isRunning());
    EXPECT_FALSE(exited());
    ASSERT_TRUE(fake.pid());
    ::kill(*fake.pid(), SIGKILL);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), SIGKILL);
    EXPECT_FALSE(session->isRunning());
    // A second stop of the ended helper returns at once.
    EXPECT_FALSE(stop(session).error);
}

TEST_F(TransportStopTest, StoppingAnEndedHelperReturnsAtOnce) {
    fake.setScript(FakeTransportScript().waitLine(R"("type":"start")").exit(0));
    auto session = makeSession(shortExitBound());
    startDefault(*session);
    ASSERT_TRUE(waitForExit());
    auto outcome = beginStop(session);
    ctx.poll();  // no timer is involved: the stop completes with the handlers ready now
    ctx.restart();
    EXPECT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
}

TEST_F(TransportStopTest, StoppingAHelperNeverStartedReturnsAtOnce) {
    auto session = makeSession(shortExitBound());
    EXPECT_FALSE(stop(session).error);
    EXPECT_EQ(fake.runCount(), 0);
}

TEST_F(TransportStopTest, ABrokenPipeCountsAsDeliveredAndTheStopWaitsForTheExit) {
    // The helper closed its input; it ends on its own a little later.
    fake.setScript(FakeTransportScript().closeStdin().note("closed").sleepFor(300ms).exit(0));
    TransportSession::Options options;  // the full exit bound: this stop succeeds
    options.pollInterval = 10ms;
    auto session = makeSession(options);
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("closed"); }));
    EXPECT_FALSE(stop(session).error);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(TransportStopTest, ABrokenPipeThenNoExitNamesThePipeInTheFailure) {
    // The start line is taken first: closed before it, the pipe would break on the start line
    // (when the helper is quick) instead of on the stop line.
    fake.setScript(FakeTransportScript().waitLine(R"("type":"start")").closeStdin().note("closed").hang());
    auto session = makeSession(shortExitBound());
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("closed"); }));
    const auto outcome = stop(session);
    expectStopFailure(
        outcome, "通信部品へ終了命令を送れませんでした: " + std::make_error_code(std::errc::broken_pipe).message());
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), SIGTERM);
}

TEST_F(TransportStopTest, AStopLineThatCannotBeWrittenForcesTheStop) {
    // The helper takes the start line, then reads nothing more.
    fake.setScript(FakeTransportScript().waitLine(R"("type":"start")").stopReading().note("deaf").hang());
    auto session = makeSession(shortExitBound());
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("deaf"); }));
    const auto capacity = fake.stdinCapacity();
    ASSERT_TRUE(capacity);

    // Lines of exactly one page each fill the empty pipe to the last byte, so every one of
    // them is written and the stop line finds no room at all.
    const std::size_t page = 4096;
    ASSERT_EQ(*capacity % page, 0u);
    const nlohmann::json line{{"type", "send"}, {"pad", std::string(page - 25, 'x')}};
    ASSERT_EQ(line.dump().size() + 1, page);
    for (std::size_t i = 0; i < *capacity / page; ++i) session->send(line);

    const auto outcome = stop(session);
    expectStopFailure(outcome, "通信部品へ終了命令を送れませんでした: " +
                                   std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_TRUE(events().empty()) << "every line but the stop line was written";
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), SIGTERM);
}

runtime::Awaitable<void> stopInto(std::shared_ptr<TransportSession> session) { co_await session->stopAndWait(); }

runtime::Awaitable<void> errorOf(runtime::Task<void> task, std::exception_ptr* out) {
    try {
        co_await task.value();
    } catch (...) {
        *out = std::current_exception();
    }
}

TEST_F(TransportStopTest, CancellingTheStopEndsItWithoutSignallingTheHelper) {
    fake.setScript(FakeTransportScript().ignoreStop().note("waiting"));
    TransportSession::Options options;  // long bounds: only the cancellation can end it soon
    options.pollInterval = 10ms;
    auto session = makeSession(options);
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("waiting"); }));

    auto task = runtime::Task<void>::spawn(ctx.get_executor(), stopInto(session));
    // Let the stop get under way: its stop line reaches the helper.
    ASSERT_TRUE(runUntil([&] { return fake.stdinLines().size() == 2; }, 10s));
    task.cancel();
    ASSERT_TRUE(runUntil([&] { return task.isDone(); }, 2s));

    std::exception_ptr error;
    bool seen = false;
    asio::co_spawn(ctx, errorOf(task, &error), [&](std::exception_ptr) { seen = true; });
    ASSERT_TRUE(runUntil([&] { return seen; }, 2s));
    EXPECT_TRUE(error && runtime::isCancellation(error));

    EXPECT_TRUE(session->isRunning()) << "a cancelled stop must not terminate the helper";
    ::kill(*fake.pid(), SIGKILL);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), SIGKILL);
}

}  // namespace
}  // namespace quillon::testing
