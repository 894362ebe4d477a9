/*
 * Tests the order in which HostPresentationAnchor picks a window: the window given with setWindow,
 * then the key window, then the first window, and only when all are none a window from the
 * factory. Each source is a callback, read again on every current() call.
 */
#include "host/shell/HostPresentationAnchor.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using AnchorWindow = HostPresentationAnchor::Window;

TEST(HostPresentationAnchorTest, PanelThenKeyThenFirstThenANewWindow) {
    AnchorWindow key = HostPresentationAnchor::none;
    AnchorWindow first = HostPresentationAnchor::none;
    int made = 0;
    HostPresentationAnchor anchor({[&] { return key; }, [&] { return first; },
                                   [&] {
                                       ++made;
                                       return AnchorWindow{99};
                                   }});
    // Every source gives none, so the factory runs once and its 99 is used.
    EXPECT_EQ(anchor.current(), 99u);
    EXPECT_EQ(made, 1);

    first = 3;
    EXPECT_EQ(anchor.current(), 3u);
    key = 2;
    EXPECT_EQ(anchor.current(), 2u);

    AnchorWindow panel = 1;
    anchor.setWindow([&] { return panel; });
    EXPECT_EQ(anchor.current(), 1u);
    // A closed panel is no longer offered.
    panel = HostPresentationAnchor::none;
    EXPECT_EQ(anchor.current(), 2u);
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace quillon
