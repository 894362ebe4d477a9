/*
 * Fakes the H.264 compression factory and its sessions for encoder tests. FakeCompression records
 * the requested size, then either returns its createResult with no session or makes a FakeSession.
 * That session shares the factory's Log and copies the factory's rejectProperty and prepareResult.
 * Each session appends every property, key-frame flag and presentation time to the shared Log and
 * answers with its scripted results. `last` lets the test reach the newest session, for example to
 * call its `output` with samples.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/media/H264Compression.h"
#include "host/media/H264CompressionSession.h"

namespace quillon::testing {

// A compression session the test scripts: it records what the encoder asks of it, and the test
// plays the platform's side by calling `output` with samples of its choosing.
struct FakeSession : H264CompressionSession {
    // The Log lives in the factory, so it outlives every session, and `destroyed` can be checked
    // after the encoder has dropped its session.
    struct Log {
        std::vector<std::pair<H264CompressionSession::Property, std::int64_t>> properties;
        std::vector<bool> forcedFrames;
        std::vector<std::chrono::nanoseconds> frameTimes;
        int prepared = 0;
        int completed = 0;
        int invalidated = 0;
        int destroyed = 0;
    };

    FakeSession(Output output, Log& log) : output(std::move(output)), log(log) {}
    ~FakeSession() override { ++log.destroyed; }

    // The rejected property is logged too; only a property equal to rejectProperty gets
    // unsupportedSetting.
    H264CompressionResult setProperty(H264CompressionSession::Property property, std::int64_t value) override {
        log.properties.emplace_back(property, value);
        return rejectProperty && *rejectProperty == property ? H264CompressionResult::unsupportedSetting
                                                             : H264CompressionResult::ok;
    }
    H264CompressionResult prepareToEncodeFrames() override {
        ++log.prepared;
        return prepareResult;
    }
    // The frame is logged before onEncode runs, so the hook already sees this frame in the log.
    H264CompressionResult encodeFrame(const VideoFrame& frame, bool forceKeyFrame) override {
        log.forcedFrames.push_back(forceKeyFrame);
        log.frameTimes.push_back(frame.presentationTime);
        if (onEncode) onEncode();
        return encodeResult;
    }
    // onComplete runs inside the call, before completeFrames returns.
    void completeFrames() override {
        ++log.completed;
        if (onComplete) onComplete();
    }
    void invalidate() override { ++log.invalidated; }

    Output output;
    Log& log;
    std::optional<H264CompressionSession::Property> rejectProperty;
    H264CompressionResult prepareResult = H264CompressionResult::ok;
    H264CompressionResult encodeResult = H264CompressionResult::ok;
    std::function<void()> onEncode;
    std::function<void()> onComplete;
};

struct FakeCompression : H264Compression {
    Created createSession(std::int32_t width, std::int32_t height, H264CompressionSession::Output output) override {
        requestedWidth = width;
        requestedHeight = height;
        // A non-ok createResult takes precedence. giveNoSession with an ok createResult returns ok
        // with a null session, and `last` keeps pointing at the previous session.
        if (createResult != H264CompressionResult::ok || giveNoSession) return {createResult, nullptr};
        auto made = std::make_unique<FakeSession>(std::move(output), log);
        // These settings are copied at creation, so changing the factory's fields later affects
        // only sessions made afterwards.
        made->rejectProperty = rejectProperty;
        made->prepareResult = prepareResult;
        // This is a raw pointer to a session the caller owns; it is not cleared when that session
        // is destroyed.
        last = made.get();
        return {H264CompressionResult::ok, std::move(made)};
    }

    FakeSession::Log log;
    FakeSession* last = nullptr;
    H264CompressionResult createResult = H264CompressionResult::ok;
    bool giveNoSession = false;
    std::optional<H264CompressionSession::Property> rejectProperty;
    H264CompressionResult prepareResult = H264CompressionResult::ok;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
};

}  // namespace quillon::testing
