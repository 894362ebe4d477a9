// Application audio as the controller owns it: when a capture starts, what a failed start or a
// failing capture leaves, and the background permission probe.

#include <atomic>

#include "host/media/ProcessAudio.h"
#include "host/session/controller/ServingFixture.h"
#include "runtime/Log.h"

namespace quillon::testing {
namespace {

using NativeError = ProcessAudioNative::Error;

const WindowCatalog::Entry kEditorEntry{"w1", 101, "Editor", "Editor", 500, {0, 0, 800, 600}, false};

class ControllerAudioTest : public ControllerFixture {
protected:
    void makeWithAudio() {
        make();
        audioNative->processes = {{500, 500, std::string("editor")}};
        probe->audioPort() = 40000;
        probe->selected() = kEditorEntry;
        // It owns state beyond std::function's inline buffer, as the product's probe does (the
        // sound server connection and the encode executor), so every copy made for the pool
        // owns storage of its own that sanitizers watch.
        controller->probeAudioPermission = [this, owned = std::make_shared<int>(500),
                                            executor = audioThread.executor()](std::int32_t pid, std::uint32_t id) {
            probedPid = pid + *owned - 500;
            ++probes;
            if (probeFails) throw HostFailure("AUDIO_PERMISSION_REQUIRED", "音声の使用を許可できませんでした。");
        };
        controller->anyAudioProcess = [this]() -> std::optional<std::pair<std::int32_t, std::uint32_t>> {
            ++finds;
            return found;
        };
    }

    bool hasLine(const runtime::log::CapturedLog& log, const std::string& text) const {
        for (const auto& line : log.lines("audio")) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::shared_ptr<ProcessAudio> silentCapture(std::shared_ptr<ProcessAudioNative> native) {
        return ProcessAudio::create(
            500, std::move(native), [](std::span<const float>, std::uint32_t) {}, audioThread.executor());
    }

    std::atomic<int> probes{0};
    std::atomic<std::int32_t> probedPid{0};
    std::atomic<bool> probeFails{false};
    std::atomic<int> finds{0};
    std::optional<std::pair<std::int32_t, std::uint32_t>> found;
};

TEST_F(ControllerAudioTest, WithoutAnAudioPortNothingHappensAtAll) {
    makeWithAudio();
    probe->audioPort().reset();
    const auto status = controller->status().get();
    await(controller->ensureAudio(kEditorEntry));
    EXPECT_TRUE(audioNative->calls().empty());
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::unknown);
    EXPECT_EQ(controller->status().get(), status);
}

TEST_F(ControllerAudioTest, AnApplicationWithoutSoundWaitsWithoutAProbe) {
    makeWithAudio();
    audioNative->processes.clear();
    await(controller->ensureAudio(kEditorEntry));
    EXPECT_EQ(controller->status().get(), lookup("選んだアプリの音声出力を待っています"));
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::unknown);
    settle();
    EXPECT_EQ(probes, 0);
}

TEST_F(ControllerAudioTest, TheFirstSelectionProbesAndTheNextOneStartsTheCapture) {
    makeWithAudio();
    runtime::log::CapturedLog log;
    await(controller->ensureAudio(kEditorEntry));
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::probing);
    EXPECT_EQ(controller->status().get(), lookup("選んだアプリの音声出力を待っています"));
    ASSERT_TRUE(waitFor([&] { return controller->audioPermission().get() == AudioPermission::settled; }));
    EXPECT_EQ(probedPid, 500);
    EXPECT_TRUE(hasLine(log, "permission settled"));

    await(controller->ensureAudio(kEditorEntry));
    ASSERT_NE(probe->audio(), nullptr);
    EXPECT_EQ(probe->audio()->pid(), 500);
    EXPECT_EQ(controller->status().get(), lookup("選んだ窓の映像と音声を配信しています"));
    EXPECT_TRUE(hasLine(log, "started processes=1"));
    EXPECT_EQ(audioNative->lastTap().processIDs, std::vector<std::uint32_t>{500});

    await(controller->ensureAudio(kEditorEntry));  // a running capture is kept
    EXPECT_EQ(probes, 1);
}

struct ProbeFailureCase {
    const char* label;
    bool connected;
    AudioPermission after;
};

class ControllerAudioProbeTest : public ControllerAudioTest, public ::testing::WithParamInterface<ProbeFailureCase> {};

TEST_P(ControllerAudioProbeTest, AFailedProbeIsRepeatedOnlyWithoutAViewer) {
    makeWithAudio();
    probeFails = true;
    probe->setConnected(GetParam().connected);
    runtime::log::CapturedLog log;
    await(controller->ensureAudio(kEditorEntry));
    ASSERT_TRUE(waitFor([&] { return controller->audioPermission().get() != AudioPermission::probing; }));
    EXPECT_EQ(controller->audioPermission().get(), GetParam().after);
    EXPECT_TRUE(hasLine(log, "permission probe: AUDIO_PERMISSION_REQUIRED"));

    // The next selection begins a probe again only without a viewer; a probe begun is
    // visible at once, and it runs on the pool, so its end is waited for rather than assumed.
    await(controller->ensureAudio(kEditorEntry));
    if (GetParam().after == AudioPermission::unknown) {
        EXPECT_EQ(controller->audioPermission().get(), AudioPermission::probing);
        ASSERT_TRUE(waitFor([&] { return controller->audioPermission().get() != AudioPermission::probing; }));
        EXPECT_EQ(probes, 2);
    } else {
        EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed);
        settle();
        EXPECT_EQ(probes, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Viewers, ControllerAudioProbeTest,
                         ::testing::Values(ProbeFailureCase{"no_viewer", false, AudioPermission::unknown},
                                           ProbeFailureCase{"viewer_connected", true, AudioPermission::failed}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControllerAudioTest, ARecheckProbesAgainOnlyAfterAFailureAndWithSomeSound) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::failed);
    controller->recheckAudioPermission();
    ASSERT_TRUE(waitFor([&] { return finds == 1; }));
    settle();
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed) << "no process with sound";

    found = std::make_pair(600, 61u);
    controller->recheckAudioPermission();
    ASSERT_TRUE(waitFor([&] { return controller->audioPermission().get() == AudioPermission::settled; }));
    EXPECT_EQ(probedPid, 600);

    controller->recheckAudioPermission();  // settled
    controller->setAudioPermission(AudioPermission::probing);
    controller->recheckAudioPermission();  // probing
    settle();
    EXPECT_EQ(finds, 2);
}

TEST_F(ControllerAudioTest, AFinderThatFailsLeavesThePermissionAsItWas) {
    makeWithAudio();
    controller->anyAudioProcess = [this]() -> std::optional<std::pair<std::int32_t, std::uint32_t>> {
        ++finds;
        throw HostFailure("AUDIO_PROCESS_LIST_FAILED", "x");
    };
    controller->setAudioPermission(AudioPermission::failed);
    controller->recheckAudioPermission();
    ASSERT_TRUE(waitFor([&] { return finds == 1; }));
    settle();
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed);
}

TEST_F(ControllerAudioTest, StrandedMediaOfAnyKindBlockAudioBeforeAnyListing) {
    makeWithAudio();
    probe->stranded().push_back(MediaResources{std::make_shared<RefusingCapture>(), nullptr});
    const auto failure = failureOf([&] { await(controller->ensureAudio(kEditorEntry)); });
    EXPECT_EQ(failure.code(), "AUDIO_STOP_FAILED");
    EXPECT_EQ(failure.diagnosticDetail(), "前の音声取得の後始末が完了していません。");
    EXPECT_TRUE(audioNative->calls().empty());
}

TEST_F(ControllerAudioTest, AFailedListingGoesToTheCaller) {
    makeWithAudio();
    audioNative->failOn("audioProcesses", NativeError(NativeError::Kind::unreachable, 0));
    EXPECT_EQ(failureOf([&] { await(controller->ensureAudio(kEditorEntry)); }).code(), "AUDIO_PROCESS_LIST_FAILED");
}

TEST_F(ControllerAudioTest, AStartThatFailsAndCleansUpIsLoggedAndSkipped) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::settled);
    audioNative->failOn("createProcessTap", NativeError(NativeError::Kind::failed, 11));
    runtime::log::CapturedLog log;
    EXPECT_NO_THROW(await(controller->ensureAudio(kEditorEntry)));
    EXPECT_EQ(probe->audio(), nullptr);
    EXPECT_TRUE(probe->stranded().empty());
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed);
    EXPECT_TRUE(hasLine(log, "start skipped: AUDIO_TAP_FAILED: "));
}

TEST_F(ControllerAudioTest, AStartWhoseCleanupFailsTooStrandsTheCapture) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::settled);
    audioNative->failOn("startDevice", NativeError(NativeError::Kind::failed, 12));
    audioNative->failOn("destroyIOProc", NativeError(NativeError::Kind::failed, 13));
    runtime::log::CapturedLog log;
    EXPECT_NO_THROW(await(controller->ensureAudio(kEditorEntry)));
    EXPECT_EQ(probe->audio(), nullptr);
    ASSERT_EQ(probe->stranded().size(), 1u);
    EXPECT_EQ(probe->stranded()[0].capture, nullptr);
    EXPECT_NE(probe->stranded()[0].audio, nullptr);
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed);
    EXPECT_TRUE(hasLine(log, "start=AUDIO_DEVICE_FAILED: "));
    EXPECT_TRUE(hasLine(log, "start skipped: AUDIO_STOP_FAILED: 音声開始: AUDIO_DEVICE_FAILED: "));
    audioNative->succeedOn("destroyIOProc");
}

TEST_F(ControllerAudioTest, AFailureOfTheRunningCaptureStopsItWithoutTellingTheViewer) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::settled);
    await(controller->ensureAudio(kEditorEntry));
    ASSERT_NE(probe->audio(), nullptr);
    const auto status = controller->status().get();
    audioNative->failOn("stopDevice", NativeError(NativeError::Kind::failed, 14));
    runtime::log::CapturedLog log;
    ASSERT_TRUE(audioNative->interrupt(4));
    ASSERT_TRUE(waitFor([&] { return probe->audio() == nullptr; }));
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::failed);
    EXPECT_TRUE(hasLine(log, "stopped: "));
    ASSERT_TRUE(waitFor([&] { return probe->stranded().size() == 1; })) << "its failed stop is kept for later";
    EXPECT_EQ(controller->status().get(), status);
    audioNative->succeedOn("stopDevice");
}

// The stop of a capture that failed is a release like any other: a stop of the controller
// waits for it and sees it fail.
TEST_F(ControllerAudioTest, AStopWaitsForTheStopOfAFailedCaptureAndSeesItFail) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::settled);
    await(controller->ensureAudio(kEditorEntry));
    ASSERT_NE(probe->audio(), nullptr);
    audioNative->holdStops(20s);
    ASSERT_TRUE(audioNative->interrupt(4));
    ASSERT_TRUE(waitFor([&] { return audioNative->stopsWaiting() == 1; }));

    const auto stopping = runtime::Task<bool>::spawn(ctx.get_executor(), stopInTask(controller));
    EXPECT_FALSE(waitFor([&] { return stopping.isDone(); }, 50ms)) << "the stop did not wait for the audio's";
    audioNative->failOn("stopDevice", NativeError(NativeError::Kind::failed, 15));
    audioNative->releaseStops();
    EXPECT_FALSE(await(stopping.value())) << "a stop whose audio is still running was reported clean";
    ASSERT_EQ(probe->stranded().size(), 1u);
    EXPECT_NE(probe->stranded()[0].audio, nullptr);
    audioNative->succeedOn("stopDevice");
}

TEST_F(ControllerAudioTest, AReportOfACaptureThatWasReplacedChangesNothing) {
    makeWithAudio();
    controller->setAudioPermission(AudioPermission::settled);
    auto oldNative = std::make_shared<FakeProcessAudioNative>();
    auto old = silentCapture(oldNative);
    await(probe->ownAndStartAudio(old, {500}));
    auto replacement = silentCapture(std::make_shared<FakeProcessAudioNative>());
    probe->audio() = replacement;
    ASSERT_TRUE(oldNative->interrupt(4));
    settle(20ms);
    EXPECT_EQ(probe->audio(), replacement);
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::settled);
    old->stop();
    probe->audio().reset();
}

TEST_F(ControllerAudioTest, OwningASecondCaptureIsRefused) {
    makeWithAudio();
    probe->audio() = silentCapture(std::make_shared<FakeProcessAudioNative>());
    auto second = silentCapture(audioNative);
    EXPECT_EQ(failureOf([&] { await(probe->ownAndStartAudio(second, {500})); }).code(), "AUDIO_STOP_FAILED");
    EXPECT_TRUE(audioNative->calls().empty()) << "the refused capture is not touched";
    probe->audio().reset();
}

class ControllerAudioServingTest : public ServingFixture {};

// A sound server that stops answering holds up only the sound: a pointer command that comes
// while a heartbeat waits for the server's list of processes is handled before that wait ends.
TEST_F(ControllerAudioServingTest, AHungSoundServerDoesNotHoldUpTheViewersInput) {
    heartbeatInterval = 20ms;
    connect();
    selectEditor(1);
    event({{"type", "video_epoch"}, {"sourceSsrc", captures.made.at(0)->ssrc()}, {"rtpTimestamp", 90000}});
    audioNative->holdListings(10s);
    ASSERT_TRUE(waitFor([&] { return audioNative->listingsWaiting() == 1; })) << "no heartbeat asked the sound server";

    click(probe->surfaceID(), 5, 6);
    EXPECT_TRUE(waitFor([&] { return acked(5) && acked(6); })) << "the pointer commands were not handled";
    EXPECT_EQ(audioNative->listingsWaiting(), 1) << "the heartbeat's audio check ended first";
    audioNative->releaseListings();
    EXPECT_TRUE(waitFor([&] { return !probe->scanning(); }));
}

}  // namespace
}  // namespace quillon::testing
