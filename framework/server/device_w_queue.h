// RZDevice_w_queue, the base of every context: a device with an inbox and an
// outbox of messages, links to peer devices and a pump that empties the inbox and
// forwards the outbox to linked peers. Each queue owns its messages; a message
// owns its payload. Peers are not owned.
//
// Locks: the link mutex guards the two link sets, the inbox and outbox mutexes
// their queues, the run mutex the running flag. No lock is held while a message is
// delivered to another device or a payload is destroyed, so two devices that
// deliver to each other from two threads cannot deadlock. Linked devices are
// destroyed one at a time by their owner, and never while another thread
// delivers to them.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class RZDevice_w_queue;

namespace zorbel {

// What a message carries; destroyed through its virtual destructor.
class DevicePayload {
  public:
    virtual ~DevicePayload() = default;
};

}  // namespace zorbel

// A message between devices, owned by the queue that holds it.
class RZDeviceMessage {
  public:
    RZDeviceMessage() = default;
    // Destroys the payload in order, first object first.
    ~RZDeviceMessage();
    RZDeviceMessage(const RZDeviceMessage&) = delete;
    RZDeviceMessage& operator=(const RZDeviceMessage&) = delete;

    RZDevice_w_queue* sender = nullptr;  // set when the target accepts the message
    RZDevice_w_queue* target = nullptr;  // where the sender's pump forwards it
    std::vector<std::unique_ptr<zorbel::DevicePayload>> objects;
};

class RZDevice_w_queue {
  public:
    using Queue = std::list<std::unique_ptr<RZDeviceMessage>>;

    // The owner is kept for subclasses and not used here.
    explicit RZDevice_w_queue(void* owner);
    // Removes this device from the opposite link set of every peer, then
    // destroys the messages still queued.
    virtual ~RZDevice_w_queue();
    RZDevice_w_queue(const RZDevice_w_queue&) = delete;
    RZDevice_w_queue& operator=(const RZDevice_w_queue&) = delete;

    // True keeps the inbox through the pump (the device reads it itself).
    virtual bool KeepInbox();
    // True keeps the outbox back from the pump.
    virtual bool HoldOutbox();
    // The pump: passes of EmptyInbox then SendOutbox, 1 ms apart, for as long as a
    // pass had work but at most kRZDevicePumpPasses; one pump per device at a time.
    // A Run while the pump goes returns at once and the pump makes one more pass,
    // so a message that arrives meanwhile is never left behind.
    virtual void Run();

    // Called on the target: accepts the message into the inbox when the sender is
    // linked with this device in either direction (else destroys it), then runs
    // the pump, also when the message is null.
    void Deliver(std::unique_ptr<RZDeviceMessage> message, RZDevice_w_queue* sender);

    // False for null; true when the device is in either link set.
    bool IsLinked(RZDevice_w_queue* device);
    // Messages handled: the inbox destroyed unless KeepInbox, the outbox forwarded
    // (to targets linked with this device, others destroyed) unless HoldOutbox.
    std::size_t EmptyInbox();
    std::size_t SendOutbox();

    // Under the peer's link mutex, removes this device from the peer's first
    // (respectively second) link set.
    void UnlinkFromPeerFirstSet(RZDevice_w_queue* peer);
    void UnlinkFromPeerSecondSet(RZDevice_w_queue* peer);

    // Links this device to the peer: the peer joins this device's first link set
    // and this device the peer's second, under both link mutexes.
    void LinkTo(RZDevice_w_queue* peer);
    // Queues a message for the next pump; its target says where it goes.
    void PostToOutbox(std::unique_ptr<RZDeviceMessage> message);
    // The inbox, taken out whole (for devices that keep it).
    Queue TakeInbox();

    std::size_t InboxSize();
    std::size_t OutboxSize();
    // Peers in both link sets together.
    std::size_t LinkCount();

  protected:
    void* owner;

  private:
    std::recursive_mutex linkMutex;
    Queue inbox;
    Queue outbox;
    std::set<RZDevice_w_queue*> firstLinks;   // peers this device is linked to
    std::set<RZDevice_w_queue*> secondLinks;  // peers linked to this device
    std::mutex inboxMutex;
    std::mutex outboxMutex;
    std::mutex runMutex;
    bool running = false;
    bool passAgain = false;  // a Run arrived while the pump went
};
