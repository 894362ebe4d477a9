#include "app/AppServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/common/Await.h"
#include "vellicor/local/LocalAddress.h"

namespace {

// What pairing reads of this device comes from the system: the loopback interface is always
// listed, so an empty list would mean the root handed out no interfaces at all.
TEST(AppServices, HandsOutTheSystemsInterfaces) {
    quillon::app::AppServices services;
    ASSERT_NE(services.interfaces(), nullptr);
    const auto entries = services.interfaces()->entries();
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](const auto& e) { return e.loopback && e.up; }));
    // Every private address found is one of this device's (none may be the case in a sandbox).
    for (const auto& address : vellicor::LocalAddress::current(*services.interfaces())) {
        EXPECT_TRUE(vellicor::LocalAddress::isPrivate(address)) << address;
    }
    EXPECT_NE(services.keychain(), nullptr);
    EXPECT_NE(services.http(), nullptr);
}

TEST(AppServices, RunsIoWorkOnItsOwnThread) {
    quillon::app::AppServices services;
    std::promise<std::thread::id> ran;
    asio::post(services.io(), [&] { ran.set_value(std::this_thread::get_id()); });
    auto seen = ran.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(seen.get(), std::this_thread::get_id());
}

// Work still queued when the process ends, on either context, can own what lives on the other
// (a sign-out that never ran holds the controller, whose strands are the I/O thread's). The
// sanitizer sees any use of a context already destroyed while such work is dropped.
TEST(AppServices, WorkLeftQueuedIsDroppedWhileEveryContextItOwnsExists) {
    auto services = std::make_unique<quillon::app::AppServices>();
    ASSERT_TRUE(services->finish(std::chrono::seconds(20)));
    // Posted after the finish, so never run: each holds a strand of the other context.
    asio::post(services->blockingPool().executor(), [onIo = asio::make_strand(services->io())] {});
    asio::post(services->io(), [onPool = asio::make_strand(services->blockingPool().executor())] {});
    services.reset();
}

// Work dropped from one queue can hand work on to the other as it goes (a continuation that posts
// its ending elsewhere). What it hands on holds the context it came from, and is dropped while
// that context still exists.
TEST(AppServices, WorkHandedOnWhileAQueueIsDroppedIsDroppedWhileEveryContextItOwnsExists) {
    auto services = std::make_unique<quillon::app::AppServices>();
    ASSERT_TRUE(services->finish(std::chrono::seconds(20)));
    struct HandsOn {
        std::function<void()> handOn;
        ~HandsOn() { handOn(); }
    };
    auto& pool = services->blockingPool();
    const auto io = services->io();
    // Left queued on the I/O thread: dropped, it posts to the pool a job holding an I/O strand.
    auto fromIo = std::make_shared<HandsOn>();
    fromIo->handOn = [&pool, io] { asio::post(pool.executor(), [onIo = asio::make_strand(io)] {}); };
    asio::post(io, [fromIo = std::move(fromIo)] {});
    // And the other way round: dropped from the pool, it posts to the I/O thread a job holding
    // a strand of the pool.
    auto fromPool = std::make_shared<HandsOn>();
    fromPool->handOn = [&pool, io] { asio::post(io, [onPool = asio::make_strand(pool.executor())] {}); };
    asio::post(pool.executor(), [fromPool = std::move(fromPool)] {});
    services.reset();
}

}  // namespace
