#include "platform/pulse/StreamMixer.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

std::vector<float> frames(std::size_t count, float value) { return std::vector<float>(count * 2, value); }

TEST(StreamMixerTest, OneStreamPassesStraightThrough) {
    StreamMixer mixer(10);
    mixer.add(1);
    const std::vector<float> in = {0.1f, -0.1f, 0.2f, -0.2f};
    EXPECT_EQ(mixer.push(1, in), in);
    EXPECT_TRUE(mixer.push(7, in).empty()) << "a stream that was never added is ignored";
}

TEST(StreamMixerTest, StreamsAreAddedOnceAllOfThemDelivered) {
    StreamMixer mixer(100);
    mixer.add(1);
    mixer.add(2);
    EXPECT_TRUE(mixer.push(1, frames(4, 0.25f)).empty());
    EXPECT_EQ(mixer.push(2, frames(6, 0.5f)), frames(4, 0.75f));
    EXPECT_EQ(mixer.push(1, frames(2, 0.25f)), frames(2, 0.75f));
}

TEST(StreamMixerTest, AStreamThatFallsTooFarBehindCountsAsSilent) {
    StreamMixer mixer(3);
    mixer.add(1);
    mixer.add(2);
    EXPECT_TRUE(mixer.push(1, frames(3, 0.5f)).empty());
    EXPECT_EQ(mixer.push(1, frames(2, 0.5f)), frames(2, 0.5f)) << "two frames past the allowed lag go out alone";
    EXPECT_EQ(mixer.push(2, frames(1, 0.25f)), frames(1, 0.75f)) << "a late stream joins what is still pending";
}

TEST(StreamMixerTest, GapsAreSilenceAndRemovingAStreamReleasesTheOthers) {
    StreamMixer mixer(100);
    mixer.add(1);
    mixer.add(2);
    EXPECT_TRUE(mixer.push(1, frames(2, 0.5f)).empty());
    EXPECT_EQ(mixer.push(2, {}, 1), frames(1, 0.5f));
    mixer.remove(2);
    EXPECT_EQ(mixer.drain(), frames(1, 0.5f));
    EXPECT_TRUE(mixer.drain().empty());
}

}  // namespace
}  // namespace quillon::platform
