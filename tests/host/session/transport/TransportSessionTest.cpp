#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/session/HelperLauncher.h"
#include "host/session/transport/TransportFixture.h"
#include "runtime/Log.h"

namespace quillon::testing {
namespace {

using Session = TransportSession;

class TransportSessionTest : public TransportFixture {};

// A helper script that first takes the start line. One that ends, or writes what makes the link
// close its input, before it has taken the start line breaks the pipe under that line, and the
// failed write is reported, in no fixed order with what the helper wrote: a test that expects
// only the helper's own events has its helper take the start line first.
FakeTransportScript started() { return FakeTransportScript().waitLine(R"("type":"start")"); }

TEST_F(TransportSessionTest, StartAndStopLinesAreByteExact) {
    struct Case {
        std::vector<std::string> stun;
        std::optional<std::int64_t> recovery;
        std::string startLine;
    };
    const std::vector<Case> cases = {
        {{"stun:a.example:3478", "stun:b.example"},
         1,
         R"({"inputRecoveryVersion":1,"server":"wss://host.example/v1/signal","signalHeader":"vck1 h/e\"y","stunUrls":["stun:a.example:3478","stun:b.example"],"type":"start","version":2})"},
        {{},
         std::nullopt,
         R"({"server":"wss://host.example/v1/signal","signalHeader":"vck1 h/e\"y","stunUrls":[],"type":"start","version":2})"},
    };
    int run = 0;
    for (const auto& c : cases) {
        ++run;
        deliveries.clear();
        auto session = makeSession();
        session->start("wss://host.example/v1/signal", "vck1 h/e\"y", c.stun, c.recovery);
        session->send(nlohmann::json{{"type", "send"}, {"message", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}}});
        const auto outcome = stop(session);
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(exitStatus(), 0);
        EXPECT_EQ(fake.arguments(run), std::vector<std::string>{"host"});
        EXPECT_EQ(fake.stdinBytes(run), c.startLine + "\n" +
                                            R"({"message":{"a":{"b":null,"y":true},"z":1},"type":"send"})"
                                            "\n" +
                                            R"({"type":"stop"})"
                                            "\n");
        EXPECT_EQ(fake.failures(run), "");
    }
}

TEST_F(TransportSessionTest, EventsArriveInLineOrderOnTheMainThreadAndTheExitComesLast) {
    fake.setScript(started()
                       .writeRaw("{\"type\":\"status\",\"state\":\"registered\"}\n{\"type\":\"a\",\"n\":1}\n")
                       .writeRaw("{\"type\":\"b\",")
                       .sleepFor(30ms)  // likely a separate read; one event either way
                       .writeRaw("\"n\":2}\n")
                       .writeRaw("{\"type\":\"c\"}\r\n")
                       .write(R"(  {"type":"d","nested":{"k":[1,{"k":2}]}}  )")
                       .exit(3));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(waitForExit());

    const std::vector<nlohmann::json> expected = {
        {{"type", "status"}, {"state", "registered"}},
        {{"type", "a"}, {"n", 1}},
        {{"type", "b"}, {"n", 2}},
        {{"type", "c"}},
        nlohmann::json::parse(R"({"type":"d","nested":{"k":[1,{"k":2}]}})"),
    };
    EXPECT_EQ(events(), expected);
    ASSERT_FALSE(deliveries.empty());
    EXPECT_TRUE(deliveries.back().exitStatus.has_value()) << "the exit must be the last delivery";
    EXPECT_EQ(exitStatus(), 3);
    for (const auto& d : deliveries) EXPECT_TRUE(d.onMainThread);
}

TEST_F(TransportSessionTest, ExitStatusIsTheExitCodeOrTheEndingSignal) {
    struct Case {
        FakeTransportScript script;
        int status;
    };
    // Each helper ends only after taking the start line (see `started`).
    const std::vector<Case> cases = {
        {started().exit(0), 0},
        {started().exit(1), 1},
        {started().exit(42), 42},
        {started().killWith(SIGKILL), SIGKILL},
        {started().killWith(SIGUSR1), SIGUSR1},
    };
    int run = 0;
    for (const auto& c : cases) {
        ++run;
        deliveries.clear();
        fake.setScript(run, c.script);
        auto session = makeSession();
        startDefault(*session);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(exitStatus(), c.status) << run;
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(TransportSessionTest, ABadLineInvalidatesTheOutputAndClosesTheHelpersInput) {
    const std::vector<std::string> badLines = {
        "",                                   // an empty line
        R"({"type":"a","type":"b"})",         // a repeated key
        R"({"type":"a","x":{"k":1,"k":2}})",  // a repeated key further in
        R"(["type"])",                        // not an object
        R"({"type":"a"} x)",                  // bytes after the object
        R"({"type":)",                        // not JSON
        "\xff\xfe",                           // not text
    };
    int run = 0;
    for (const auto& bad : badLines) {
        ++run;
        deliveries.clear();
        // The good line after the bad one arrives in the same write and is never delivered;
        // so is everything later. The helper's input is closed, which it sees as its end.
        fake.setScript(run, started()
                                .onEofExit(5)
                                .writeRaw("{\"type\":\"first\"}\n" + bad + "\n{\"type\":\"second\"}\n")
                                .write(R"({"type":"third"})"));
        auto session = makeSession();
        startDefault(*session);
        ASSERT_TRUE(waitForExit()) << bad;
        const std::vector<nlohmann::json> expected = {
            {{"type", "first"}},
            synthetic("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が不正です。"),
        };
        EXPECT_EQ(events(), expected) << bad;
        EXPECT_EQ(exitStatus(), 5) << bad;
        // After invalid output nothing more is written: a send is dropped and a stop writes
        // no stop line.
        session->send(nlohmann::json{{"type", "send"}});
        EXPECT_FALSE(stop(session).error);
        EXPECT_EQ(fake.stdinLines(run).size(), 1u) << bad;
    }
}

TEST_F(TransportSessionTest, AnUnfinishedLineOverTheLimitIsTooLarge) {
    fake.setScript(FakeTransportScript().onEofExit(5).writeRepeated(Session::kMaxLineBytes + 1, "a"));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(events(),
              std::vector<nlohmann::json>{synthetic("TRANSPORT_FRAME_TOO_LARGE", "通信部品の応答が長すぎます。")});
    EXPECT_EQ(exitStatus(), 5);
}

TEST_F(TransportSessionTest, AnUnfinishedLineAtTheLimitStaysPendingUntilTheOutputEnds) {
    fake.setScript(started().writeRepeated(Session::kMaxLineBytes, "a").exit(0));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(events(), std::vector<nlohmann::json>{
                            synthetic("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が途中で切れました。")});
    EXPECT_TRUE(deliveries.back().exitStatus.has_value());
}

// A valid event of exactly `size` bytes.
std::string eventOfSize(std::size_t size) {
    const std::string head = R"({"type":"big","pad":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST_F(TransportSessionTest, ALineOfExactlyTheLimitIsDeliveredAndOneByteMoreIsInvalid) {
    fake.setScript(
        1, started().write(eventOfSize(Session::kMaxLineBytes)).write(R"({"type":"after"})").exit(0));
    fake.setScript(2, FakeTransportScript().onEofExit(5).write(eventOfSize(Session::kMaxLineBytes + 1)));

    auto first = makeSession();
    startDefault(*first);
    ASSERT_TRUE(waitForExit());
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0]["pad"].get<std::string>().size(), Session::kMaxLineBytes - 23);
    EXPECT_EQ(events()[1], (nlohmann::json{{"type", "after"}}));

    deliveries.clear();
    auto second = makeSession();
    startDefault(*second);
    ASSERT_TRUE(waitForExit());
    // The line feed comes with the line's last bytes, so the decoder refuses the line rather
    // than the framing.
    EXPECT_EQ(events(),
              std::vector<nlohmann::json>{synthetic("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が不正です。")});
    EXPECT_EQ(exitStatus(), 5);
}

TEST_F(TransportSessionTest, OutputEndingInsideALineIsReportedBeforeTheExit) {
    fake.setScript(started().write(R"({"type":"whole"})").writeRaw(R"({"type":"cut)").exit(0));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(waitForExit());
    const std::vector<nlohmann::json> expected = {
        {{"type", "whole"}},
        synthetic("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が途中で切れました。"),
    };
    EXPECT_EQ(events(), expected);
    EXPECT_TRUE(deliveries.back().exitStatus.has_value());
}

TEST_F(TransportSessionTest, AFullInputPipeFailsTheWriteOnceAndLaterSendsAreDropped) {
    fake.setScript(FakeTransportScript().stopReading().note("deaf").waitSignal("exit").exit(4));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("deaf"); }));

    // Far more than any pipe holds; the helper reads none of it.
    const nlohmann::json big{{"type", "send"}, {"message", {{"pad", std::string(60000, 'x')}}}};
    const auto writeFailed = synthetic("TRANSPORT_WRITE_FAILED", "通信部品へ送れませんでした。");
    bool failed = false;
    for (int i = 0; i < 400 && !failed; ++i) {
        session->send(big);
        runUntil([&] { return !events().empty(); }, 5ms);
        failed = !events().empty();
    }
    ASSERT_TRUE(runUntil([&] { return !events().empty(); }, 5s));
    EXPECT_EQ(events(), std::vector<nlohmann::json>{writeFailed});

    // Dropped, without a second event; the stop has nothing left to write.
    for (int i = 0; i < 5; ++i) session->send(big);
    fake.signal("exit");
    EXPECT_FALSE(stop(session).error);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(events(), std::vector<nlohmann::json>{writeFailed});
    EXPECT_EQ(exitStatus(), 4);
}

TEST_F(TransportSessionTest, SendRefusesValuesJsonCannotHold) {
    auto session = makeSession();
    const nlohmann::json refused[] = {
        nlohmann::json{{"type", "send"}, {"value", std::nan("")}},
        nlohmann::json{{"type", "send"}, {"list", {1.0, std::numeric_limits<double>::infinity()}}},
        nlohmann::json::array({1, 2}),
        nlohmann::json("text"),
        nlohmann::json{{"type", "send"}, {"blob", nlohmann::json::binary({1, 2, 3})}},
    };
    for (const auto& value : refused) {
        try {
            session->send(value);
            ADD_FAILURE() << "accepted " << value.type_name();
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), "INVALID_MESSAGE");
            EXPECT_EQ(failure.diagnosticDetail(), "通信メッセージを作成できませんでした。");
        }
    }
    // Text that is not UTF-8 is the writer's own error.
    EXPECT_THROW(session->send(nlohmann::json{{"type", std::string("\xff")}}), nlohmann::json::exception);
}

TEST_F(TransportSessionTest, CreationChecksTheExecutable) {
    const auto dir = fake.directory();
    const auto plain = dir / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    for (const auto& path : {dir / "missing", plain, dir}) {
        try {
            TransportSession::create(ctx.get_executor(), writes, launcher, path);
            ADD_FAILURE() << path;
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), "TRANSPORT_MISSING");
            EXPECT_EQ(failure.diagnosticDetail(), "通信実行ファイルが見つかりません。Macホストを入れ直してください。");
        }
    }
}

// Pipes the process layer cannot prepare as the link needs them (non-blocking input) are the
// link's own failure, reported before anything starts.
TEST_F(TransportSessionTest, PipesThatCannotBePreparedFailCreation) {
    struct NoPipes : HelperProcess {
        Pipes createPipes(std::size_t) override {
            throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
        }
        void setTerminationHandler(TerminationHandler) override {}
        void launch() override { ADD_FAILURE() << "launched"; }
        bool isRunning() const override { return false; }
        bool terminate() override { return false; }
    };
    struct NoPipesLauncher : HelperLauncher {
        bool isExecutableFile(const std::filesystem::path&) const override { return true; }
        std::unique_ptr<HelperProcess> prepare(std::filesystem::path, std::vector<std::string> arguments) override {
            EXPECT_EQ(arguments, std::vector<std::string>{"host"});
            return std::make_unique<NoPipes>();
        }
    } noPipes;
    try {
        TransportSession::create(ctx.get_executor(), writes, noPipes, "/helper");
        ADD_FAILURE() << "no failure";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "TRANSPORT_PIPE_FAILED");
        EXPECT_EQ(failure.diagnosticDetail(), "通信部品への送信口を非停止で準備できませんでした。");
    }
}

TEST_F(TransportSessionTest, AFailedLaunchDeliversNothing) {
    const auto path = fake.directory() / "not-a-program";
    std::ofstream(path) << "\x7f\x01 not a program";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    auto session = TransportSession::create(ctx.get_executor(), writes, launcher, path);
    bool delivered = false;
    session->onEvent = [&](const nlohmann::json&) { delivered = true; };
    session->onExit = [&](int) { delivered = true; };
    EXPECT_THROW(session->start("ws://x", "h", {}, 1), std::system_error);
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(stop(session).error);  // nothing runs: returns at once
    ctx.poll();
    EXPECT_FALSE(delivered);
}

TEST_F(TransportSessionTest, TheErrorOutputTailIsLoggedOnceWithACutCharacterAsOneReplacement) {
    // Each run writes a long head, a run of one character, filler and "END", so that only the
    // last 2,000 bytes are kept and the cut falls inside the character run, leaving `orphans`
    // continuation bytes of one character at the front of the tail.
    struct Case {
        std::string character;
        std::size_t orphans;
    };
    const std::vector<Case> cases = {
        {"\xC3\xA9", 1},          // é
        {"\xE3\x81\x82", 1},      // あ, cut after its first two bytes
        {"\xE3\x81\x82", 2},      // あ, cut after its lead byte
        {"\xF0\x9F\x98\x80", 3},  // an emoji, cut after its lead byte
        {"\xF0\x9F\x98\x80", 1},
    };
    runtime::log::CapturedLog log;
    const std::size_t whole = 100;  // whole characters kept in the tail
    int run = 0;
    for (const auto& c : cases) {
        ++run;
        deliveries.clear();
        const std::size_t filler = Session::kErrorTailBytes - 3 - whole * c.character.size() - c.orphans;
        const std::string tail = std::string(filler, 'x');
        fake.setScript(run, FakeTransportScript()
                                .writeErrorRepeated(1000, "head")
                                .writeErrorRepeated(whole + 50, c.character)
                                .writeError(tail)
                                .writeError("END")
                                .exit(0));
        auto session = makeSession();
        startDefault(*session);
        ASSERT_TRUE(waitForExit());
        ASSERT_TRUE(FakeTransport::waitUntil([&] { return log.lines("Transport").size() == std::size_t(run); }));
        std::string expected = "stderr: \xEF\xBF\xBD";
        for (std::size_t i = 0; i < whole; ++i) expected += c.character;
        expected += tail + "END";
        EXPECT_EQ(log.lines("Transport").back(), expected) << run;
    }
    EXPECT_EQ(log.lines("Transport").size(), cases.size()) << "one line per helper";
}

TEST_F(TransportSessionTest, AnEmptyErrorOutputLogsNothing) {
    runtime::log::CapturedLog log;
    fake.setScript(1, FakeTransportScript().exit(0));
    fake.setScript(2, FakeTransportScript().writeError("second").exit(0));
    auto quiet = makeSession();
    startDefault(*quiet);
    ASSERT_TRUE(waitForExit());
    // A later helper's line shows the error readers have run; the quiet one added nothing.
    deliveries.clear();
    auto loud = makeSession();
    startDefault(*loud);
    ASSERT_TRUE(waitForExit());
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return !log.lines("Transport").empty(); }));
    EXPECT_EQ(log.lines("Transport"), std::vector<std::string>{"stderr: second"});
}

}  // namespace
}  // namespace quillon::testing
