// The built quillon-host when the things around it fail: the streamed application's sound heard
// through the viewer's side, the sound server going away mid-stream or absent from the start, the
// keyring locked at start, and the transport helper killed by a signal mid-session.
#include <algorithm>
#include <cmath>
#include <span>

#include "SystemHost.h"
#include "support/media/OpusPacketDecoder.h"
#include "support/media/ToneAnalysis.h"
#include "support/pulse/TonePlayer.h"

namespace quillon::systemtest {
namespace {

using Stream = FakeTransport::Stream;

constexpr double kTone = 660.0;
constexpr std::size_t kSecondOfSound = 50;  // Opus packets of 20 ms

// The texts the host's status line took, in order, from its log.
std::vector<std::string> statusLines(const HostHome& home, const std::string& logName) {
    std::vector<std::string> lines;
    std::istringstream log(readFile(home.log(logName)));
    const std::string marker = "status: ";
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find(marker);
        if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
    }
    return lines;
}

bool logHas(const HostHome& home, const std::string& logName, const std::string& text) {
    return readFile(home.log(logName)).find(text) != std::string::npos;
}

bool alive(TestProcess& process) { return !process.wait(0ms).has_value(); }

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The sound the viewer would hear from recorded audio `packets`, from packet `first` on.
std::vector<float> heardSound(const std::vector<json>& packets, std::size_t first) {
    quillon::testing::OpusPacketDecoder decoder;
    std::vector<float> pcm;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto payload = fromHex(packets[i].value("payload", std::string()));
        const auto decoded = decoder.decode(payload);
        if (i >= first) pcm.insert(pcm.end(), decoded.begin(), decoded.end());
    }
    return pcm;
}

// The frequency, in steps of 10 Hz from 100 Hz to 4 kHz, with the most power in `stereo`.
double dominantFrequency(std::span<const float> stereo) {
    double best = 0;
    double bestPower = -1;
    for (double frequency = 100; frequency <= 4000; frequency += 10) {
        const double power = quillon::testing::tonePower(stereo, 48000, frequency);
        if (power > bestPower) {
            best = frequency;
            bestPower = power;
        }
    }
    return best;
}

// A serving run whose test window belongs to a playing application: the window carries the
// player's process id, as a real application's window does, so the host finds its sound.
struct SoundingRun {
    SoundingRun() {
        player.play(kTone);
        run.client.request({{"cmd", "set_property"},
                            {"name", "w"},
                            {"property", "_NET_WM_PID"},
                            {"type", "CARDINAL"},
                            {"format", 32},
                            {"values", {static_cast<std::uint32_t>(player.pid())}}});
    }

    // Starts the host, selects the window and waits until its sound has come for a second.
    void startStreaming() {
        host = run.startHost("host");
        ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));
        ASSERT_GT(selectAndSeeTheWindow(run, viewer, 1), 0) << readFile(run.home.log("host"));
        // The first selection waits for the background probe of the sound; the heartbeat then
        // starts the capture.
        ASSERT_TRUE(FakeTransport::waitUntil(
            [&] { return run.fake.rtpPackets(Stream::audio, 1).size() >= 2 * kSecondOfSound; }, 30s))
            << "audio packets: " << run.fake.rtpPackets(Stream::audio, 1).size() << "\n"
            << readFile(run.home.log("host"));
    }

    ServingRun run;
    quillon::testing::TonePlayer player{run.pulse.server()};
    Viewer viewer{run.fake, 1, "v-"};
    std::unique_ptr<TestProcess> host;
};

TEST(HostFaults, TheStreamedApplicationsSoundReachesTheViewer) {
    SoundingRun sounding;
    auto& run = sounding.run;
    run.fake.setScript(1, viewerScript("v-", 8));
    ASSERT_NO_FATAL_FAILURE(sounding.startStreaming());

    const auto packets = run.fake.rtpPackets(Stream::audio, 1);
    for (const auto& packet : packets) ASSERT_EQ(packet.value("payloadType", 0), 111) << packet.dump();
    // The last second, past the encoder's first packets.
    const auto sound = heardSound(packets, packets.size() - kSecondOfSound);
    ASSERT_EQ(sound.size(), kSecondOfSound * 960 * 2);
    EXPECT_NEAR(dominantFrequency(sound), kTone, 10.0);
    EXPECT_GT(quillon::testing::tonePower(sound, 48000, kTone), 0.01);  // a 0.5 tone gives 0.0625
    EXPECT_TRUE(sounding.viewer.errorsWithoutID().empty()) << sounding.viewer.errorsWithoutID().front().dump();
}

TEST(HostFaults, TheSoundServerGoingAwayLeavesThePictureRunning) {
    SoundingRun sounding;
    auto& run = sounding.run;
    run.fake.setScript(1, viewerScript("v-", 8));
    ASSERT_NO_FATAL_FAILURE(sounding.startStreaming());
    run.client.request({{"cmd", "animate"}, {"name", "w"}, {"fps", 20}});
    const auto states = sounding.viewer.count("state");

    run.pulse.stop();
    ASSERT_TRUE(eventually([&] { return logHas(run.home, "host", "/audio] stopped: "); }, 30s))
        << "the capture's failure was not logged:\n"
        << readFile(run.home.log("host"));
    const auto framesAtLoss = videoFrames(run.fake, 1);
    const auto soundAtLoss = run.fake.rtpPackets(Stream::audio, 1).size();

    // Pictures keep coming, over several heartbeats that look for the sound again.
    EXPECT_TRUE(FakeTransport::waitUntil([&] { return videoFrames(run.fake, 1) >= framesAtLoss + 40; }, 30s))
        << "frames at the loss " << framesAtLoss << ", now " << videoFrames(run.fake, 1) << "\n"
        << readFile(run.home.log("host"));
    EXPECT_TRUE(lastPicture(run.fake, 1).has_value());
    EXPECT_LE(run.fake.rtpPackets(Stream::audio, 1).size(), soundAtLoss + 5);

    // The failure of the sound is the host's own: the viewer hears of it nothing, the picture's
    // state stands, and the helper goes on.
    EXPECT_TRUE(sounding.viewer.errorsWithoutID().empty()) << sounding.viewer.errorsWithoutID().front().dump();
    EXPECT_EQ(sounding.viewer.count("state"), states);
    EXPECT_TRUE(alive(*sounding.host)) << readFile(run.home.log("host"));
    EXPECT_EQ(run.fake.runCount(), 1);
    const auto lines = run.fake.stdinLines(1);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), R"({"type":"stop"})"), lines.end());
    ASSERT_TRUE(run.fake.pid(1).has_value());
    EXPECT_EQ(::kill(*run.fake.pid(1), 0), 0) << "the helper ended";

    ASSERT_NO_FATAL_FAILURE(quitCleanly(*sounding.host, run.home.log("host")));
}

// A desktop without a sound server is an ordinary one: the window is shared, without sound.
TEST(HostFaults, WithoutASoundServerTheWindowIsSharedWithoutSound) {
    ServingRun run(true, false);
    run.fake.setScript(1, viewerScript("v-", 8));
    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));
    Viewer viewer(run.fake, 1, "v-");
    ASSERT_GT(selectAndSeeTheWindow(run, viewer, 1), 0) << readFile(run.home.log("host"));
    EXPECT_TRUE(eventually(
        [&] {
            const auto shown = statusLines(run.home, "host");
            return std::find(shown.begin(), shown.end(), "選んだアプリの音声出力を待っています") != shown.end();
        },
        30s))
        << readFile(run.home.log("host"));
    EXPECT_TRUE(run.fake.rtpPackets(Stream::audio, 1).empty());
    EXPECT_TRUE(viewer.errorsWithoutID().empty()) << viewer.errorsWithoutID().front().dump();
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));
}

// Unlocks the shared keyring again, whatever the test's end.
struct LockedKeyring {
    LockedKeyring() { keyring().lock(); }
    ~LockedKeyring() {
        if (locked) keyring().unlock();
    }
    void unlock() {
        keyring().unlock();
        locked = false;
    }
    bool locked = true;
};

TEST(HostFaults, ALockedKeyringIsAClearFailureAndLosesNothing) {
    ServingRun run;
    FakeTransportScript idle;
    idle.lifetime(120s).writeEvent({{"type", "status"}, {"state", "registered"}});
    run.fake.setScript(idle);

    LockedKeyring locked;
    auto host = run.startHost("locked");
    // The panel's line names the secret store's failure; the host neither listens nor offers to
    // set this computer up again as if it had never been admitted.
    std::vector<std::string> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = statusLines(run.home, "locked");
            return std::any_of(shown.begin(), shown.end(),
                               [](const std::string& s) { return s.find("(keychain)") != std::string::npos; });
        },
        30s))
        << readFile(run.home.log("locked"));
    EXPECT_EQ(run.fake.runCount(), 0);
    EXPECT_TRUE(alive(*host));

    locked.unlock();
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("locked")));

    // The same items, unlocked: admitted again and listening.
    auto keychain = std::make_shared<quillon::platform::SecretServiceKeychain>();
    vellicor::KeychainPassStore admitted(quillon::HostLoginStack::admittedService, std::nullopt, keychain);
    const auto marker = admitted.read(quillon::LibraryHostLogin::admittedItem);
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(std::string(marker->begin(), marker->end()), "entry-system-1");
    auto again = run.startHost("unlocked");
    EXPECT_TRUE(run.listening(1)) << readFile(run.home.log("unlocked"));
    ASSERT_NO_FATAL_FAILURE(quitCleanly(*again, run.home.log("unlocked")));
}

// A helper ended by a signal is no orderly end and no reported loss of the signalling service:
// the host gives listening up, says so, and stays up for the user to start again.
TEST(HostFaults, AHelperKilledBySignalEndsListeningAndTheHostStays) {
    ServingRun run;
    run.fake.setScript(1, viewerScript("k-", 8));
    FakeTransportScript idle;
    idle.lifetime(120s).writeEvent({{"type", "status"}, {"state", "registered"}});
    run.fake.setScript(2, idle);

    auto host = run.startHost("host");
    ASSERT_TRUE(run.listening(1)) << readFile(run.home.log("host"));
    Viewer viewer(run.fake, 1, "k-");
    ASSERT_GT(selectAndSeeTheWindow(run, viewer, 1), 0) << readFile(run.home.log("host"));

    const auto helper = run.fake.pid(1);
    ASSERT_TRUE(helper.has_value());
    ASSERT_EQ(::kill(*helper, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return logHas(run.home, "host", "exit code=9 "); }, 30s))
        << readFile(run.home.log("host"));
    std::vector<std::string> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = statusLines(run.home, "host");
            return !shown.empty() &&
                   (shown.back().find("(9)") != std::string::npos || shown.back().find("（9）") != std::string::npos);
        },
        30s))
        << readFile(run.home.log("host"));

    // No listen follows on its own: not at once, and not after the shortest back-off either.
    EXPECT_FALSE(FakeTransport::waitUntil([&] { return run.fake.runCount() >= 2; }, 3s))
        << readFile(run.home.log("host"));
    EXPECT_TRUE(alive(*host)) << readFile(run.home.log("host"));

    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));
}

}  // namespace
}  // namespace quillon::systemtest
