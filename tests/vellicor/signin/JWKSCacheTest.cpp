/*
 * Tests JWKSCache, which downloads a provider's key-set document over HTTP and keeps it under the
 * provider name for a fixed age. The fixture connects the cache to a pair of fake endpoints, a
 * pooled HTTP session, the test's own asio context, and a clock that returns the fixture's now
 * field, so a test moves time by changing now. keys() is a coroutine run to its end with
 * testsupport::await. Every download failure seen here surfaces as VellicorError("network").
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/signin/FakeEndpoints.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/JWKSCache.h"

using namespace std::chrono_literals;
using signin_support::CannedResponse;
using signin_support::FakeKeySetEndpoint;
using vellicor::Bytes;
using vellicor::JWKSCache;
using vellicor::VellicorError;

namespace {

// Turns Bytes into text so documents compare as strings.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class JWKSCacheTest : public ::testing::Test {
protected:
    JWKSCacheTest() {
        // Both endpoints answer by default. Tests swap in new answers to detect whether the cache
        // fetched again.
        fake.answerApple(CannedResponse{200, R"({"keys":["apple"]})"});
        fake.answerGoogle(CannedResponse{200, R"({"keys":["google"]})"});
    }

    std::string keys(const std::string& provider) { return text(testsupport::await(ctx, cache.keys(provider))); }
    VellicorError failure(const std::string& provider) {
        try {
            keys(provider);
        } catch (const VellicorError& e) {
            return e;
        }
        ADD_FAILURE() << "fetched";
        return VellicorError("none");
    }

    asio::io_context ctx;
    FakeKeySetEndpoint fake;
    // The clock lambda captures this, so the cache sees every later change to now.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
    JWKSCache cache{testsupport::pooledHttp(), ctx.get_executor(), [this] { return now; }, fake.endpoints()};
};

// The age is 600 seconds. At 599 the old document is still served without a hit, even though the
// endpoint's answer has changed. At 600 it is downloaded again.
TEST_F(JWKSCacheTest, ServesWithinItsAgeAndFetchesAgainAfterIt) {
    EXPECT_EQ(keys("apple"), R"({"keys":["apple"]})");
    EXPECT_EQ(fake.appleHits(), 1);
    now += 599s;
    fake.answerApple(CannedResponse{200, R"({"keys":["apple-new"]})"});
    EXPECT_EQ(keys("apple"), R"({"keys":["apple"]})");
    EXPECT_EQ(fake.appleHits(), 1);
    now += 1s;
    EXPECT_EQ(keys("apple"), R"({"keys":["apple-new"]})");
    EXPECT_EQ(fake.appleHits(), 2);
    // The age counts from the end of the new download.
    now += 599s;
    EXPECT_EQ(keys("apple"), R"({"keys":["apple-new"]})");
    EXPECT_EQ(fake.appleHits(), 2);
}

// Turning the clock back an hour puts the stored time in the future, and the entry is still
// served: a negative age counts as fresh.
TEST_F(JWKSCacheTest, AnEntryFromTheFutureCountsAsFresh) {
    keys("google");
    now -= 3600s;
    keys("google");
    EXPECT_EQ(fake.googleHits(), 1);
}

// Only the exact text "apple" picks Apple's endpoint, while "Apple" and "other" fetch Google's
// document. Each name still has its own entry, so there are three hits, and later repeats come
// from the cache.
TEST_F(JWKSCacheTest, EveryOtherProviderTextFetchesGooglesDocumentUnderItsOwnName) {
    EXPECT_EQ(keys("google"), R"({"keys":["google"]})");
    EXPECT_EQ(keys("Apple"), R"({"keys":["google"]})");
    EXPECT_EQ(keys("other"), R"({"keys":["google"]})");
    EXPECT_EQ(fake.googleHits(), 3);
    keys("other");
    keys("google");
    EXPECT_EQ(fake.googleHits(), 3);
    EXPECT_EQ(fake.appleHits(), 0);
}

// Only 200 is accepted. 301, 302 and 307 with Location, 304, 500 and 204 all give network, and the
// count on /elsewhere shows the target of a redirect is not fetched.
TEST_F(JWKSCacheTest, RefusesRedirectsAndEveryOtherStatus) {
    fake.server().answer("/elsewhere", CannedResponse{200, R"({"keys":["elsewhere"]})"});
    const std::vector<CannedResponse> answers = {
        {301, "moved", "text/plain", {{"Location", fake.server().url("/elsewhere")}}},
        {302, "found", "text/plain", {{"Location", "/elsewhere"}}},
        {307, "again", "text/plain", {{"Location", "/elsewhere"}}},
        {304, "", "text/plain", {}},
        {500, R"({"keys":[]})", "application/json", {}},
        {204, "", "text/plain", {}},
    };
    for (const auto& answer : answers) {
        fake.answerGoogle(answer);
        EXPECT_EQ(failure("google"), VellicorError("network")) << answer.status;
    }
    EXPECT_EQ(fake.server().hits("/elsewhere"), 0) << "a redirect is never followed";
}

// kMaxDocumentBytes is inclusive: a document of exactly that size is kept, and one byte more
// fails.
TEST_F(JWKSCacheTest, ADocumentOfTheLimitIsKeptAndOneByteMoreIsRefused) {
    fake.answerGoogle(CannedResponse{200, std::string(JWKSCache::kMaxDocumentBytes, 'k')});
    EXPECT_EQ(keys("google").size(), JWKSCache::kMaxDocumentBytes);
    fake.answerApple(CannedResponse{200, std::string(JWKSCache::kMaxDocumentBytes + 1, 'k')});
    EXPECT_EQ(failure("apple"), VellicorError("network"));
    // Nothing was stored: the next call downloads again.
    fake.answerApple(CannedResponse{200, "small"});
    EXPECT_EQ(keys("apple"), "small");
    EXPECT_EQ(fake.appleHits(), 2);
}

// Once the entry has expired, each failed download throws instead of serving the old text. The
// first download plus two failures make three hits.
TEST_F(JWKSCacheTest, AFailedRefreshNeverServesTheStaleEntry) {
    EXPECT_EQ(keys("apple"), R"({"keys":["apple"]})");
    now += 600s;
    fake.answerApple(CannedResponse{503, "down"});
    EXPECT_EQ(failure("apple"), VellicorError("network"));
    EXPECT_EQ(failure("apple"), VellicorError("network"));
    EXPECT_EQ(fake.appleHits(), 3);
    fake.answerApple(CannedResponse{200, "fresh"});
    EXPECT_EQ(keys("apple"), "fresh");
}

TEST(JWKSCacheNetwork, AnUnreachableEndpointIsNetwork) {
    asio::io_context ctx;
    vellicor::ProviderEndpoints endpoints;
    {
        FakeKeySetEndpoint gone;
        endpoints = gone.endpoints();
    }
    // The endpoints come from a fake server that has already been destroyed, so nothing answers at
    // those addresses. The clock is left empty.
    JWKSCache cache(testsupport::pooledHttp(), ctx.get_executor(), {}, endpoints);
    try {
        testsupport::await(ctx, cache.keys("google"));
        FAIL() << "fetched";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("network"));
    }
}

// The two calls are spawned before either runs, and the cache does not merge them: each one
// downloads, so there are two hits.
TEST_F(JWKSCacheTest, TwoConcurrentFirstCallsBothDownload) {
    auto first = runtime::Task<Bytes>::spawn(ctx.get_executor(), cache.keys("google"));
    auto second = runtime::Task<Bytes>::spawn(ctx.get_executor(), cache.keys("google"));
    EXPECT_EQ(text(testsupport::await(ctx, first.value())), R"({"keys":["google"]})");
    EXPECT_EQ(text(testsupport::await(ctx, second.value())), R"({"keys":["google"]})");
    EXPECT_EQ(fake.googleHits(), 2);
}

}  // namespace
