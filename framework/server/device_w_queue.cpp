/*
 * Devices pass messages over links. PostToOutbox queues a message, and the pump in Run forwards it
 * through Deliver, which accepts it only from a linked sender and then runs the target's own pump.
 * Each queue is swapped out under its mutex and handled after the lock is released.
 */
#include "framework/server/device_w_queue.h"

#include <chrono>
#include <thread>

#include "framework/server/limits.h"

RZDeviceMessage::~RZDeviceMessage() {
    // Resetting each slot in index order fixes the destruction order, first object first, whatever
    // order the vector's own destruction would use.
    for (auto& object : objects) object.reset();
}

RZDevice_w_queue::RZDevice_w_queue(void* owner_) : owner(owner_) {}

RZDevice_w_queue::~RZDevice_w_queue() {
    std::lock_guard lock(linkMutex);
    // A peer in firstLinks holds this device in its second set, hence the crossed unlink calls.
    for (RZDevice_w_queue* peer : firstLinks) UnlinkFromPeerSecondSet(peer);
    for (RZDevice_w_queue* peer : secondLinks) UnlinkFromPeerFirstSet(peer);
    firstLinks.clear();
    secondLinks.clear();
}

bool RZDevice_w_queue::KeepInbox() { return false; }

bool RZDevice_w_queue::HoldOutbox() { return false; }

void RZDevice_w_queue::Run() {
    {
        std::lock_guard lock(runMutex);
        if (running) {
            passAgain = true;
            return;
        }
        running = true;
        passAgain = false;
    }
    try {
        for (int pass = 1;; ++pass) {
            std::size_t handled = EmptyInbox();
            handled += SendOutbox();
            {
                std::lock_guard lock(runMutex);
                // An idle pass ends the pump at once: a delivery with nothing to do
                // costs no pause. What arrives after the last pass waits for the
                // next Run.
                bool more = (handled != 0 || passAgain) && pass < kRZDevicePumpPasses;
                passAgain = false;
                if (!more) {
                    running = false;
                    return;
                }
            }
            // The pause holds no run mutex, so a Run during it can set passAgain.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRZDevicePumpPauseMs));
        }
    } catch (...) {
        std::lock_guard lock(runMutex);
        running = false;
        throw;
    }
}

void RZDevice_w_queue::Deliver(std::unique_ptr<RZDeviceMessage> message, RZDevice_w_queue* sender) {
    if (message && IsLinked(sender)) {
        message->sender = sender;
        std::lock_guard lock(inboxMutex);
        inbox.push_back(std::move(message));
    }
    // After an accepted push the pointer is already empty, so this only destroys a refused
    // message, outside the inbox lock.
    message.reset();  // refused: destroyed, payload included
    Run();
}

bool RZDevice_w_queue::IsLinked(RZDevice_w_queue* device) {
    if (device == nullptr) return false;
    std::lock_guard lock(linkMutex);
    return firstLinks.count(device) != 0 || secondLinks.count(device) != 0;
}

std::size_t RZDevice_w_queue::EmptyInbox() {
    if (KeepInbox()) return 0;
    Queue dropped;
    {
        std::lock_guard lock(inboxMutex);
        dropped.swap(inbox);
    }
    return dropped.size();  // destroyed here, outside the lock
}

std::size_t RZDevice_w_queue::SendOutbox() {
    if (HoldOutbox()) return 0;
    Queue sending;
    {
        std::lock_guard lock(outboxMutex);
        sending.swap(outbox);
    }
    // The count includes messages destroyed for an unlinked target, so they too earn the pump
    // another pass.
    std::size_t handled = sending.size();
    for (auto& message : sending) {
        RZDevice_w_queue* target = message->target;
        if (IsLinked(target))
            target->Deliver(std::move(message), this);
        else
            message.reset();
    }
    return handled;
}

void RZDevice_w_queue::UnlinkFromPeerFirstSet(RZDevice_w_queue* peer) {
    if (peer == nullptr) return;
    std::lock_guard lock(peer->linkMutex);
    peer->firstLinks.erase(this);
}

void RZDevice_w_queue::UnlinkFromPeerSecondSet(RZDevice_w_queue* peer) {
    if (peer == nullptr) return;
    std::lock_guard lock(peer->linkMutex);
    peer->secondLinks.erase(this);
}

void RZDevice_w_queue::LinkTo(RZDevice_w_queue* peer) {
    if (peer == nullptr || peer == this) return;
    // scoped_lock takes both mutexes without lock-order deadlock, and the sets ignore a repeated
    // link.
    std::scoped_lock lock(linkMutex, peer->linkMutex);
    firstLinks.insert(peer);
    peer->secondLinks.insert(this);
}

void RZDevice_w_queue::PostToOutbox(std::unique_ptr<RZDeviceMessage> message) {
    if (!message) return;
    std::lock_guard lock(outboxMutex);
    // The pump does not run here; the message waits for the next Run or Deliver.
    outbox.push_back(std::move(message));
}

RZDevice_w_queue::Queue RZDevice_w_queue::TakeInbox() {
    Queue taken;
    std::lock_guard lock(inboxMutex);
    taken.swap(inbox);
    return taken;
}

std::size_t RZDevice_w_queue::InboxSize() {
    std::lock_guard lock(inboxMutex);
    return inbox.size();
}

std::size_t RZDevice_w_queue::OutboxSize() {
    std::lock_guard lock(outboxMutex);
    return outbox.size();
}

std::size_t RZDevice_w_queue::LinkCount() {
    std::lock_guard lock(linkMutex);
    return firstLinks.size() + secondLinks.size();
}
