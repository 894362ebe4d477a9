/*
 * Captures one application's audio through a native process tap, an aggregate device built on it
 * and an IO callback, and sends it as timed frames. start() opens these in that order; the Intake
 * copies each delivery into interleaved stereo floats and posts it to a strand, where process()
 * resamples it and hands each frame to sendFrame_ with a timestamp advancing per frame. stop()
 * halts the strand's work, then releases the native objects in reverse order. Static helpers list
 * audio processes, match them to an application by parentage and probe permission.
 */
#include "host/media/ProcessAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <stdexcept>
#include <string>

#include "host/core/HostFailure.h"
#include "host/media/OpusCodec.h"
#include "host/media/RTPSender.h"

namespace quillon {

namespace {

using Error = ProcessAudioNative::Error;

// Uniform in 1...4294967295: 0 is kept out of SSRCs and start timestamps alike.
std::uint32_t randomNonZero() {
    // A fresh random_device per call; the distribution's lower bound of 1 is what keeps 0 out.
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> pick(1, 0xFFFFFFFFu);
    return pick(device);
}

// "（N）。" with N in decimal as a signed 32-bit value.
std::string withStatus(const char* sentence, std::int32_t status) {
    return std::string(sentence) + "（" + std::to_string(status) + "）。";
}

bool formatAccepted(const std::optional<ProcessAudioNative::Format>& format) {
    // Only present 32-bit float linear PCM with two channels and a finite rate from 8000 to 192000
    // passes; e.g. 44100 passes, 4000 does not.
    return format && format->linearPCM && format->bitsPerChannel == 32 && format->channelsPerFrame == 2 &&
           format->isFloat && std::isfinite(format->sampleRate) && format->sampleRate >= 8000 &&
           format->sampleRate <= 192000;
}

HostFailure unsupportedFormat(const char* detail) { return HostFailure("AUDIO_FORMAT_UNSUPPORTED", detail); }

// A failure of resampling, encoding or sending as the owner receives it.
HostFailure sendFailure(const std::exception_ptr& error) {
    // Rethrown to recover the type: a HostFailure, such as the codec's OPUS_ENCODE_FAILED, reaches
    // the owner unchanged; anything else becomes AUDIO_SEND_FAILED.
    try {
        std::rethrow_exception(error);
    } catch (const HostFailure& failure) {
        return failure;
    } catch (...) {
        return HostFailure("AUDIO_SEND_FAILED", "音声RTPを送れませんでした。");
    }
}

// Bounds the parent walk in belongsToApplication, so a parent chain that cycles or runs deeper
// ends in false.
constexpr std::size_t kMaxAncestors = 64;

}  // namespace

// What the native layer's delivery holds: never the capture itself, so the last reference to a
// capture is never dropped on the sound server's thread, where releasing it could not call back
// into the native layer.
struct ProcessAudio::Intake {
    std::weak_ptr<ProcessAudio> owner;
    asio::strand<runtime::Executor> queue;
    // A copy taken in open(), so a hook set on the capture later never reaches the sound server's
    // thread.
    FailureHook onFailure;

    void report(const HostFailure& failure) const {
        if (onFailure) onFailure(failure);
    }

    void receive(std::span<const ProcessAudioNative::Buffer> buffers) const {
        if (buffers.empty()) return;
        std::vector<float> samples;
        if (buffers.size() == 1 && buffers[0].channels == 2 && buffers[0].data != nullptr) {
            // E.g. 4096 bytes give 1024 floats, 512 stereo frames; an odd float count would split
            // a frame and is reported instead.
            const std::size_t count = buffers[0].byteSize / sizeof(float);
            if (count % 2 != 0) {
                report(unsupportedFormat("音声フレームの長さが不正です。"));
                return;
            }
            samples.resize(count);
            std::memcpy(samples.data(), buffers[0].data, count * sizeof(float));
        } else if (buffers.size() == 2 && buffers[0].channels == 1 && buffers[1].channels == 1 &&
                   buffers[0].data != nullptr && buffers[1].data != nullptr) {
            // Two mono planes: the shorter one sets the frame count, and the samples are
            // interleaved left, right.
            const std::size_t frames = std::min(buffers[0].byteSize, buffers[1].byteSize) / sizeof(float);
            const auto* left = static_cast<const float*>(buffers[0].data);
            const auto* right = static_cast<const float*>(buffers[1].data);
            samples.resize(frames * 2);
            for (std::size_t i = 0; i < frames; ++i) {
                samples[2 * i] = left[i];
                samples[2 * i + 1] = right[i];
            }
        } else {
            report(unsupportedFormat("対象アプリの音声チャネルが不正です。"));
            return;
        }
        // Only the copied samples cross to the strand; once the capture is gone the weak lock
        // fails and the batch is dropped there.
        asio::post(queue, [owner = owner, samples = std::move(samples)]() mutable {
            if (auto self = owner.lock()) self->process(std::move(samples));
        });
    }

    void interrupted(std::int32_t status) const {
        report(HostFailure("AUDIO_DEVICE_FAILED", withStatus("対象アプリの音声を録音できませんでした", status)));
    }
};

std::shared_ptr<ProcessAudio> ProcessAudio::create(std::int32_t pid, std::int64_t port, DatagramNetwork& network,
                                                   std::shared_ptr<ProcessAudioNative> native,
                                                   runtime::Executor encodeExecutor) {
    // The SSRC is random and nonzero; the sender is built first, so a socket failure throws before
    // the codec loads.
    auto sender = std::make_shared<RTPSender>(network, port, kPayloadType, randomNonZero());
    // When the codec cannot be made the sender goes with this frame, closing its socket.
    auto codec = std::make_shared<OpusCodec>();
    // Holds the sender and codec by shared pointer, so both live as long as this frame sender
    // does.
    SendFrame sendFrame = [sender, codec](std::span<const float> frame, std::uint32_t timestamp) {
        const auto packet = codec->encode(frame);
        sender->sendPacket(packet, timestamp, false);
    };
    return create(pid, std::move(native), std::move(sendFrame), std::move(encodeExecutor));
}

std::shared_ptr<ProcessAudio> ProcessAudio::create(std::int32_t pid, std::shared_ptr<ProcessAudioNative> native,
                                                   SendFrame sendFrame, runtime::Executor encodeExecutor) {
    // Owned by a shared_ptr from the start, which open() needs for weak_from_this to yield a
    // usable pointer.
    return std::shared_ptr<ProcessAudio>(
        new ProcessAudio(pid, std::move(native), std::move(sendFrame), std::move(encodeExecutor)));
}

ProcessAudio::ProcessAudio(std::int32_t pid, std::shared_ptr<ProcessAudioNative> native, SendFrame sendFrame,
                           runtime::Executor encodeExecutor)
    : pid_(pid),
      native_(std::move(native)),
      sendFrame_(std::move(sendFrame)),
      queue_(asio::make_strand(std::move(encodeExecutor))),
      timestamp_(randomNonZero()) {}

ProcessAudio::~ProcessAudio() {
    try {
        stop();
    } catch (...) {
        // Released regardless: what would not go stays with the sound server.
    }
}

void ProcessAudio::start(std::vector<ObjectID> processIDs) {
    std::lock_guard guard(calls_);
    // Any native object already held, or closed_ from an earlier stop(), refuses the call: a
    // capture opens at most once.
    if (tapID_ != 0 || aggregateID_ != 0 || ioProc_ != 0 || closed_) {
        throw std::logic_error("ProcessAudio::start needs a fresh capture");
    }
    open(std::move(processIDs));
}

// Nothing opened is released here on failure: stop() does that, in order.
void ProcessAudio::open(std::vector<ObjectID> processIDs) {
    try {
        // Only a refusal becomes the permission failure; any other native error is reported with
        // its status.
        tapID_ = native_->createProcessTap({kTapName, pid_, std::move(processIDs)});
    } catch (const Error& error) {
        if (error.kind() == Error::Kind::refused) {
            throw HostFailure("AUDIO_PERMISSION_REQUIRED",
                              "音声の使用を許可できませんでした。システム設定の「画面収録とシステムオーディオ録音」で"
                              "このアプリを確認してください。");
        }
        throw HostFailure("AUDIO_TAP_FAILED", withStatus("対象アプリの音声だけを取得できませんでした", error.status()));
    }

    const auto uid = native_->tapUID(tapID_);
    if (!uid) throw HostFailure("AUDIO_TAP_FAILED", "対象アプリの音声tap識別子を取得できませんでした。");

    try {
        aggregateID_ = native_->createAggregate({kDeviceName, *uid});
    } catch (const Error& error) {
        throw HostFailure("AUDIO_DEVICE_FAILED",
                          withStatus("対象アプリ音声の入力装置を作成できませんでした", error.status()));
    }

    const auto format = native_->tapFormat(tapID_);
    if (!formatAccepted(format)) throw unsupportedFormat("対象アプリ音声の形式に対応できません。");
    resampler_.emplace(format->sampleRate);

    // The intake holds a weak self, a copy of the strand and of the current hook; the native layer
    // holds only it.
    auto intake = std::make_shared<Intake>(Intake{weak_from_this(), queue_, onFailure_});
    ProcessAudioNative::Delivery delivery{
        [intake](std::span<const ProcessAudioNative::Buffer> buffers) { intake->receive(buffers); },
        [intake](std::int32_t status) { intake->interrupted(status); }};
    // createIOProc can fail by throwing or by returning 0; in the second case the status stays 0
    // in the message.
    std::int32_t status = 0;
    try {
        ioProc_ = native_->createIOProc(aggregateID_, std::move(delivery));
    } catch (const Error& error) {
        status = error.status();
    }
    if (ioProc_ == 0) {
        throw HostFailure("AUDIO_DEVICE_FAILED", withStatus("対象アプリの音声入力を開始できませんでした", status));
    }

    try {
        native_->startDevice(aggregateID_, ioProc_);
    } catch (const Error& error) {
        throw HostFailure("AUDIO_DEVICE_FAILED", withStatus("対象アプリの音声を録音できませんでした", error.status()));
    }
    // Set only after the device runs, so stop() asks to stop only a started device.
    started_ = true;
}

void ProcessAudio::process(std::vector<float> samples) {
    // stopped_ is set on this strand by stopDelivery, so batches posted before stop() are
    // discarded here.
    if (stopped_) return;
    if (!resampler_) {
        report(unsupportedFormat("音声の形式を確認できませんでした。"));
        return;
    }
    std::vector<std::vector<float>> frames;
    try {
        // A throw from the resampler is reported through sendFailure, so a non-HostFailure becomes
        // AUDIO_SEND_FAILED.
        frames = resampler_->append(samples);
    } catch (...) {
        report(sendFailure(std::current_exception()));
        return;
    }
    // After a failed send the rest of the batch is dropped, but every frame produced still takes
    // its 20 ms of the timeline, so later audio stays aligned with the video.
    std::exception_ptr failure;
    // E.g. three frames with the second failing: the first is sent, the third is skipped, and the
    // timestamp still advances three steps.
    for (const auto& frame : frames) {
        if (!failure) {
            try {
                sendFrame_(frame, timestamp_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        timestamp_ += kTimestampStep;
    }
    if (failure) report(sendFailure(failure));
}

void ProcessAudio::report(const HostFailure& failure) const {
    if (onFailure_) onFailure_(failure);
}

void ProcessAudio::stopDelivery() {
    auto halt = [this] {
        stopped_ = true;
        if (resampler_) resampler_->reset();
    };
    // Already on the strand: waiting for a posted task would block the strand it needs, so halt
    // runs inline.
    if (queue_.running_in_this_thread()) {
        halt();
        return;
    }
    std::promise<void> done;
    asio::post(queue_, [&halt, &done] {
        halt();
        done.set_value();
    });
    // Blocks until halt ran; that wait is why halt and done can be captured by reference.
    done.get_future().wait();
}

void ProcessAudio::stop() {
    std::lock_guard guard(calls_);
    // Set before anything else, so even a failed stop leaves start() refused.
    closed_ = true;
    stopDelivery();

    std::vector<std::string> failures;
    // Order is device stop, IO proc, aggregate, tap; each step runs only when the one before left
    // nothing behind. E.g. if stopDevice throws, started_ stays true, the rest are skipped, and a
    // later stop() retries.
    if (started_ && ioProc_ != 0) {
        try {
            native_->stopDevice(aggregateID_, ioProc_);
            started_ = false;
        } catch (...) {
            failures.emplace_back("音声入力を停止できませんでした");
        }
    }
    if (!started_ && ioProc_ != 0) {
        try {
            native_->destroyIOProc(aggregateID_, ioProc_);
            ioProc_ = 0;
        } catch (...) {
            failures.emplace_back("音声入力の登録を解除できませんでした");
        }
    }
    if (!started_ && ioProc_ == 0 && aggregateID_ != 0) {
        try {
            native_->destroyAggregate(aggregateID_);
            aggregateID_ = 0;
        } catch (...) {
            failures.emplace_back("音声入力装置を破棄できませんでした");
        }
    }
    if (aggregateID_ == 0 && tapID_ != 0) {
        try {
            native_->destroyProcessTap(tapID_);
            tapID_ = 0;
        } catch (...) {
            failures.emplace_back("音声tapを破棄できませんでした");
        }
    }
    if (failures.empty()) return;
    std::string detail;
    for (const auto& text : failures) {
        if (!detail.empty()) detail += "、";
        detail += text;
    }
    throw HostFailure("AUDIO_STOP_FAILED", detail);
}

std::vector<ProcessAudioNative::Process> ProcessAudio::audioProcesses(ProcessAudioNative& native) {
    try {
        // A native failed error keeps its status; a HostFailure passes through; any other Error
        // kind or exception falls through to the plain message below.
        return native.audioProcesses();
    } catch (const Error& error) {
        if (error.kind() == Error::Kind::failed) {
            throw HostFailure("AUDIO_PROCESS_LIST_FAILED",
                              withStatus("音声プロセス一覧を読み取れませんでした", error.status()));
        }
    } catch (const HostFailure&) {
        throw;
    } catch (...) {
    }
    throw HostFailure("AUDIO_PROCESS_LIST_FAILED", "音声プロセス一覧を取得できませんでした。");
}

bool ProcessAudio::belongsToApplication(ProcessAudioNative& native, std::int32_t pid, std::int32_t applicationPid) {
    // A process always belongs to itself, even when that pid is 1 or lower.
    if (pid == applicationPid) return true;
    // Everything descends from init: an application claimed by pid 1 (or none) owns only itself.
    if (applicationPid <= 1 || pid <= 1) return false;
    std::int32_t current = pid;
    // Walks up at most 64 parents, ending in false on a missing parent, init or below, or a
    // self-parent. E.g. 300 → 200 → 100 with applicationPid 100 is true.
    for (std::size_t depth = 0; depth < kMaxAncestors; ++depth) {
        const auto parent = native.parentProcess(current);
        if (!parent || *parent <= 1 || *parent == current) return false;
        if (*parent == applicationPid) return true;
        current = *parent;
    }
    return false;
}

std::vector<ProcessAudio::ObjectID> ProcessAudio::audioProcessIDs(ProcessAudioNative& native, std::int32_t pid) {
    std::vector<ObjectID> ids;
    for (const auto& process : audioProcesses(native)) {
        if (belongsToApplication(native, process.pid, pid)) ids.push_back(process.id);
    }
    return ids;
}

std::optional<std::pair<std::int32_t, ProcessAudio::ObjectID>> ProcessAudio::anyAudioProcess(
    ProcessAudioNative& native) {
    const auto self = native.hostProcessID();
    for (const auto& process : audioProcesses(native)) {
        if (process.pid != self) return std::pair{process.pid, process.id};
    }
    return std::nullopt;
}

void ProcessAudio::probePermission(std::shared_ptr<ProcessAudioNative> native, runtime::Executor encodeExecutor,
                                   std::int32_t pid, ObjectID processID) {
    auto capture = create(
        pid, std::move(native), [](std::span<const float>, std::uint32_t) {}, std::move(encodeExecutor));
    std::exception_ptr opening;
    try {
        capture->start({processID});
    } catch (...) {
        opening = std::current_exception();
    }
    try {
        capture->stop();
    } catch (...) {
        // The probe only asks whether the tap opens; a failed release is not its answer.
    }
    // stop() runs even after a failed start, so partly opened objects are released before the
    // start failure reaches the caller.
    if (opening) std::rethrow_exception(opening);
}

}  // namespace quillon
