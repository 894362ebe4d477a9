/*
 * Checks the category loggers: `get` gives one shared logger per category, named under a common
 * prefix. A CapturedLog collects each category's formatted lines only while it exists.
 */
#include <gtest/gtest.h>

#include "runtime/Log.h"

namespace {

TEST(Log, CategoriesShareOneSubsystemAndAreCaptured) {
    runtime::log::CapturedLog captured;
    auto transport = runtime::log::get("Transport");
    EXPECT_EQ(transport->name(), "dev.brenvik.quillon.mac-host/Transport");
    EXPECT_EQ(runtime::log::get("Transport"), transport);  // one logger per category

    transport->error("stderr: {}", "tail");
    runtime::log::get("Input")->info("ignored by the Transport filter");
    // Only the Transport line appears here; the Input message is kept separately under its own
    // category.
    EXPECT_EQ(captured.lines("Transport"), std::vector<std::string>{"stderr: tail"});
    EXPECT_EQ(captured.lines("Input").size(), 1u);
}

TEST(Log, CaptureEndsWithItsLifetime) {
    std::vector<std::string> seen;
    {
        runtime::log::CapturedLog captured;
        runtime::log::get("audio")->warn("one");
        seen = captured.lines("audio");
    }
    runtime::log::CapturedLog later;
    EXPECT_EQ(seen, std::vector<std::string>{"one"});
    // A new capture starts empty; lines from an earlier capture are not carried over.
    EXPECT_TRUE(later.lines("audio").empty());
}

}  // namespace
