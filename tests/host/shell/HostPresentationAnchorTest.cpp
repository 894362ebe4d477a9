#include "host/shell/HostPresentationAnchor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillon {
namespace {

using AnchorWindow = HostPresentationAnchor::Window;

AnchorWindow namedWindow(const std::string& name) { return std::make_shared<std::string>(name); }
std::string nameOf(const AnchorWindow& window) { return *std::static_pointer_cast<std::string>(window); }

TEST(HostPresentationAnchorTest, PanelThenKeyThenFirstThenANewWindow) {
    AnchorWindow key;
    AnchorWindow first;
    int made = 0;
    HostPresentationAnchor anchor({[&] { return key; }, [&] { return first; },
                                   [&] {
                                       ++made;
                                       return namedWindow("new");
                                   }});
    EXPECT_EQ(nameOf(anchor.current()), "new");
    EXPECT_EQ(made, 1);

    first = namedWindow("first");
    EXPECT_EQ(nameOf(anchor.current()), "first");
    key = namedWindow("key");
    EXPECT_EQ(nameOf(anchor.current()), "key");

    auto panel = namedWindow("panel");
    anchor.setWindow(panel);
    EXPECT_EQ(nameOf(anchor.current()), "panel");
    // A closed panel is no longer offered.
    panel.reset();
    EXPECT_EQ(nameOf(anchor.current()), "key");
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace quillon
