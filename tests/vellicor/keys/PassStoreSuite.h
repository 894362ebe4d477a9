/*
 * A typed googletest suite for the contract every PassStore must meet: missing items read as none
 * and delete without error, writes replace, items and services stay apart, empty values differ
 * from none, and concurrent writers leave one whole value. Each factory type supplies a static
 * make(service) and a boolean sharesAcrossHandles, and the suite runs through
 * INSTANTIATE_TYPED_TEST_SUITE_P. Every test takes its store from uniqueService, so items left by
 * earlier runs of a persistent store are not read back.
 */
#pragma once

// The behaviour every PassStore shares, as a typed test suite. A test program instantiates it
// with a fixture type that has `static std::shared_ptr<vellicor::PassStore> make(service)`.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vellicor/keys/PassStore.h"

namespace keystest {

// make builds a store for a fresh service from the factory.
template <class Factory>
class PassStoreSuite : public ::testing::Test {
protected:
    // A service name no other test uses, so runs against a real store never see old items.
    std::string uniqueService(const std::string& stem) {
        // The counter is shared by every test of one factory type and is atomic, so concurrent
        // calls still get distinct numbers; the process id keeps concurrent test processes apart.
        static std::atomic<int> counter{0};
        return "dev.brenvik.test." + stem + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    }
    std::shared_ptr<vellicor::PassStore> make(const std::string& stem) { return Factory::make(uniqueService(stem)); }
};

TYPED_TEST_SUITE_P(PassStoreSuite);

TYPED_TEST_P(PassStoreSuite, AMissingKeyReadsAsNoneAndDeletesCleanly) {
    auto store = this->make("missing");
    EXPECT_EQ(store->read("never"), std::nullopt);
    // Removing something absent must not throw, and it stays absent.
    EXPECT_NO_THROW(store->remove("never"));
    EXPECT_EQ(store->read("never"), std::nullopt);
}

TYPED_TEST_P(PassStoreSuite, WriteThenReadGivesTheBytesAndASecondWriteReplacesThem) {
    auto store = this->make("write");
    const vellicor::Bytes first = {0x00, 0x01, 0xFF, 0x80, 0x00};  // not text, holds NULs
    const vellicor::Bytes second = {0x42};
    store->write("item", first);
    EXPECT_EQ(store->read("item"), first);
    // A second write to the same name replaces the value rather than adding to it.
    store->write("item", second);
    EXPECT_EQ(store->read("item"), second);
    store->remove("item");
    EXPECT_EQ(store->read("item"), std::nullopt);
}

TYPED_TEST_P(PassStoreSuite, KeysAreSeparateAndValuesMayBeLarge) {
    auto store = this->make("keys");
    vellicor::Bytes big(4096);
    // Bytes cycle through i * 31 modulo 256, so the 4096 values are not all the same byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    store->write("keyhole", {'h'});
    // keyhole is a prefix of keyhole:abc, yet the two must remain separate items.
    store->write("keyhole:abc", big);
    store->write("key with spaces and ü", {1, 2, 3});
    EXPECT_EQ(store->read("keyhole"), vellicor::Bytes{'h'});
    EXPECT_EQ(store->read("keyhole:abc"), big);
    EXPECT_EQ(store->read("key with spaces and ü"), (vellicor::Bytes{1, 2, 3}));
    store->remove("keyhole");
    EXPECT_EQ(store->read("keyhole"), std::nullopt);
    // Removing the shorter name leaves the longer one intact.
    EXPECT_EQ(store->read("keyhole:abc"), big);
}

TYPED_TEST_P(PassStoreSuite, AnEmptyValueIsStoredAndDiffersFromNone) {
    auto store = this->make("empty");
    // A written empty value must read back as present but empty, not as none.
    store->write("e", {});
    auto read = store->read("e");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->empty());
}

TYPED_TEST_P(PassStoreSuite, StoresOfDifferentServicesDoNotSeeEachOther) {
    auto a = this->make("a");
    auto b = this->make("b");
    a->write("shared", {0xA});
    b->write("shared", {0xB});
    EXPECT_EQ(a->read("shared"), vellicor::Bytes{0xA});
    EXPECT_EQ(b->read("shared"), vellicor::Bytes{0xB});
    a->remove("shared");
    EXPECT_EQ(a->read("shared"), std::nullopt);
    EXPECT_EQ(b->read("shared"), vellicor::Bytes{0xB});
}

// Both handles are made before the check, so a store that does not share must still open twice
// without error.
TYPED_TEST_P(PassStoreSuite, TwoHandlesOnOneServiceShareItems) {
    const auto service = this->uniqueService("handles");
    auto first = TypeParam::make(service);
    auto second = TypeParam::make(service);
    // Only stores that report sharing across handles must show the first handle's write through
    // the second.
    if (!TypeParam::sharesAcrossHandles) GTEST_SKIP() << "each handle is its own store";
    first->write("k", {7});
    EXPECT_EQ(second->read("k"), vellicor::Bytes{7});
}

TYPED_TEST_P(PassStoreSuite, ConcurrentWritersLeaveOneOfTheirValues) {
    auto store = this->make("threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([store, t] {
            // Four threads each write their own one-byte value five times.
            for (int i = 0; i < 5; ++i) store->write("race", {static_cast<std::uint8_t>(t)});
        });
    }
    for (auto& th : threads) th.join();
    auto value = store->read("race");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->size(), 1u);
    // The survivor must be exactly one byte and one of the thread values 0 to 3, never a mix or a
    // longer value.
    EXPECT_LT((*value)[0], 4);
}

// Each TYPED_TEST_P above must be named here, or googletest reports the suite as incomplete.
REGISTER_TYPED_TEST_SUITE_P(PassStoreSuite, AMissingKeyReadsAsNoneAndDeletesCleanly,
                            WriteThenReadGivesTheBytesAndASecondWriteReplacesThem, KeysAreSeparateAndValuesMayBeLarge,
                            AnEmptyValueIsStoredAndDiffersFromNone, StoresOfDifferentServicesDoNotSeeEachOther,
                            TwoHandlesOnOneServiceShareItems, ConcurrentWritersLeaveOneOfTheirValues);

}  // namespace keystest
