#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "host/media/ProcessAudioNative.h"
#include "host/media/StereoResampler.h"
#include "runtime/Asio.h"

namespace quillon {

class HostFailure;
class DatagramNetwork;

// Captures the sound of one application and sends it as Opus over RTP (payload type 111) to the
// transport helper's audio port: the native layer delivers 32-bit float stereo at the tap's rate,
// which is resampled to 48 kHz, cut into 20 ms frames, encoded and sent, one frame per packet.
//
// Threads: the owner (the session controller, or the permission probe on a thread of its own)
// creates the capture, sets the failure hook, and runs start() and stop(). The native layer calls
// the delivery on its own thread, which only checks and copies the buffers and hands them to the
// encode queue, a strand on the executor given at creation; that strand alone resamples, encodes
// and sends, and owns the stop flag, the resampler and the RTP timestamp. No lock is taken.
//
// The encode executor must run on threads of its own: stop() waits for a batch under way by
// hopping onto the strand synchronously (it never does so from the strand itself).
//
// A capture is made for one application and one audio port, started once, stopped at least once
// (a failed stop is retried by calling stop() again) and never restarted. The native layer and the
// encode queue refer to it only weakly. Releasing the last reference stops it, ignoring failures.
class ProcessAudio : public std::enable_shared_from_this<ProcessAudio> {
public:
    using ObjectID = ProcessAudioNative::ObjectID;
    // Encodes and sends one frame of 1920 floats with the given RTP timestamp; may throw.
    using SendFrame = std::function<void(std::span<const float> frame, std::uint32_t timestamp)>;
    using FailureHook = std::function<void(const HostFailure&)>;

    static constexpr std::uint8_t kPayloadType = 111;
    static constexpr std::uint32_t kTimestampStep = 960;
    static constexpr const char* kTapName = "Quillon Mac Host 対象アプリ音声";
    static constexpr const char* kDeviceName = "Quillon Mac Host 音声";

    // A capture for `pid` that sends to the helper's audio `port` with a random SSRC, over a socket
    // of `network` (which must outlive the capture). Throws HostFailure "INVALID_PORT",
    // "RTP_SOCKET_FAILED", "OPUS_MISSING" or "OPUS_CREATE_FAILED".
    static std::shared_ptr<ProcessAudio> create(std::int32_t pid, std::int64_t port, DatagramNetwork& network,
                                                std::shared_ptr<ProcessAudioNative> native,
                                                runtime::Executor encodeExecutor);

    // A capture that hands its frames to `sendFrame`; never fails.
    static std::shared_ptr<ProcessAudio> create(std::int32_t pid, std::shared_ptr<ProcessAudioNative> native,
                                                SendFrame sendFrame, runtime::Executor encodeExecutor);

    ~ProcessAudio();
    ProcessAudio(const ProcessAudio&) = delete;
    ProcessAudio& operator=(const ProcessAudio&) = delete;

    // Opens the tap on `processIDs`, the device, the delivery, and starts the device. Throws the
    // opening's HostFailure; whatever was opened stays recorded for stop() to release. Throws
    // std::logic_error unless the capture is fresh (never started, never stopped).
    void start(std::vector<ObjectID> processIDs);

    // Stops delivery and releases device, delivery, aggregate device and tap in that order.
    // Throws HostFailure "AUDIO_STOP_FAILED" naming what could not be released; calling it again
    // retries exactly that and what depends on it.
    void stop();

    // start() and stop() wait for the sound server, so the controller runs them on the blocking
    // pool; they may then meet on two of its threads, and take turns: a stop after the start
    // releases what it opened, a start after a stop refuses.

    // Receives failures found after start, on the delivery thread or the encode queue; it must
    // return quickly and leave the capture alone (the controller's hook moves each report to the
    // main thread). Set it before start().
    void setOnFailure(FailureHook hook) { onFailure_ = std::move(hook); }

    std::int32_t pid() const noexcept { return pid_; }

    // Every process with sound. Throws HostFailure "AUDIO_PROCESS_LIST_FAILED".
    static std::vector<ProcessAudioNative::Process> audioProcesses(ProcessAudioNative& native);

    // The ids of the processes of the application `pid`: the process itself and every process
    // descended from it (its helpers). Throws as audioProcesses().
    static std::vector<ObjectID> audioProcessIDs(ProcessAudioNative& native, std::int32_t pid);

    // The pid and id of the first process with sound that is not the host; throws as
    // audioProcesses().
    static std::optional<std::pair<std::int32_t, ObjectID>> anyAudioProcess(ProcessAudioNative& native);

    // True when `pid` is `applicationPid` or descends from it.
    static bool belongsToApplication(ProcessAudioNative& native, std::int32_t pid, std::int32_t applicationPid);

    // Opens and closes a throw-away capture of one process; throws the opening's failure
    // ("AUDIO_PERMISSION_REQUIRED" when the sound server refuses access).
    static void probePermission(std::shared_ptr<ProcessAudioNative> native, runtime::Executor encodeExecutor,
                                std::int32_t pid, ObjectID processID);

private:
    struct Intake;

    ProcessAudio(std::int32_t pid, std::shared_ptr<ProcessAudioNative> native, SendFrame sendFrame,
                 runtime::Executor encodeExecutor);

    void open(std::vector<ObjectID> processIDs);
    void process(std::vector<float> samples);
    void report(const HostFailure& failure) const;
    void stopDelivery();

    const std::int32_t pid_;
    const std::shared_ptr<ProcessAudioNative> native_;
    const SendFrame sendFrame_;
    asio::strand<runtime::Executor> queue_;

    // Touched only by start() and stop(), under calls_.
    std::mutex calls_;
    bool closed_ = false;
    ObjectID tapID_ = 0;
    ObjectID aggregateID_ = 0;
    ObjectID ioProc_ = 0;
    bool started_ = false;

    // Touched only on queue_ (and by start() before the delivery exists).
    std::optional<StereoResampler> resampler_;
    std::uint32_t timestamp_;
    bool stopped_ = false;

    FailureHook onFailure_;
};

}  // namespace quillon
