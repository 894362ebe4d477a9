#include "platform/x11/X11WindowStreamPacer.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = X11WindowStreamPacer::TimePoint;

constexpr std::chrono::nanoseconds kInterval = std::chrono::nanoseconds(1s) / 60;

struct PacedPicture {
    TimePoint stamp;
    int changes = 0;  // content changes this picture was the first to show
};

// The stream's queue around the pacer: a change marks the window dirty and, unless a picture is
// already due, asks for one at the pacer's slot; the queue wakes `late` after the slot and
// takes the picture if the window is still dirty.
std::vector<PacedPicture> pace(const std::vector<TimePoint>& changes, std::chrono::nanoseconds late) {
    X11WindowStreamPacer pacer(kInterval);
    std::vector<PacedPicture> pictures;
    int pending = 0;
    std::optional<TimePoint> due;
    const auto wake = [&] {
        const auto stamp = pacer.take(*due, *due + late);
        pictures.push_back({stamp, pending});
        pending = 0;
        due.reset();
    };
    for (const auto change : changes) {
        while (due && *due + late <= change) wake();
        ++pending;
        if (!due) due = pacer.due(change);
    }
    while (due) wake();
    return pictures;
}

// Content changing at `period`, each change `jitter[k % size]` off its beat.
std::vector<TimePoint> content(std::chrono::nanoseconds period, int count,
                               const std::vector<std::chrono::nanoseconds>& jitter) {
    std::vector<TimePoint> changes;
    const TimePoint start = TimePoint{} + 1h;
    for (int k = 0; k < count; ++k) changes.push_back(start + k * period + jitter[k % jitter.size()]);
    return changes;
}

struct PaceCase {
    const char* what;
    std::chrono::nanoseconds period;
    std::chrono::nanoseconds late;
    int expectedPictures;
};

TEST(X11WindowStreamPacerTest, PicturesKeepToOneASlotAndNeverLoseAChangeTheRateAllows) {
    const std::vector<std::chrono::nanoseconds> jitter{0us, -300us, 200us, -100us};
    const PaceCase cases[] = {
        {"content at the profile's rate, the queue waking late for every slot", kInterval, 200us, 600},
        {"content at the profile's rate, the queue waking at once", kInterval, 0us, 600},
        {"content three times the profile's rate, one picture a slot", kInterval / 3, 200us, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto changes = content(c.period, 600 * static_cast<int>(kInterval / c.period), jitter);
        const auto pictures = pace(changes, c.late);
        EXPECT_NEAR(static_cast<double>(pictures.size()), c.expectedPictures, 1);
        int coalesced = 0;
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            EXPECT_GE(pictures[i].stamp - pictures[i - 1].stamp, kInterval) << "picture " << i;
            coalesced += pictures[i].changes > 1 ? 1 : 0;
        }
        if (c.period >= kInterval) {
            EXPECT_EQ(coalesced, 0) << "changes fell into one picture";
        }
    }
}

TEST(X11WindowStreamPacerTest, APictureTakenFarBehindItsSlotCarriesItsOwnTimeAndTheSlotsStartFromIt) {
    X11WindowStreamPacer pacer(kInterval);
    const TimePoint start = TimePoint{} + 1h;
    const auto first = pacer.take(pacer.due(start), start);
    EXPECT_EQ(first, start);

    // Asked for before its slot and taken a little late: it carries the slot's time.
    const auto slot = pacer.due(start + 1ms);
    EXPECT_EQ(slot, start + kInterval);
    EXPECT_EQ(pacer.take(slot, slot + kInterval / 4), slot);

    // Held up for more than half an interval: its own time, and the next slot counts from it.
    const auto held = pacer.due(slot + 1ms);
    const auto taken = held + kInterval * 3 / 4;
    EXPECT_EQ(pacer.take(held, taken), taken);
    EXPECT_EQ(pacer.due(taken), taken + kInterval);
}

}  // namespace
}  // namespace quillon::platform
