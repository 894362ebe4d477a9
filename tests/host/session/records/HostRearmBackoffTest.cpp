#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/session/HostRearmBackoff.h"

namespace quillon {
namespace {

TEST(HostRearmBackoff, GrowsToThirtySecondsAndStaysThere) {
    HostRearmBackoff backoff;
    std::vector<std::uint64_t> delays;
    for (int i = 0; i < 7; ++i) delays.push_back(backoff.nextDelay());
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(backoff.attempt(), 4);
}

TEST(HostRearmBackoff, ResetStartsAgainAtTwoSeconds) {
    HostRearmBackoff backoff;
    backoff.nextDelay();
    backoff.nextDelay();
    backoff.nextDelay();
    backoff.reset();
    EXPECT_EQ(backoff.attempt(), 0);
    EXPECT_EQ(backoff.nextDelay(), 2u);
    EXPECT_EQ(backoff.nextDelay(), 4u);
}

}  // namespace
}  // namespace quillon
