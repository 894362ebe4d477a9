/*
 * Drives libx264 for one H.264 stream. setProperty collects the settings. prepareToEncodeFrames
 * then opens the encoder, allocates a ring of kPictures pictures, keeps the SPS and PPS, and
 * starts encodeLoop on its own thread. encodeFrame converts each frame into the next free slot,
 * reconverting only the rows that changed when it can, and queues that slot; the thread encodes
 * the slot and deliver hands the units to output_. completeFrames drains the queue and x264's
 * delayed frames, while release and invalidate tear everything down.
 */
#include "platform/x264/X264CompressionSession.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/Log.h"

namespace quillon::platform {

namespace {

using quillon::H264CompressionResult;

constexpr int kNalSPS = 7;
constexpr int kNalPPS = 8;
constexpr int kPrefix = 4;             // x264 writes a 4-byte big-endian length without Annex B
constexpr int kColourMatrixBT601 = 6;  // SMPTE 170M: the matrix of libyuv's conversion
constexpr unsigned kMostEncoderThreads = 4;

// vsnprintf cuts messages longer than 511 characters, and trailing line breaks are stripped. The
// error level and anything more severe go to error, everything else to warn.
void logFromX264(void*, int level, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto logger = runtime::log::get("x264");
    if (level <= X264_LOG_ERROR) {
        logger->error("{}", text);
    } else {
        logger->warn("{}", text);
    }
}

// Strips the 4-byte length prefix that output without Annex B puts before each unit; a payload no
// longer than that prefix gives an empty span.
std::span<const std::uint8_t> unitOf(const x264_nal_t& nal) {
    if (nal.i_payload <= kPrefix) return {};
    return {nal.p_payload + kPrefix, static_cast<std::size_t>(nal.i_payload - kPrefix)};
}

}  // namespace

// Example: 1920x1080 at 30 fps is about 62.2 million pixels per second, so veryfast; at 60 fps it
// is 124.4 million, so superfast; 2560x1440 at 60 fps is 221 million, so ultrafast.
const char* X264CompressionSession::presetFor(std::int32_t width, std::int32_t height, std::int64_t fps) {
    const double pixelRate = double(width) * double(height) * double(fps);
    if (pixelRate <= 70e6) return "veryfast";    // up to 1080p30
    if (pixelRate <= 150e6) return "superfast";  // up to 1080p60
    return "ultrafast";                          // 1440p60 and 1440p120
}

// hardware_concurrency may report 0; the clamp turns that into 1 and turns 16 cores into 4.
int X264CompressionSession::threadsFor(unsigned cores) {
    return static_cast<int>(std::clamp(cores, 1u, kMostEncoderThreads));
}

H264CompressionResult X264CompressionSession::buildParameters(const Settings& s, x264_param_t& param) {
    // This layer implements exactly the real-time, in-order, Constrained Baseline stream that
    // the encoder asks for; anything else is refused rather than quietly approximated.
    if (!s.realTime || s.allowFrameReordering || !s.constrainedBaseline)
        return H264CompressionResult::unsupportedSetting;
    // setProperty's bounds are checked again here, so settings that never went through it are
    // refused too. The rate reaches x264 as an int in kbit/s.
    if (s.averageBitRate < 1000 || s.averageBitRate / 1000 > INT_MAX) return H264CompressionResult::unsupportedSetting;
    if (s.expectedFrameRate < 1 || s.expectedFrameRate > 1000) return H264CompressionResult::unsupportedSetting;
    if (s.maxKeyFrameInterval < 1 || s.maxKeyFrameInterval > INT_MAX) return H264CompressionResult::unsupportedSetting;

    const char* preset = presetFor(s.width, s.height, s.expectedFrameRate);
    // The preset and the zerolatency tune come first and every field below overrides them. The
    // baseline profile is applied last, so its limits win.
    if (x264_param_default_preset(&param, preset, "zerolatency") < 0) return H264CompressionResult::parametersRefused;

    // zerolatency encodes each picture in slices, one per thread. x264's own choice (one and a half
    // threads per core) gives a picture more slices than it can use: each costs its header, its
    // own rate control and a wake-up, and on a desktop that is also running the X server and the
    // shared application they fight for the cores. Four keep every profile in real time.
    param.i_threads = threadsFor(std::thread::hardware_concurrency());
    param.i_width = s.width;
    param.i_height = s.height;
    param.i_csp = X264_CSP_I420;
    // Without B-frames, pictures leave the encoder in input order, which matches the refused frame
    // reordering.
    param.i_bframe = 0;
    param.b_open_gop = 0;
    param.i_fps_num = static_cast<std::uint32_t>(s.expectedFrameRate);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = 1'000'000'000;  // presentation times are in nanoseconds
    // maxKeyFrameInterval was bounded by INT_MAX above, so this cast cannot overflow.
    param.i_keyint_max = static_cast<int>(s.maxKeyFrameInterval);

    // Example: averageBitRate 2,500,000 gives 2500 kbit/s; a remainder below a kilobit is dropped.
    const int kbps = static_cast<int>(s.averageBitRate / 1000);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
    // A one-second buffer at the average rate bounds the bursts a live stream can carry.
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = kbps;

    // Repeated headers let deliver refresh the SPS and PPS at keyframes, and b_annexb 0 makes x264
    // write the length prefix that unitOf strips.
    param.b_repeat_headers = 1;
    param.b_annexb = 0;
    param.b_aud = 0;
    param.vui.i_colmatrix = kColourMatrixBT601;
    // Limited range matches the values libyuv's conversion writes.
    param.vui.b_fullrange = 0;

    // p_log_private comes back as logFromX264's first argument, which it ignores.
    param.pf_log = logFromX264;
    param.p_log_private = nullptr;
    param.i_log_level = X264_LOG_WARNING;

    if (x264_param_apply_profile(&param, "baseline") < 0) return H264CompressionResult::parametersRefused;
    return H264CompressionResult::ok;
}

// Only the size is kept here; the encoder is opened by prepareToEncodeFrames.
X264CompressionSession::X264CompressionSession(std::int32_t width, std::int32_t height, Output output)
    : output_(std::move(output)) {
    settings_.width = width;
    settings_.height = height;
}

X264CompressionSession::~X264CompressionSession() { release(); }

H264CompressionResult X264CompressionSession::setProperty(Property property, std::int64_t value) {
    constexpr auto unsupported = H264CompressionResult::unsupportedSetting;
    // Once the encoder is open or the session is invalidated, every property is refused, even one
    // set to the value it already has.
    if (encoder_ != nullptr || invalidated_) return unsupported;  // fixed once prepared
    switch (property) {
        case Property::realTime:
            if (value != 1) return unsupported;
            settings_.realTime = true;
            return H264CompressionResult::ok;
        case Property::allowFrameReordering:
            if (value != 0) return unsupported;
            settings_.allowFrameReordering = false;
            return H264CompressionResult::ok;
        case Property::profileLevel:
            if (value != kConstrainedBaselineAutoLevel) return unsupported;
            settings_.constrainedBaseline = true;
            return H264CompressionResult::ok;
        case Property::averageBitRate:
            if (value < 1000 || value / 1000 > INT_MAX) return unsupported;
            settings_.averageBitRate = value;
            return H264CompressionResult::ok;
        case Property::expectedFrameRate:
            if (value < 1 || value > 1000) return unsupported;
            settings_.expectedFrameRate = value;
            return H264CompressionResult::ok;
        case Property::maxKeyFrameInterval:
            if (value < 1 || value > INT_MAX) return unsupported;
            settings_.maxKeyFrameInterval = value;
            return H264CompressionResult::ok;
    }
    // Reached only for a Property value outside the cases above.
    return unsupported;
}

H264CompressionResult X264CompressionSession::prepareToEncodeFrames() {
    if (invalidated_) return H264CompressionResult::invalidated;
    // A second call after a success returns ok and opens nothing new.
    if (encoder_ != nullptr) return H264CompressionResult::ok;

    x264_param_t param;
    if (const auto result = buildParameters(settings_, param); result != H264CompressionResult::ok) return result;

    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) return H264CompressionResult::encoderUnavailable;

    // picturesAllocated_ counts the pictures that succeeded, so release cleans only those when a
    // later allocation fails.
    for (auto& picture : pictures_) {
        if (x264_picture_alloc(&picture, X264_CSP_I420, settings_.width, settings_.height) != 0) {
            release();
            return H264CompressionResult::encoderUnavailable;
        }
        ++picturesAllocated_;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    // The headers are fetched now so sps_ and pps_ are filled before the first sample.
    if (x264_encoder_headers(encoder_, &nals, &count) < 0) {
        release();
        return H264CompressionResult::encoderUnavailable;
    }
    for (int i = 0; i < count; ++i) {
        const auto unit = unitOf(nals[i]);
        if (nals[i].i_type == kNalSPS) sps_.assign(unit.begin(), unit.end());
        if (nals[i].i_type == kNalPPS) pps_.assign(unit.begin(), unit.end());
    }
    converter_ = std::make_unique<I420Converter>(settings_.width, settings_.height);
    // std::thread throws system_error when it cannot start a thread; everything opened above is
    // released then.
    try {
        encoding_ = std::thread([this] { encodeLoop(); });
    } catch (const std::system_error&) {
        release();
        return H264CompressionResult::encoderUnavailable;
    }
    return H264CompressionResult::ok;
}

H264CompressionResult X264CompressionSession::encodeFrame(const quillon::VideoFrame& frame, bool forceKeyFrame) {
    if (invalidated_) return H264CompressionResult::invalidated;
    if (encoder_ == nullptr) return H264CompressionResult::notPrepared;
    if (!frame.isConsistent()) {
        // Each slot's next conversion becomes a full one.
        forgetPictures();  // the frame's changes are lost with it
        return H264CompressionResult::badFrame;
    }

    // Slots are taken in turn; the wait blocks only while the encoding thread still holds this
    // slot.
    const int slot = nextPicture_;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !inUse_[static_cast<std::size_t>(slot)]; });
    }
    // This must come before convert, because the slot about to be converted needs this frame's
    // rows as well.
    noteChanges(frame);
    if (const auto result = convert(frame, slot); result != H264CompressionResult::ok) {
        forgetPictures();
        return result;
    }
    x264_picture_t& picture = pictures_[static_cast<std::size_t>(slot)];
    picture.i_pts = frame.presentationTime.count();
    picture.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    {
        std::lock_guard lock(mutex_);
        // The slot is freed again by the encoding thread once encodeQueued has returned.
        inUse_[static_cast<std::size_t>(slot)] = true;
        queued_.push_back(slot);
    }
    changed_.notify_all();
    // The slot advances only on success, so after a failure the same slot is reused.
    nextPicture_ = (slot + 1) % kPictures;
    return H264CompressionResult::ok;
}

void X264CompressionSession::encodeLoop() {
    while (true) {
        int slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
            // Only stopEncoding sets stopping_, and it clears the queue and every in-use flag once
            // this thread has ended.
            if (stopping_) return;  // frames still queued are dropped: the session is going away
            slot = queued_.front();
            queued_.pop_front();
        }
        // Encoding runs without the lock, so encodeFrame can convert another slot meanwhile.
        encodeQueued(slot);
        {
            std::lock_guard lock(mutex_);
            inUse_[static_cast<std::size_t>(slot)] = false;
        }
        changed_.notify_all();
    }
}

void X264CompressionSession::encodeQueued(int slot) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    // size is the byte total of the units returned; zero means x264 held the picture back and
    // there is nothing to deliver yet.
    const int size = x264_encoder_encode(encoder_, &nals, &count, &pictures_[static_cast<std::size_t>(slot)], &encoded);
    if (size < 0) {
        emit(H264CompressionResult::encodeFailed, nullptr);
    } else if (size > 0) {
        deliver(nals, count, encoded);
    }
}

void X264CompressionSession::noteChanges(const quillon::VideoFrame& frame) {
    // Changes against a frame of another size say nothing about the pictures, which hold it
    // scaled.
    const bool atSize = frame.width == settings_.width && frame.height == settings_.height;
    // Rows can be added only when this frame and the one before were both at the encoder's size
    // and the frame reports its changes. Example: the first frame back at size after a scaled one
    // still forces a full conversion.
    const bool known = frame.changedRows && atSize && lastAtSize_;
    lastAtSize_ = atSize;
    // Every slot gets the rows, since each picture lacks every change made since its own last
    // conversion.
    for (auto& pending : pending_) {
        if (known) {
            pending.add(*frame.changedRows);
        } else {
            pending.markAll();
        }
    }
}

void X264CompressionSession::forgetPictures() {
    for (auto& pending : pending_) pending.markAll();
}

H264CompressionResult X264CompressionSession::convert(const quillon::VideoFrame& frame, int slot) {
    const auto& img = pictures_[static_cast<std::size_t>(slot)].img;
    const I420Converter::Planes planes{img.plane[0],    img.plane[1],    img.plane[2],
                                       img.i_stride[0], img.i_stride[1], img.i_stride[2]};
    auto& pending = pending_[static_cast<std::size_t>(slot)];
    bool converted = true;
    // A wholly stale slot is converted in full, with scaling when needed. A partly stale one
    // reaches the else branch only when its frame was at the encoder's size.
    if (pending.all()) {
        converted = converter_->convert(frame, planes);
    } else {
        for (const auto& rows : pending.runs()) {
            // The && stops at the first run that fails.
            converted = converted && converter_->convertRows(frame, planes, rows.top, rows.bottom);
        }
    }
    if (!converted) return H264CompressionResult::conversionFailed;
    // Cleared only on success; on failure encodeFrame marks every slot stale.
    pending.clear();
    return H264CompressionResult::ok;
}

void X264CompressionSession::completeFrames() {
    if (encoder_ == nullptr) return;
    {
        std::unique_lock lock(mutex_);
        // Waits until no slot is queued or being encoded; the encoding thread notifies changed_
        // after each slot.
        changed_.wait(lock, [&] { return queued_.empty() && std::ranges::none_of(inUse_, [](bool b) { return b; }); });
    }
    // The encoding thread is idle now, and stays so: only this caller's queue submits frames.
    while (x264_encoder_delayed_frames(encoder_) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t encoded;
        // A null picture asks x264 for a frame it held back; the loop repeats until none remain.
        const int size = x264_encoder_encode(encoder_, &nals, &count, nullptr, &encoded);
        if (size < 0) {
            // After a failure the remaining delayed frames are left in the encoder.
            emit(H264CompressionResult::encodeFailed, nullptr);
            return;
        }
        if (size > 0) deliver(nals, count, encoded);
    }
}

void X264CompressionSession::invalidate() {
    // release joins the encoding thread before output_ is cleared, so no callback can still be
    // running when the output is dropped.
    release();
    invalidated_ = true;
    output_ = nullptr;
}

void X264CompressionSession::emit(H264CompressionResult result, const quillon::EncodedVideoSample* sample) {
    // After invalidate, output_ is empty and nothing is reported.
    if (!output_) return;
    try {
        output_(result, sample);
    } catch (...) {
        // An output that throws must not end the encoding thread, and with it the process.
    }
}

void X264CompressionSession::deliver(x264_nal_t* nals, int count, const x264_picture_t& picture) {
    // Parameter sets leave the picture and become the sample's own; the other units stay in
    // x264's buffer, which holds them back to back, so they are passed without a copy whenever
    // they form one run.
    const x264_nal_t* first = nullptr;
    const x264_nal_t* last = nullptr;
    bool contiguous = true;
    for (int i = 0; i < count; ++i) {
        const x264_nal_t& nal = nals[i];
        if (nal.i_type == kNalSPS || nal.i_type == kNalPPS) {
            const auto unit = unitOf(nal);
            (nal.i_type == kNalSPS ? sps_ : pps_).assign(unit.begin(), unit.end());
            continue;
        }
        // A gap between two consecutive units that are not parameter sets means they no longer
        // form one run, and they are copied instead.
        if (last != nullptr && last->p_payload + last->i_payload != nal.p_payload) contiguous = false;
        if (first == nullptr) first = &nal;
        last = &nal;
    }

    // When every unit was a parameter set, data stays empty.
    std::span<const std::uint8_t> data;
    if (first != nullptr && contiguous) {
        // Example: units of 100 and 300 bytes lying back to back give one 400-byte span from the
        // first unit's start.
        data = {first->p_payload, static_cast<std::size_t>(last->p_payload + last->i_payload - first->p_payload)};
    } else if (first != nullptr) {
        // joined_ is reused from call to call, so its capacity grows only to the largest split
        // picture; the span points into it until the next deliver.
        joined_.clear();
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type == kNalSPS || nals[i].i_type == kNalPPS) continue;
            joined_.insert(joined_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
        data = joined_;
    }

    // The sample borrows x264's buffer, joined_, sps_ and pps_; the next encode or deliver
    // overwrites them.
    quillon::EncodedVideoSample sample;
    sample.data = data;
    sample.presentationTime = std::chrono::nanoseconds(picture.i_pts);
    sample.notSync = !picture.b_keyframe;
    sample.parameterSets = {sps_, pps_};
    emit(H264CompressionResult::ok, &sample);
}

void X264CompressionSession::stopEncoding() {
    // Not started, or already joined: there is nothing to stop.
    if (!encoding_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    encoding_.join();
    // The reset after the join lets a later prepare start with an empty queue and every slot free.
    std::lock_guard lock(mutex_);
    stopping_ = false;
    queued_.clear();
    inUse_ = {};
}

void X264CompressionSession::release() {
    stopEncoding();
    // The thread is joined first because it uses the converter, the pictures and the encoder; the
    // encoder is closed last.
    converter_.reset();
    for (int i = 0; i < picturesAllocated_; ++i) x264_picture_clean(&pictures_[static_cast<std::size_t>(i)]);
    picturesAllocated_ = 0;
    if (encoder_ != nullptr) {
        x264_encoder_close(encoder_);
        encoder_ = nullptr;
    }
}

}  // namespace quillon::platform
