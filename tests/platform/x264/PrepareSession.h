/*
 * Test helper that gives an X264CompressionSession the settings the stream uses and then prepares
 * it: real time, no frame reordering, constrained baseline at automatic level, the given bit rate,
 * 30 frames a second and the given key-frame interval. It uses EXPECT rather than ASSERT, so every
 * refused property is reported and preparation is still tried.
 */
#pragma once

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "platform/x264/X264CompressionSession.h"

namespace quillon::platform {

// Gives `session` the properties the video encoder sets, at 30 frames a second, and prepares it.
inline void prepareSession(X264CompressionSession& session, std::int64_t bitRate, std::int64_t keyFrameInterval) {
    using P = H264CompressionSession::Property;
    for (auto [property, value] : {std::pair{P::realTime, std::int64_t{1}}, std::pair{P::allowFrameReordering, 0L},
                                   std::pair{P::profileLevel, H264CompressionSession::kConstrainedBaselineAutoLevel},
                                   std::pair{P::averageBitRate, bitRate}, std::pair{P::expectedFrameRate, 30L},
                                   std::pair{P::maxKeyFrameInterval, keyFrameInterval}}) {
        EXPECT_EQ(session.setProperty(property, value), H264CompressionResult::ok);
    }
    EXPECT_EQ(session.prepareToEncodeFrames(), H264CompressionResult::ok);
}

}  // namespace quillon::platform
