#include "platform/x264/X264CompressionSession.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "runtime/Log.h"

namespace quillon::platform {

namespace {

constexpr int kNalSPS = 7;
constexpr int kNalPPS = 8;
constexpr int kPrefix = 4;             // x264 writes a 4-byte big-endian length without Annex B
constexpr int kColourMatrixBT601 = 6;  // SMPTE 170M: what libswscale's default conversion uses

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

// The captured pixels stay the capture's: the wrapper that hands them to libswscale never
// frees them.
void keepPixels(void*, std::uint8_t*) {}

int conversionThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

std::span<const std::uint8_t> unitOf(const x264_nal_t& nal) {
    if (nal.i_payload <= kPrefix) return {};
    return {nal.p_payload + kPrefix, static_cast<std::size_t>(nal.i_payload - kPrefix)};
}

}  // namespace

const char* X264CompressionSession::presetFor(std::int32_t width, std::int32_t height, std::int64_t fps) {
    const double pixelRate = double(width) * double(height) * double(fps);
    if (pixelRate <= 70e6) return "veryfast";    // up to 1080p30
    if (pixelRate <= 150e6) return "superfast";  // up to 1080p60
    return "ultrafast";                          // 1440p60 and 1440p120
}

std::int32_t X264CompressionSession::buildParameters(const Settings& s, x264_param_t& param) {
    // This layer implements exactly the real-time, in-order, Constrained Baseline stream that
    // the encoder asks for; anything else is refused rather than quietly approximated.
    if (!s.realTime || s.allowFrameReordering || !s.constrainedBaseline) return kStatusUnsupported;
    if (s.averageBitRate < 1000 || s.averageBitRate / 1000 > INT_MAX) return kStatusUnsupported;
    if (s.expectedFrameRate < 1 || s.expectedFrameRate > 1000) return kStatusUnsupported;
    if (s.maxKeyFrameInterval < 1 || s.maxKeyFrameInterval > INT_MAX) return kStatusUnsupported;

    const char* preset = presetFor(s.width, s.height, s.expectedFrameRate);
    if (x264_param_default_preset(&param, preset, "zerolatency") < 0) return kStatusParameters;

    param.i_width = s.width;
    param.i_height = s.height;
    param.i_csp = X264_CSP_I420;
    param.i_bframe = 0;
    param.b_open_gop = 0;
    param.i_fps_num = static_cast<std::uint32_t>(s.expectedFrameRate);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = 1'000'000'000;  // presentation times are in nanoseconds
    param.i_keyint_max = static_cast<int>(s.maxKeyFrameInterval);

    const int kbps = static_cast<int>(s.averageBitRate / 1000);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
    // A one-second buffer at the average rate bounds the bursts a live stream can carry.
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = kbps;

    param.b_repeat_headers = 1;
    param.b_annexb = 0;
    param.b_aud = 0;
    param.vui.i_colmatrix = kColourMatrixBT601;
    param.vui.b_fullrange = 0;

    param.pf_log = logFromX264;
    param.p_log_private = nullptr;
    param.i_log_level = X264_LOG_WARNING;

    if (x264_param_apply_profile(&param, "baseline") < 0) return kStatusParameters;
    return 0;
}

X264CompressionSession::X264CompressionSession(std::int32_t width, std::int32_t height, Output output)
    : output_(std::move(output)) {
    settings_.width = width;
    settings_.height = height;
}

X264CompressionSession::~X264CompressionSession() { release(); }

std::int32_t X264CompressionSession::setProperty(Property property, std::int64_t value) {
    if (encoder_ != nullptr || invalidated_) return kStatusUnsupported;  // fixed once prepared
    switch (property) {
        case Property::realTime:
            if (value != 1) return kStatusUnsupported;
            settings_.realTime = true;
            return 0;
        case Property::allowFrameReordering:
            if (value != 0) return kStatusUnsupported;
            settings_.allowFrameReordering = false;
            return 0;
        case Property::profileLevel:
            if (value != kConstrainedBaselineAutoLevel) return kStatusUnsupported;
            settings_.constrainedBaseline = true;
            return 0;
        case Property::averageBitRate:
            if (value < 1000 || value / 1000 > INT_MAX) return kStatusUnsupported;
            settings_.averageBitRate = value;
            return 0;
        case Property::expectedFrameRate:
            if (value < 1 || value > 1000) return kStatusUnsupported;
            settings_.expectedFrameRate = value;
            return 0;
        case Property::maxKeyFrameInterval:
            if (value < 1 || value > INT_MAX) return kStatusUnsupported;
            settings_.maxKeyFrameInterval = value;
            return 0;
    }
    return kStatusUnsupported;
}

std::int32_t X264CompressionSession::prepareToEncodeFrames() {
    if (invalidated_) return kStatusInvalidated;
    if (encoder_ != nullptr) return 0;

    x264_param_t param;
    if (const std::int32_t status = buildParameters(settings_, param); status != 0) return status;

    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) return kStatusOpen;

    x264_nal_t* nals = nullptr;
    int count = 0;
    converted_ = av_frame_alloc();
    if (converted_ != nullptr) {
        converted_->width = settings_.width;
        converted_->height = settings_.height;
        converted_->format = AV_PIX_FMT_YUV420P;
    }
    if (x264_encoder_headers(encoder_, &nals, &count) < 0 || converted_ == nullptr ||
        av_frame_get_buffer(converted_, 0) < 0) {
        release();
        return kStatusOpen;
    }
    x264_picture_init(&picture_);
    picture_.img.i_csp = X264_CSP_I420;
    picture_.img.i_plane = 3;
    for (int plane = 0; plane < 3; ++plane) {
        picture_.img.plane[plane] = converted_->data[plane];
        picture_.img.i_stride[plane] = converted_->linesize[plane];
    }
    for (int i = 0; i < count; ++i) {
        const auto unit = unitOf(nals[i]);
        if (nals[i].i_type == kNalSPS) sps_.assign(unit.begin(), unit.end());
        if (nals[i].i_type == kNalPPS) pps_.assign(unit.begin(), unit.end());
    }
    return 0;
}

std::int32_t X264CompressionSession::encodeFrame(const quillon::VideoFrame& frame, bool forceKeyFrame) {
    if (invalidated_) return kStatusInvalidated;
    if (encoder_ == nullptr) return kStatusNotPrepared;
    if (!frame.isConsistent()) return kStatusBadFrame;
    if (const std::int32_t status = convert(frame); status != 0) return status;

    picture_.i_pts = frame.presentationTime.count();
    picture_.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    const int size = x264_encoder_encode(encoder_, &nals, &count, &picture_, &encoded);
    if (size < 0) return size;
    if (size > 0) deliver(nals, count, encoded);
    return 0;
}

std::int32_t X264CompressionSession::convert(const quillon::VideoFrame& frame) {
    // BGRA to I420 and scaling to the session's size in one pass, on a few slice threads: on
    // large pictures conversion costs about as much as x264 itself. The context is kept for as
    // long as the window keeps its size.
    if (scaler_ == nullptr || scalerWidth_ != frame.width || scalerHeight_ != frame.height) {
        sws_freeContext(scaler_);
        scaler_ = sws_alloc_context();
        if (scaler_ == nullptr) return kStatusConvert;
        av_opt_set_int(scaler_, "srcw", frame.width, 0);
        av_opt_set_int(scaler_, "srch", frame.height, 0);
        av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scaler_, "dstw", settings_.width, 0);
        av_opt_set_int(scaler_, "dsth", settings_.height, 0);
        av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(scaler_, "threads", conversionThreads(), 0);
        if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
            sws_freeContext(scaler_);
            scaler_ = nullptr;
            return kStatusConvert;
        }
        scalerWidth_ = frame.width;
        scalerHeight_ = frame.height;
    }

    AVFrame* source = av_frame_alloc();
    if (source == nullptr) return kStatusConvert;
    auto* pixels = const_cast<std::uint8_t*>(frame.bgra.data());  // read only: the buffer is marked so
    source->buf[0] = av_buffer_create(pixels, frame.bgra.size(), keepPixels, nullptr, AV_BUFFER_FLAG_READONLY);
    source->data[0] = pixels;
    source->linesize[0] = frame.bytesPerRow;
    source->width = frame.width;
    source->height = frame.height;
    source->format = AV_PIX_FMT_BGRA;
    const int scaled = source->buf[0] != nullptr ? sws_scale_frame(scaler_, converted_, source) : -1;
    av_frame_free(&source);
    // The planes must still be the ones the picture points at.
    if (scaled < 0 || converted_->data[0] != picture_.img.plane[0]) return kStatusConvert;
    return 0;
}

void X264CompressionSession::completeFrames() {
    while (encoder_ != nullptr && x264_encoder_delayed_frames(encoder_) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t encoded;
        const int size = x264_encoder_encode(encoder_, &nals, &count, nullptr, &encoded);
        if (size < 0) {
            if (output_) output_(size, nullptr);
            return;
        }
        if (size > 0) deliver(nals, count, encoded);
    }
}

void X264CompressionSession::invalidate() {
    release();
    invalidated_ = true;
    output_ = nullptr;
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
        if (last != nullptr && last->p_payload + last->i_payload != nal.p_payload) contiguous = false;
        if (first == nullptr) first = &nal;
        last = &nal;
    }

    std::span<const std::uint8_t> data;
    if (first != nullptr && contiguous) {
        data = {first->p_payload, static_cast<std::size_t>(last->p_payload + last->i_payload - first->p_payload)};
    } else if (first != nullptr) {
        scratch_.clear();
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type == kNalSPS || nals[i].i_type == kNalPPS) continue;
            scratch_.insert(scratch_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
        data = scratch_;
    }

    quillon::EncodedVideoSample sample;
    sample.data = data;
    sample.presentationTime = std::chrono::nanoseconds(picture.i_pts);
    sample.notSync = !picture.b_keyframe;
    sample.parameterSets = {sps_, pps_};
    if (output_) output_(0, &sample);
}

void X264CompressionSession::release() {
    if (scaler_ != nullptr) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
    if (converted_ != nullptr) av_frame_free(&converted_);
    if (encoder_ != nullptr) {
        x264_encoder_close(encoder_);
        encoder_ = nullptr;
    }
}

}  // namespace quillon::platform
