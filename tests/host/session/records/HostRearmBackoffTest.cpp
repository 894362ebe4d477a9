/*
 * Checks the rearm backoff's delays: each call to nextDelay doubles the wait from two seconds
 * until it reaches thirty, and reset starts the sequence again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/session/HostRearmBackoff.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

TEST(HostRearmBackoff, GrowsToThirtySecondsAndStaysThere) {
    HostRearmBackoff backoff;
    std::vector<std::chrono::seconds> delays;
    for (int i = 0; i < 7; ++i) delays.push_back(backoff.nextDelay());
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    // Seven delays were taken, yet the expected attempt count is 4, so the count stops growing
    // once the delay has reached its cap.
    EXPECT_EQ(backoff.attempt(), 4);
}

TEST(HostRearmBackoff, ResetStartsAgainAtTwoSeconds) {
    HostRearmBackoff backoff;
    backoff.nextDelay();
    backoff.nextDelay();
    backoff.nextDelay();
    backoff.reset();
    EXPECT_EQ(backoff.attempt(), 0);
    EXPECT_EQ(backoff.nextDelay(), 2s);
    EXPECT_EQ(backoff.nextDelay(), 4s);
}

}  // namespace
}  // namespace quillon
