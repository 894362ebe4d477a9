// A transport helper that misbehaves in any way leaves the controller able to listen again,
// with every helper process reaped and no descriptor left open.

#include <csignal>
#include <filesystem>

#include "host/session/controller/ControllerFixture.h"

namespace quillon::testing {
namespace {

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// What each open descriptor refers to, for the failure message.
std::string openDescriptors() {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), ec).string() + " ";
    }
    return out;
}

struct FaultCase {
    const char* label;
    FakeTransportScript (*script)();
    bool needsStop;        // the helper does not end by itself
    bool survivesTheStop;  // it ignores the termination request too
};

class ControllerHelperFaultTest : public ControllerFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ControllerHelperFaultTest, LeavesAStateFromWhichListeningWorks) {
    const auto& c = GetParam();
    // Shorter than the real bounds, yet long enough that a busy machine ends a helper that
    // behaves within them.
    transportOptions.exitBound = 2s;
    transportOptions.terminateBound = 2s;
    makeReady();

    // One ordinary listen first, so threads and descriptors made on first use exist already.
    listenRun(1);
    ASSERT_TRUE(stopController());
    ASSERT_TRUE(waitForProcessGone(*fake.pid(1)));
    // The main context makes its timer descriptors on its first timer.
    await(runtime::sleep(1ms));
    const auto baseline = openDescriptorCount();
    const auto before = openDescriptors();

    fake.setScript(2, c.script());
    controller->listen();
    // Its misbehaviour is set up once it noted "ready" (a crash may come first).
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.pid(2).has_value(); }));
    if (c.needsStop) {
        ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("ready", 2); }));
    }
    if (c.needsStop) {
        EXPECT_FALSE(stopController()) << "the stop needed the termination request";
        EXPECT_EQ(controller->hasTransport(), c.survivesTheStop);
    } else {
        ASSERT_TRUE(waitFor([&] { return !controller->hasTransport(); })) << "the helper's end was not handled";
        EXPECT_FALSE(probe->wantsListening());
    }

    ASSERT_NO_THROW(controller->listen());
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return !fake.stdinLines(3).empty(); })) << "no new helper";
    EXPECT_TRUE(controller->gate().ownedBy(probe->transport()));
    EXPECT_TRUE(stopController());

    for (int run = 1; run <= 3; ++run) {
        EXPECT_TRUE(waitForProcessGone(*fake.pid(run))) << "helper run " << run << " was not reaped";
    }
    // A leak leaves more descriptors open than before; the warm-up helper's pipes may still
    // have been closing when the baseline was counted, which leaves fewer.
    EXPECT_TRUE(FakeTransport::waitUntil([&] { return openDescriptorCount() <= baseline; }))
        << openDescriptors() << "open now; before: " << before;
    EXPECT_TRUE(fake.failures(2).empty()) << fake.failures(2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControllerHelperFaultTest,
    ::testing::Values(
        FaultCase{"crashes", [] { return FakeTransportScript().killWith(SIGKILL); }, false, false},
        FaultCase{"floods_lines",
                  [] {
                      return FakeTransportScript()
                          .writeRepeated(20000,
                                         "{\"type\":\"stats\",\"videoPackets\":1,\"audioPackets\":1,"
                                         "\"bytesSent\":1,\"localCandidateType\":\"host\","
                                         "\"remoteCandidateType\":\"host\"}\n")
                          .exit(1);
                  },
                  false, false},
        FaultCase{"floods_one_endless_line", [] { return FakeTransportScript().writeRepeated(70000, "x"); }, false,
                  false},
        FaultCase{"floods_its_error_output",
                  [] { return FakeTransportScript().writeErrorRepeated(200000, "noise ").exit(3); }, false, false},
        FaultCase{"emits_garbage", [] { return FakeTransportScript().writeRaw("\x01\xff not json\n"); }, false, false},
        FaultCase{"hangs", [] { return FakeTransportScript().ignoreStop().note("ready").hang(); }, true, false},
        FaultCase{"ignores_sigterm",
                  [] {
                      // It ends by itself only after the stop has given up on it.
                      return FakeTransportScript()
                          .ignoreStop()
                          .ignoreSigterm()
                          .lifetime(std::chrono::seconds(6))
                          .note("ready")
                          .hang();
                  },
                  true, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quillon::testing
