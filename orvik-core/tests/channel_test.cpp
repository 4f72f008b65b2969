/*
 * Checks a channel that carries values from any number of Sender copies to one receiver. The
 * receiver polls with try_recv, which yields a value, Empty or Disconnected. Dropping an end is
 * what signals the other side, so the tests move an end into a local of an inner block, where it
 * is destroyed at once.
 */
#include "orvik_core/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using orvik_core::channel;
using orvik_core::TryRecv;

TEST(Channel, DeliversInOrderThenEmpty) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
    EXPECT_EQ(std::get<int>(rx.try_recv()), 2);
    EXPECT_EQ(std::get<TryRecv>(rx.try_recv()), TryRecv::Empty);
}

TEST(Channel, QueuedMessagesComeBeforeDisconnected) {
    auto [tx, rx] = channel<std::string>();
    tx.send("last words");
    { auto moved = std::move(tx); }
    EXPECT_EQ(std::get<std::string>(rx.try_recv()), "last words");
    EXPECT_EQ(std::get<TryRecv>(rx.try_recv()), TryRecv::Disconnected);
}

TEST(Channel, DisconnectsOnlyWhenTheLastSenderCopyIsDropped) {
    auto [tx, rx] = channel<int>();
    // A second sender on the heap, so that reset() can drop it at a chosen moment. Until then the
    // channel reports Empty, not Disconnected.
    auto copy = std::make_unique<orvik_core::Sender<int>>(tx);
    { auto gone = std::move(tx); }
    EXPECT_EQ(std::get<TryRecv>(rx.try_recv()), TryRecv::Empty);
    copy.reset();
    EXPECT_EQ(std::get<TryRecv>(rx.try_recv()), TryRecv::Disconnected);
}

TEST(Channel, SendFailsAfterReceiverDropped) {
    auto [tx, rx] = channel<int>();
    { auto gone = std::move(rx); }
    const auto refused = tx.send(3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), orvik_core::SendError::Disconnected);
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = channel<int>();
    std::vector<std::thread> producers;
    // Each thread gets its own copy of the sender, destroyed with the thread's lambda.
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([tx = tx] {
            for (int i = 0; i < 10000; ++i) tx.send(1);
        });
    { auto gone = std::move(tx); }
    long total = 0;
    // Ends only on Disconnected, so the original sender had to be dropped above, or this would
    // spin forever. The sum must be 4 * 10000 * 1.
    for (;;) {
        auto r = rx.try_recv();
        if (auto* v = std::get_if<int>(&r)) {
            total += *v;
        } else if (std::get<TryRecv>(r) == TryRecv::Disconnected) {
            break;
        }
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, 40000);
}
