/*
 * Tests RZDevice_w_queue, where devices pass RZDeviceMessage objects through an inbox and an
 * outbox. Deliver puts a message from a linked sender into the target's inbox and then runs the
 * target's pump. A pass of the pump consults KeepInbox and HoldOutbox to decide whether inbox
 * messages stay and whether outbox messages go out to linked targets. Messages whose target is not
 * linked are destroyed, and payloads count their destruction so the tests see which messages were
 * dropped. Links hold on both sides and vanish from peers when a device is destroyed; the last
 * test drives two devices from two threads to check that mutual delivery finishes.
 */
#include "framework/server/device_w_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Counted : zorbel::DevicePayload {
    explicit Counted(std::atomic<int>& counter) : destroyed(counter) {}
    ~Counted() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

// Builds a message carrying one counted payload; with no target given it has a null target.
std::unique_ptr<RZDeviceMessage> Message(std::atomic<int>& destroyed,
                                         RZDevice_w_queue* target = nullptr) {
    auto message = std::make_unique<RZDeviceMessage>();
    message->target = target;
    message->objects.push_back(std::make_unique<Counted>(destroyed));
    return message;
}

// Counts pumps and passes (every pass asks KeepInbox once).
struct Device : RZDevice_w_queue {
    Device() : RZDevice_w_queue(nullptr) {}
    // Returning false lets the pump destroy what is in the inbox; true keeps it there for
    // TakeInbox.
    bool KeepInbox() override {
        ++passes;
        return keep;
    }
    // Returning true keeps outbox messages from being sent during the pass.
    bool HoldOutbox() override { return hold; }
    void Run() override {
        ++runs;
        RZDevice_w_queue::Run();
    }
    bool keep = false, hold = false;
    std::atomic<int> runs{0}, passes{0};
};

}  // namespace

TEST(DeviceQueue, MessageFromAnUnlinkedSenderIsDestroyedAndThePumpStillRuns) {
    Device sender, target;
    std::atomic<int> destroyed{0};
    // The sender was never linked to the target, so the message is destroyed on arrival, yet
    // Deliver still runs the pump once.
    target.Deliver(Message(destroyed), &sender);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(target.InboxSize(), 0u);
    EXPECT_EQ(target.runs, 1);
    // With nothing to do the pump makes one pass and ends.
    target.passes = 0;
    // A null message still triggers a run, which makes exactly one pass.
    target.Deliver(nullptr, &sender);
    EXPECT_EQ(target.runs, 2);
    EXPECT_EQ(target.passes, 1);
}

TEST(DeviceQueue, KeptInboxAndHeldOutboxStayThroughThePump) {
    struct {
        bool keep, hold;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " hold " << c.hold);
        Device peer, device;
        // The peer keeps its inbox so whatever reaches it stays countable.
        peer.keep = true;
        device.keep = c.keep;
        device.hold = c.hold;
        // Linking from the peer's side is enough for the device both to accept from the peer and
        // to send to it.
        peer.LinkTo(&device);
        std::atomic<int> destroyed{0};
        device.PostToOutbox(Message(destroyed, &peer));
        // This one Deliver runs the device's pump, which handles both queues. With keep off, the
        // inbox message is destroyed (destroyed 1). With hold off, the outbox message moves to the
        // peer, which keeps it rather than destroying it.
        device.Deliver(Message(destroyed), &peer);
        EXPECT_EQ(device.InboxSize(), c.keep ? 1u : 0u);
        EXPECT_EQ(device.OutboxSize(), c.hold ? 1u : 0u);
        EXPECT_EQ(destroyed, c.keep ? 0 : 1);
        RZDevice_w_queue::Queue arrived = peer.TakeInbox();
        ASSERT_EQ(arrived.size(), c.hold ? 0u : 1u);
        if (!arrived.empty()) {
            // A sent message carries the sending device as its sender.
            EXPECT_EQ(arrived.front()->sender, &device);
        }
    }
}

TEST(DeviceQueue, OutboxMessageToAnUnlinkedTargetIsDestroyed) {
    Device device, stranger;
    stranger.keep = true;
    std::atomic<int> destroyed{0};
    // Neither a target with no link nor a null target can receive, so the pump destroys both
    // messages.
    device.PostToOutbox(Message(destroyed, &stranger));
    device.PostToOutbox(Message(destroyed, nullptr));
    device.Run();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(device.OutboxSize(), 0u);
    EXPECT_EQ(stranger.InboxSize(), 0u);
}

TEST(DeviceQueue, LaterRunPumpsAgain) {
    Device device, peer;
    peer.keep = true;
    device.LinkTo(&peer);
    std::atomic<int> destroyed{0};
    // Each Run sends that round's message, so the peer's kept inbox grows by one per round.
    for (int round = 1; round <= 3; ++round) {
        device.PostToOutbox(Message(destroyed, &peer));
        device.Run();
        EXPECT_EQ(peer.InboxSize(), static_cast<std::size_t>(round));
    }
}

TEST(DeviceQueue, DestroyedDeviceLeavesItsPeersLinkSets) {
    Device before, after;
    auto middle = std::make_unique<Device>();
    middle->LinkTo(&after);       // after's second set holds middle
    before.LinkTo(middle.get());  // before's first set holds middle
    before.LinkTo(&after);
    ASSERT_EQ(before.LinkCount(), 2u);
    ASSERT_EQ(after.LinkCount(), 2u);
    // Destroying middle removes it from both peers' link sets and leaves the before–after link in
    // place.
    middle.reset();
    EXPECT_EQ(before.LinkCount(), 1u);
    EXPECT_EQ(after.LinkCount(), 1u);
    EXPECT_TRUE(before.IsLinked(&after));
    EXPECT_TRUE(after.IsLinked(&before));
}

namespace {

struct Hops : zorbel::DevicePayload {
    explicit Hops(int count) : left(count) {}
    int left;
};

// Sends every message it receives back to its sender until the hops run out.
struct Bouncer : RZDevice_w_queue {
    Bouncer() : RZDevice_w_queue(nullptr) {}
    bool KeepInbox() override { return true; }
    void Run() override {
        for (auto& message : TakeInbox()) {
            ++received;
            // The test reads the old value of left before decrementing it. A message starting at
            // kHops is therefore sent back kHops times and received kHops + 1 times.
            if (static_cast<Hops*>(message->objects.front().get())->left-- > 0) {
                // Making the sender the new target returns the message to where it came from.
                message->target = message->sender;
                PostToOutbox(std::move(message));
            }
        }
        // The base pump then sends what was just posted to the outbox.
        RZDevice_w_queue::Run();
    }
    std::atomic<int> received{0};
};

}  // namespace

TEST(DeviceQueue, TwoDevicesDeliverToEachOtherFromTwoThreads) {
    static constexpr int kMessages = 20, kHops = 30;
    Bouncer left, right;
    left.LinkTo(&right);
    right.LinkTo(&left);
    auto send = [](Bouncer& to, Bouncer& from) {
        for (int i = 0; i < kMessages; ++i) {
            auto message = std::make_unique<RZDeviceMessage>();
            message->objects.push_back(std::make_unique<Hops>(kHops));
            to.Deliver(std::move(message), &from);
        }
    };
    // Running the threads under std::async lets the main thread wait with a limit; a deadlock then
    // aborts with a message instead of hanging the test run.
    auto both = std::async(std::launch::async, [&] {
        std::thread one([&] { send(left, right); });
        std::thread two([&] { send(right, left); });
        one.join();
        two.join();
    });
    if (both.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "devices delivering to each other are deadlocked\n");
        std::abort();
    }
    // A pump ends after its last pass; what came later waits for the next run.
    for (int i = 0; i < 1000 && (left.OutboxSize() + right.OutboxSize() + left.InboxSize() +
                                 right.InboxSize()) != 0;
         ++i) {
        // Runs both pumps until no queue holds anything, for at most 1000 rounds.
        left.Run();
        right.Run();
    }
    // 2 senders × 20 messages × 31 receipts each gives 1240.
    EXPECT_EQ(left.received + right.received, 2 * kMessages * (kHops + 1));
}
