// What the system tests share: the installed host laid out privately, its home folders, the
// admitted state seeded into a real Secret Service, and the viewer's side of a helper run.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Eventually.h"
#include "host/login/HostLoginStack.h"
#include "host/login/LibraryHostLogin.h"
#include "platform/secret/SecretServiceKeychain.h"
#include "runtime/Asio.h"
#include "support/common/Await.h"
#include "support/media/H264Decoder.h"
#include "support/pulse/PulseServerFixture.h"
#include "support/registry/FakeRegistry.h"
#include "support/secret/SecretServiceFixture.h"
#include "support/transport/FakeTransport.h"
#include "support/x11/TestProcess.h"
#include "support/x11/X11Desktop.h"
#include "support/x11/X11TestClient.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/KeychainPassStore.h"

namespace quillon::systemtest {

using namespace std::chrono_literals;
using nlohmann::json;
using quillon::testing::FakeTransport;
using quillon::testing::FakeTransportScript;
using quillon::testing::TestProcess;
namespace fs = std::filesystem;

// The Secret Service every host run of the process shares (see SystemHost.cpp).
fakes::SecretServiceFixture& keyring();

inline constexpr const char* kWindowTitle = "Served Window";
inline constexpr const char* kWindowColour = "#2080e0";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline runtime::Awaitable<void> nothingToLeave() { co_return; }

// The installed layout of the host, laid out privately: the staged binary (linked, so that the
// host finds its libexec beside itself), the staged resources, and the fake helper where the real
// one is installed.
struct HostPrefix {
    HostPrefix() {
        std::string pattern = (fs::path(QUILLON_TEST_BINARY_DIR) / "tests" / "system-prefix-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        const fs::path stage = QUILLON_TEST_STAGE_DIR;
        for (const auto& entry : fs::directory_iterator(stage)) {
            const auto name = entry.path().filename();
            if (name != "bin" && name != "libexec") fs::create_directory_symlink(entry.path(), root / name);
        }
        fs::create_directories(root / "bin");
        place(stage / "bin" / "quillon-host", binary());
        fs::create_directories(root / "libexec" / "quillon");
        place(FakeTransport::executable(), root / "libexec" / "quillon" / "Quillon.Transport");
    }
    ~HostPrefix() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path binary() const { return root / "bin" / "quillon-host"; }

    static void place(const fs::path& from, const fs::path& to) {
        std::error_code linked;
        fs::create_hard_link(from, to, linked);
        if (linked) fs::copy_file(from, to);
    }

    fs::path root;
};

// Home, runtime and configuration folders that every host run of one test shares.
struct HostHome {
    HostHome() {
        std::string pattern = (fs::temp_directory_path() / "quillon-system-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        fs::create_directories(base / "runtime");
        fs::permissions(base / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(base / "config");
        // Fontconfig keeps its cache for the life of the process and Qt never releases it.
        std::ofstream(base / "lsan.supp") << "leak:libfontconfig.so\n";
    }
    ~HostHome() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    fs::path log(const std::string& name) const { return base / (name + ".log"); }
    fs::path base;
};

// What a host run sees of its surroundings: the desktop, its folders, the keyring's bus, the
// sound server, the registry and the fake helper's records.
inline std::vector<std::string> hostEnvironment(const std::string& display, const HostHome& home,
                                                const std::string& keyringBus, const std::string& pulseServer,
                                                const fakes::FakeRegistry& registry, const FakeTransport& fake) {
    return {
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + home.base.string(),
        "XDG_RUNTIME_DIR=" + (home.base / "runtime").string(),
        "XDG_CONFIG_HOME=" + (home.base / "config").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + keyringBus,
        "PULSE_SERVER=" + pulseServer,
        "QUILLON_ACCOUNT_BASE=" + registry.origin() + "/quillon",
        "QUILLON_FAKE_TRANSPORT_DIR=" + fake.directory().string(),
        "LSAN_OPTIONS=suppressions=" + (home.base / "lsan.supp").string(),
    };
}

// Quits the host as the session does at logout (SIGTERM) and expects a clean end; its log says
// why not. Callers wrap it in ASSERT_NO_FATAL_FAILURE where the test must not go on.
inline void quitCleanly(TestProcess& host, const fs::path& log) {
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    const auto status = host.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
    EXPECT_EQ(*status, 0) << readFile(log);
}

// Frames the helper of `run` received, each ended by a packet with the marker bit.
inline std::size_t videoFrames(const FakeTransport& fake, int run) {
    const auto packets = fake.rtpPackets(FakeTransport::Stream::video, run);
    return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(),
                                                  [](const json& packet) { return packet.value("marker", false); }));
}

// The admitted state the host keeps, written through the package's own stores under the host's
// service names, and the key registered with the registry.
inline void seedAdmitted(fakes::FakeRegistry& registry) {
    auto keychain = std::make_shared<quillon::platform::SecretServiceKeychain>();
    auto store = [&](const char* service) {
        return std::make_shared<vellicor::KeychainPassStore>(service, std::nullopt, keychain);
    };
    vellicor::DeviceKeys keys(store(quillon::HostLoginStack::keyholesService));
    asio::io_context context;
    const auto publicKey = testsupport::await(
        context, keys.use("google", "system-user", vellicor::DeviceKeys::LeaveAction(nothingToLeave)));

    const std::string signIn = R"({"provider":"google","subject":"system-user"})";
    store(quillon::HostLoginStack::formService)
        ->write(vellicor::LocalForm::kSigninItem, vellicor::Bytes(signIn.begin(), signIn.end()));
    const std::string entry = "entry-system-1";
    store(quillon::HostLoginStack::admittedService)
        ->write(quillon::LibraryHostLogin::admittedItem, vellicor::Bytes(entry.begin(), entry.end()));
    registry.registerKey(publicKey, {entry, "child", {"entry-parent"}});
}

// A helper run that registers, announces its media ports, reports the viewer connected and then
// hands over `lines` lines the test signals as "<prefix><n>", n = 1, 2, ...; `ending` follows.
inline FakeTransportScript viewerScript(const std::string& prefix, int lines,
                                        const std::function<void(FakeTransportScript&)>& ending = {}) {
    FakeTransportScript script;
    script.lifetime(180s).timeout(60s);
    script.writeEvent({{"type", "status"}, {"state", "registered"}})
        .mediaReady()
        .writeEvent({{"type", "status"}, {"state", "connected"}});
    for (int n = 1; n <= lines; ++n) script.writeSignalled(prefix + std::to_string(n));
    if (ending) ending(script);
    return script;
}

// The viewer's side of one helper run: commands out through the script, the host's messages
// read back from what the helper received.
class Viewer {
public:
    Viewer(const FakeTransport& fake, int run, std::string prefix)
        : fake_(fake), run_(run), prefix_(std::move(prefix)) {}

    std::int64_t command(json message) {
        const auto id = nextID_++;
        message["id"] = id;
        event({{"type", "control"}, {"message", message}});
        return id;
    }

    // A line of the helper's own, beside the viewer's commands.
    void event(const json& line) { fake_.signal(prefix_ + std::to_string(++sent_), line.dump()); }

    std::size_t count(const std::string& type) const {
        const auto all = messages();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const json& m) { return m.value("type", "") == type; }));
    }

    std::vector<json> messages() const {
        std::vector<json> found;
        for (const auto& raw : fake_.stdinLines(run_)) {
            const auto line = json::parse(raw, nullptr, false);
            if (line.is_object() && line.value("type", "") == "send" && line.contains("message")) {
                found.push_back(line["message"]);
            }
        }
        return found;
    }

    std::optional<json> answerTo(std::int64_t id) const {
        for (const auto& message : messages()) {
            const auto type = message.value("type", "");
            if ((type == "ack" || type == "error") && message.value("id", std::int64_t{-1}) == id) return message;
        }
        return std::nullopt;
    }

    // Waits for the command's answer; "" when it was acknowledged, else what came instead.
    std::string outcome(std::int64_t id, std::chrono::milliseconds bound = 30s) const {
        std::optional<json> answer;
        if (!eventually([&] { return (answer = answerTo(id)).has_value(); }, bound)) return "no answer";
        return answer->value("type", "") == "ack" ? "" : answer->dump();
    }

    std::optional<json> last(const std::string& type) const {
        const auto all = messages();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->value("type", "") == type) return *it;
        }
        return std::nullopt;
    }

    // The listed window's id for `title`, from the latest list.
    std::optional<std::string> windowID(const std::string& title) const {
        const auto list = last("windows");
        if (!list) return std::nullopt;
        for (const auto& window : (*list)["windows"]) {
            if (window.value("title", "") == title) return window.value("id", "");
        }
        return std::nullopt;
    }

    std::vector<json> errorsWithoutID() const {
        std::vector<json> found;
        for (const auto& message : messages()) {
            if (message.value("type", "") == "error" && !message.contains("id")) found.push_back(message);
        }
        return found;
    }

private:
    const FakeTransport& fake_;
    int run_;
    std::string prefix_;
    int sent_ = 0;
    std::int64_t nextID_ = 1;
};

// The last picture decoded from the video the helper of `run` rebuilt from the host's RTP.
inline std::optional<quillon::testing::H264Decoder::Picture> lastPicture(const FakeTransport& fake, int run) {
    const auto stream = fake.annexB(run);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> units;
    std::size_t at = 0;
    for (const auto& record : fake.nalUnits(run)) {
        if (!record.value("complete", false)) continue;
        const auto size = record.value("size", std::size_t{0});
        if (at + 4 + size > stream.size()) break;
        const auto* begin = reinterpret_cast<const std::uint8_t*>(stream.data() + at + 4);
        units.emplace_back(record.value("ts", std::uint32_t{0}), std::vector<std::uint8_t>(begin, begin + size));
        at += 4 + size;
    }
    quillon::testing::H264Decoder decoder;
    std::optional<quillon::testing::H264Decoder::Picture> picture;
    std::vector<std::vector<std::uint8_t>> accessUnit;
    auto flush = [&] {
        if (accessUnit.empty()) return;
        try {
            auto pictures = decoder.decode(accessUnit);
            if (!pictures.empty()) picture = std::move(pictures.back());
        } catch (const std::exception&) {
            // Units before the first key frame do not decode.
        }
        accessUnit.clear();
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0 && units[i].first != units[i - 1].first) flush();
        accessUnit.push_back(std::move(units[i].second));
    }
    flush();
    return picture;
}

inline bool nearColour(const std::array<std::uint8_t, 4>& bgra, int red, int green, int blue) {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 24; };
    return close(bgra[2], red) && close(bgra[1], green) && close(bgra[0], blue);
}

struct ServingRun {
    // `admitted`: the admitted state seeded and the test window open from the start; else the
    // host starts with nothing kept and the test opens the window when it needs it. `sound`:
    // the desktop runs a sound server; else the host is pointed at an address where none is.
    explicit ServingRun(bool admitted = true, bool sound = true) : sound(sound) {
        if (sound) pulse.start();
        if (admitted) {
            seedAdmitted(registry);
            openWindow();
        }
    }

    void openWindow() { window = client.open("w", kWindowTitle, 40, 40, 320, 240, kWindowColour); }

    // `extra`: NAME=value entries beside the run's own.
    std::unique_ptr<TestProcess> startHost(const std::string& logName, const std::vector<std::string>& extra = {}) {
        const auto soundServer = sound ? pulse.server() : "unix:" + (home.base / "no-sound-server").string();
        auto environment =
            hostEnvironment(desktop.display(), home, keyring().busAddress(), soundServer, registry, fake);
        environment.insert(environment.end(), extra.begin(), extra.end());
        return std::make_unique<TestProcess>(
            prefix.binary().string(), std::vector<std::string>{},
            TestProcess::Options{false, false, environment, home.log(logName).string()});
    }

    // The helper of `run` was started by the host and has read the host's start line.
    bool listening(int run) {
        return eventually([&] { return fake.runCount() >= run && !fake.stdinLines(run).empty(); }, 60s);
    }

    json clientEvents(json until) {
        return client.request({{"cmd", "events"}, {"name", "w"}, {"until", std::move(until)}});
    }

    const bool sound;
    quillon::testing::X11Desktop desktop;
    quillon::testing::X11TestClient client{desktop.display()};
    quillon::testing::PulseServerFixture pulse;
    fakes::FakeRegistry registry{"quillon", "/quillon/v1"};
    FakeTransport fake;
    HostPrefix prefix;
    HostHome home;
    std::uint32_t window = 0;
};

inline std::vector<json> ofType(const json& reply, const std::string& type) {
    std::vector<json> found;
    for (const auto& record : reply["events"]) {
        if (record.value("type", "") == type) found.push_back(record);
    }
    return found;
}

// Selects the test window in helper run `run` and waits for its picture; the surface id.
inline std::int64_t selectAndSeeTheWindow(ServingRun& run, Viewer& viewer, int helperRun) {
    const auto listed = viewer.command({{"type", "list_windows"}});
    EXPECT_EQ(viewer.outcome(listed), "");
    const auto id = viewer.windowID(kWindowTitle);
    EXPECT_TRUE(id.has_value()) << (viewer.last("windows") ? viewer.last("windows")->dump() : "no list");
    if (!id) return -1;

    const auto selected = viewer.command({{"type", "select_window"}, {"windowId", *id}});
    EXPECT_EQ(viewer.outcome(selected), "");
    std::optional<quillon::testing::H264Decoder::Picture> picture;
    EXPECT_TRUE(eventually(
        [&] {
            picture = lastPicture(run.fake, helperRun);
            return picture && nearColour(picture->pixel(picture->width / 2, picture->height / 2), 0x20, 0x80, 0xe0);
        },
        30s))
        << "packets: " << run.fake.rtpPackets(FakeTransport::Stream::video, helperRun).size()
        << (picture ? " last picture " + std::to_string(picture->width) + "x" + std::to_string(picture->height) : "");

    // The helper tells which RTP timestamp the viewer's picture starts at, as it does once it
    // forwards the video; input opens with it.
    const auto packets = run.fake.rtpPackets(FakeTransport::Stream::video, helperRun);
    if (packets.empty()) return -1;
    const auto states = viewer.count("state");
    viewer.event({{"type", "video_epoch"},
                  {"sourceSsrc", packets.back().value("ssrc", std::uint32_t{0})},
                  {"rtpTimestamp", packets.back().value("timestamp", std::uint32_t{0})}});
    EXPECT_TRUE(eventually([&] { return viewer.count("state") > states; }, 30s)) << "the video epoch changed nothing";
    const auto state = viewer.last("state");
    return state ? state->value("surfaceId", std::int64_t{-1}) : -1;
}

}  // namespace quillon::systemtest
