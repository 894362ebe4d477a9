/*
 * Wraps one platform H.264 compression session and turns its output into RTP through an owned
 * RTPSender. The constructor creates the session with a callback into output(), applies six
 * properties and prepares it; any failure tears the session down and throws. encode() submits
 * frames and uses up a pending keyframe request. The session hands each result to output(), which
 * sends it through emit() and passes any failure to the hook through report(), so no exception
 * leaves the callback. completeAndInvalidate() flushes and releases the session, and the
 * destructor also runs it.
 */
#include "host/media/VideoEncoder.h"

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/core/HostFailure.h"

namespace quillon {

namespace {

using Property = H264CompressionSession::Property;

HostFailure encodeFailed(std::string detail) { return HostFailure("VIDEO_ENCODE_FAILED", std::move(detail)); }

// Appends the numeric status of result, and a closing mark, to head.
std::string statusDetail(const char* head, H264CompressionResult result) {
    return std::string(head) + std::to_string(statusCode(result)) + "）。";
}

// Clamps instead of wrapping: 5,000,000,000 becomes 2,147,483,647.
std::int32_t narrow(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t readBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Splits length-prefixed units (4-byte big-endian lengths) completely before anything is sent,
// so a malformed frame sends nothing of itself.
std::vector<std::span<const std::uint8_t>> splitUnits(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t offset = 0;
    // Example: 00 00 00 02 AA BB 00 00 00 01 CC yields [AA BB] and [CC]. Empty data yields no
    // units. A zero length, or a length past the end, throws.
    while (true) {
        const std::size_t remaining = data.size() - offset;
        if (remaining == 0) break;
        if (remaining < 4) throw encodeFailed("H.264データが途中で切れています。");
        const std::size_t length = readBE32(data.data() + offset);
        if (length == 0 || length > remaining - 4) throw encodeFailed("H.264のNAL長が不正です。");
        units.push_back(data.subspan(offset + 4, length));
        offset += 4 + length;
    }
    return units;
}

}  // namespace

VideoEncoder::VideoEncoder(std::unique_ptr<RTPSender> sender, std::int64_t width, std::int64_t height,
                           std::int64_t bitrate, std::int64_t fps, H264Compression& codec)
    : sender_(std::move(sender)), width_(width), height_(height), bitrate_(bitrate) {
    // The callback captures this, so the session is completed and invalidated in the destructor
    // before the encoder goes away.
    auto created = codec.createSession(
        narrow(width), narrow(height),
        [this](H264CompressionResult result, const EncodedVideoSample* sample) { output(result, sample); });
    session_ = std::move(created.session);
    // An ok status with no session is treated as a failure too.
    if (created.result != H264CompressionResult::ok || !session_) {
        session_.reset();
        throw HostFailure("VIDEO_ENCODER_UNAVAILABLE",
                          statusDetail("H.264圧縮器を作成できませんでした（", created.result));
    }

    // Every property is applied, in this order, before any status is looked at.
    const std::array<std::pair<Property, std::int64_t>, 6> properties = {{
        {Property::realTime, 1},
        {Property::allowFrameReordering, 0},
        {Property::profileLevel, H264CompressionSession::kConstrainedBaselineAutoLevel},
        {Property::averageBitRate, bitrate},
        {Property::expectedFrameRate, fps},
        {Property::maxKeyFrameInterval, fps},
    }};
    // Setting continues after a failure, so each property is attempted. A maxKeyFrameInterval
    // equal to fps, such as 30 at 30 fps, allows at most one second of frames between keyframes.
    bool allApplied = true;
    for (const auto& [property, value] : properties) {
        if (session_->setProperty(property, value) != H264CompressionResult::ok) allApplied = false;
    }
    if (!allApplied) {
        session_->invalidate();
        session_.reset();
        throw HostFailure("VIDEO_ENCODER_UNAVAILABLE", "H.264の必須設定を適用できませんでした。");
    }

    // The same teardown as above: the session is invalidated before it is released, so nothing is
    // left half-built when the constructor throws.
    if (session_->prepareToEncodeFrames() != H264CompressionResult::ok) {
        session_->invalidate();
        session_.reset();
        throw HostFailure("VIDEO_ENCODER_UNAVAILABLE", "H.264圧縮器を準備できませんでした。");
    }
}

VideoEncoder::~VideoEncoder() { completeAndInvalidate(); }

void VideoEncoder::completeAndInvalidate() {
    // Does nothing after a failed construction or a previous call, so the destructor can always
    // call it.
    if (!session_) return;
    session_->completeFrames();
    session_->invalidate();
    session_.reset();
}

void VideoEncoder::encode(const VideoFrame& frame) {
    // Frames without an image, and frames after teardown, are dropped without error.
    if (!frame.hasImage() || !session_) return;
    // The request is cleared before encoding, so a failed encode does not carry it over to the
    // next frame.
    const bool force = std::exchange(forceKeyframe_, false);
    const H264CompressionResult result = session_->encodeFrame(frame, force);
    if (result != H264CompressionResult::ok) throw encodeFailed(statusDetail("映像を圧縮できませんでした（", result));
}

std::uint32_t VideoEncoder::rtpTimestamp(std::chrono::nanoseconds presentationTime) noexcept {
    // Whole seconds and the remainder separately, so the product cannot overflow; both parts
    // truncate toward zero, as their sum must.
    constexpr std::int64_t kNanos = 1'000'000'000;
    const std::int64_t ns = presentationTime.count();
    // Example: 1.5 s is 1,500,000,000 ns, giving 1 × 90000 + (500,000,000 × 90000) / 10^9 =
    // 135000. The remainder product stays below 9 × 10^13.
    const std::int64_t ticks = (ns / kNanos) * 90'000 + ((ns % kNanos) * 90'000) / kNanos;
    // Wraps modulo 2^32, so −1 tick becomes 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

void VideoEncoder::output(H264CompressionResult result, const EncodedVideoSample* sample) noexcept {
    try {
        if (result != H264CompressionResult::ok) {
            report(encodeFailed(statusDetail("映像を圧縮できませんでした（", result)));
            return;
        }
        // A null sample means the frame was dropped, so there is nothing to send.
        if (sample == nullptr) return;  // the session dropped the frame
        try {
            emit(*sample);
        } catch (const HostFailure& failure) {
            report(failure);
        } catch (...) {
            report(encodeFailed("圧縮映像を読み取れませんでした。"));
        }
    } catch (...) {
        // Building the report itself failed (out of memory); the next frame goes on regardless.
    }
}

void VideoEncoder::emit(const EncodedVideoSample& sample) {
    const std::uint32_t timestamp = rtpTimestamp(sample.presentationTime);
    if (!sample.data) throw encodeFailed("H.264データを読み取れませんでした。");
    const std::span<const std::uint8_t> data = *sample.data;

    // A sync sample first sends parameter sets 0 and 1, which must both exist and be non-empty.
    // They go unmarked with the frame's timestamp.
    if (!sample.notSync) {
        for (std::size_t index = 0; index < 2; ++index) {
            if (index >= sample.parameterSets.size() || sample.parameterSets[index].empty()) {
                throw encodeFailed("H.264のSPS/PPSがありません。");
            }
            sender_->sendNAL(sample.parameterSets[index], timestamp, false);
        }
    }

    // Splitting before sending means a malformed frame sends none of its units, though the
    // parameter sets above may already be out.
    const auto units = splitUnits(data);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The marker goes only on the frame's last unit, and sendNAL places it on that unit's last
        // packet.
        sender_->sendNAL(units[i], timestamp, i + 1 == units.size());
    }
}

void VideoEncoder::report(const HostFailure& failure) noexcept {
    // Without a hook, failures after construction are discarded.
    if (!onFailure_) return;
    try {
        onFailure_(failure);
    } catch (...) {
        // A hook that throws must not unwind into the platform's compression thread.
    }
}

}  // namespace quillon
