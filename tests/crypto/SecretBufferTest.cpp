/*
 * Tests SecretBuffer, which owns a byte region with three behaviours: wipe zeroes it in place
 * without changing its size, the kernel is asked to leave it out of core dumps, and a move leaves
 * the source empty. It also tests the free secureWipe function on an ordinary vector.
 */
#include "crypto/SecretBuffer.h"
#include "crypto/SecureWipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using crypto::SecretBuffer;
using Bytes = std::vector<std::uint8_t>;

Bytes contents(const SecretBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

// The kernel's flags for the mapping that holds `address` ("dd": do not dump).
std::string vmFlagsOf(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping header parses as two hex addresses around '-'. Field lines such as Size: fail
        // that parse, so inside keeps the last header's verdict until that mapping's VmFlags line
        // is reached. No match yields an empty string.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = where >= from && where < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(SecretBufferTest, HoldsItsBytesAndWipesThemInPlace) {
    const Bytes key = {1, 2, 3, 4, 5};
    SecretBuffer buffer(key);
    EXPECT_EQ(contents(buffer), key);
    buffer.wipe();
    EXPECT_EQ(contents(buffer), Bytes(5, 0));
    EXPECT_EQ(buffer.size(), 5u);
    // The size-only constructor gives a zero-filled buffer.
    EXPECT_EQ(contents(SecretBuffer(std::size_t{3})), Bytes(3, 0));
}

TEST(SecretBufferTest, PagesStayOutOfCoreDumps) {
    SecretBuffer buffer(Bytes(32, 7));
    ASSERT_TRUE(buffer.keptOutOfDumps());
    const auto flags = vmFlagsOf(buffer.data());
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
}

TEST(SecretBufferTest, MovingLeavesTheSourceEmpty) {
    SecretBuffer a(Bytes{9, 9});
    SecretBuffer b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    // The moved-from buffer reports size 0 and a null pointer rather than sharing storage with b.
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(contents(b), (Bytes{9, 9}));
    SecretBuffer c(Bytes{1});
    c = std::move(b);
    EXPECT_EQ(contents(c), (Bytes{9, 9}));
    SecretBuffer empty;
    EXPECT_EQ(empty.size(), 0u);
    // Wiping a default-built, empty buffer must not fail.
    empty.wipe();
}

TEST(SecretBufferTest, CleanseZeroesAnyBuffer) {
    Bytes plain = {1, 2, 3};
    crypto::secureWipe(plain);
    EXPECT_EQ(plain, Bytes(3, 0));
    // An empty argument is accepted without error.
    crypto::secureWipe({});
}

}  // namespace
