// One host per user, as the desktop starts it: the autostart entry's host is running and serving
// when the user starts the host once more from the menu.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <sstream>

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


std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

const std::string kHeld = "a request waits until this instance has ended or serves again";

// Starts `count` hosts beside `host` (helper run `run`, logging to `hostLog`) and has it quit
// with every one's request held. The starts are made first, while the host's socket is moved
// aside: each finds the lock held and nobody listening, and waits. The host is then quit, and
// once its stop has reached the helper the socket is put back, which every waiting start sees
// at once and asks again: the quit, which the helper holds within the host's own bound on it,
// has then to outlast only a connection from each, not the making of `count` processes.
std::vector<std::unique_ptr<TestProcess>> startsHeldByAQuit(ServingRun& run, TestProcess& host,
                                                            const std::string& hostLog, int helperRun,
                                                            int count, const std::string& prefix) {
    const auto socket = run.home.base / "runtime" / "quillon" / "web-auth.sock";
    const auto aside = run.home.base / "runtime" / "quillon" / "aside.sock";
    std::vector<std::unique_ptr<TestProcess>> starts;
    fs::rename(socket, aside);
    for (int i = 0; i < count; ++i) starts.push_back(run.startHost(prefix + std::to_string(i)));
    for (int i = 0; i < count; ++i) {
        const auto log = run.home.log(prefix + std::to_string(i));
        EXPECT_TRUE(eventually(
            [&] { return readFile(log).find("waiting until it answers or ends") != std::string::npos; }, 60s))
            << "a start did not wait beside the lock; its log:\n" << readFile(log);
    }
    EXPECT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return run.fake.noted("stopping", helperRun); }, 60s))
        << "the quit did not reach the helper; log:\n" << readFile(run.home.log(hostLog));
    fs::rename(aside, socket);
    const auto held = [&] {
        return occurrences(readFile(run.home.log(hostLog)), kHeld) >= static_cast<std::size_t>(count);
    };
    EXPECT_TRUE(eventually(held, 60s)) << "the quitting host did not hold every start's request; its log:\n"
                                       << readFile(run.home.log(hostLog));
    return starts;
}

// Exactly one of `starts` runs on as the host, with helper run `run`; the others handed over
// to it and ended with 0. Returns the index of the one that runs.
std::optional<std::size_t> exactlyOneHost(ServingRun& serving, std::vector<std::unique_ptr<TestProcess>>& starts,
                                          const std::string& prefix, int run) {
    EXPECT_TRUE(serving.listening(run)) << "no start took the quitting host's place";
    std::optional<std::size_t> host;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto log = serving.home.log(prefix + std::to_string(i));
        const auto status = starts[i]->wait(host ? 60s : 5s);
        if (status.has_value()) {
            EXPECT_EQ(*status, 0) << readFile(log);
            continue;
        }
        if (host) {
            ADD_FAILURE() << "two starts run as hosts: " << *host << " and " << i << "; the second's log:\n"
                          << readFile(log);
            continue;
        }
        host = i;
    }
    EXPECT_EQ(serving.fake.runCount(), run) << "more than one helper ran";
    return host;
}

// Several starts held by a quit that takes seconds are let go in the same moment: exactly one
// takes the quitting host's place and the others hand over to it, first with two starts, then
// with eight against the host that took the place.
TEST(HostInstance, StartsHeldByAQuitLeaveExactlyOneHost) {
    ServingRun run;
    run.fake.setScript(1, helperHoldingTheStop().waitSignal("leave-1").exit(0));
    run.fake.setScript(2, helperHoldingTheStop().waitSignal("leave-2").exit(0));
    run.fake.setScript(3, idleHelper());
    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));

    auto two = startsHeldByAQuit(run, *host, "host", 1, 2, "two-");
    run.fake.signal("leave-1");
    EXPECT_EQ(host->wait(60s), std::optional<int>(0)) << readFile(run.home.log("host"));
    const auto first = exactlyOneHost(run, two, "two-", 2);
    ASSERT_TRUE(first.has_value()) << "no host is left";

    const std::string firstLog = "two-" + std::to_string(*first);
    auto eight = startsHeldByAQuit(run, *two[*first], firstLog, 2, 8, "eight-");
    run.fake.signal("leave-2");
    EXPECT_EQ(two[*first]->wait(60s), std::optional<int>(0)) << readFile(run.home.log(firstLog));
    const auto last = exactlyOneHost(run, eight, "eight-", 3);
    ASSERT_TRUE(last.has_value()) << "no host is left";
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*eight[*last], run.home.log("eight-" + std::to_string(*last))));
}

// The quitting host dies (a crash, SIGKILL) while starts are held: their connections break, and
// exactly one takes its place once the dead host's lock is free.
TEST(HostInstance, AQuittingHostKilledWhileStartsAreHeldLeavesExactlyOneHost) {
    ServingRun run;
    // Let go by the test once the host is gone.
    run.fake.setScript(1, helperHoldingTheStop().waitSignal("leave").exit(0));
    run.fake.setScript(2, idleHelper());
    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));

    auto starts = startsHeldByAQuit(run, *host, "host", 1, 3, "start-");
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    EXPECT_TRUE(host->wait(60s).has_value());
    run.fake.signal("leave");
    const auto left = exactlyOneHost(run, starts, "start-", 2);
    ASSERT_TRUE(left.has_value()) << "no host is left";
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*starts[*left], run.home.log("start-" + std::to_string(*left))));
}

// The lock held by something that does not serve (a host between its lock and its socket, or
// one whose socket was removed): the start runs no host beside it, waits, and takes the place
// once the lock is free.
TEST(HostInstance, AStartBesideAHeldLockThatNobodyServesWaitsAndTakesThePlace) {
    ServingRun run;
    run.fake.setScript(1, idleHelper());
    const auto directory = run.home.base / "runtime" / "quillon";
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
    const auto lockFile = directory / "web-auth.sock.lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    auto start = run.startHost("start");
    const auto waits = [&] {
        return readFile(run.home.log("start")).find("waiting until it answers or ends") != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return waits() || start->wait(0ms).has_value(); }, 60s))
        << readFile(run.home.log("start"));
    ASSERT_TRUE(waits()) << "the start did not wait for the lock; its log:\n" << readFile(run.home.log("start"));
    EXPECT_EQ(run.fake.runCount(), 0) << "a host ran beside the lock's holder";

    ::close(lock);
    ASSERT_TRUE(run.listening(1)) << "the start did not take the place once the lock was free; its log:\n"
                                  << readFile(run.home.log("start"));
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*start, run.home.log("start")));
}

// Whether `signal` waits in `pid`'s queue of signals sent to the whole process.
bool sharedSignalPending(pid_t pid, int signal) {
    std::istringstream status(readFile(fs::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) != 0) continue;
        const auto mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1U;
    }
    return false;
}

// A request that arrives right after the termination signal, before the host's loop has read
// it, is not told "shown": the host quits, and a start that ended on that answer would leave none.
TEST(HostInstance, ARequestRightAfterSigtermIsNotAnsweredShown) {
    ServingRun run;
    run.fake.setScript(1, idleHelper());
    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));
    const auto socket = run.home.base / "runtime" / "quillon" / "web-auth.sock";
    const int asked = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    // Asked as soon as the signal has reached the host: a signal still queued for the process is
    // one it has not received yet, and a request it takes before is one taken before the signal.
    ASSERT_TRUE(eventually([&] { return !sharedSignalPending(host->pid(), SIGTERM); }, 60s));
    ASSERT_EQ(::connect(asked, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(asked, "show-panel\n", 11, MSG_NOSIGNAL), 11);
    ::shutdown(asked, SHUT_WR);
    timeval bound{60, 0};
    ::setsockopt(asked, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    char reply[2] = {};
    const auto got = ::recv(asked, reply, 2, MSG_WAITALL);
    ::close(asked);
    EXPECT_NE(std::string(reply, got > 0 ? static_cast<std::size_t>(got) : 0), "1\n")
        << "a host on its way out took the request";
    EXPECT_EQ(host->wait(60s), std::optional<int>(0)) << readFile(run.home.log("host"));
}

}  // namespace
}  // namespace quillon::systemtest
