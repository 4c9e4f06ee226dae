// One request/response pair as the connection and a context's handler share it.
// The connection makes one exchange and reuses it request after request; a context
// queue holds copies of the handle, so a connection retired while its request waits
// or runs frees nothing the handler still uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/server/http_records.h"

namespace zorbel {

struct HttpExchange {
    HttpExchange() { response.Reset(&handover, &handoverLock); }

    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    // The hand-over signal (response.notification points here). The lock guards
    // no field: the response state is atomic. It is held while the handler
    // changes the state and while the connection's response job looks at the
    // state before it waits, so no change falls between the look and the wait.
    std::mutex handoverLock;
    std::condition_variable handover;
    // The client has left: the connection was closed on the server's side or
    // failed. Set by the connection, once, for good; a request still queued is
    // then dropped before its handler runs.
    std::atomic<bool> departed{false};
    // No handler ran for the request and none will (its client left, or the
    // program stops): the response is done without an answer, and the
    // connection closes instead of sending. Set by the queue that dropped it,
    // cleared by the connection with the next request.
    std::atomic<bool> dropped{false};
    // The request was taken out of its queue for another connection's room and
    // answered 503 there: its connection ends with that answer. Cleared by the
    // connection with the next request.
    std::atomic<bool> putOff{false};
    // Called by whoever ends a queued request (the queue's job after the
    // handler, or the queue that dropped or put it off), once the response is
    // done: the connection waits for it on no thread of its own and starts
    // sending now. Set by the connection before it queues its first request;
    // never throws.
    std::function<void()> onAnswered;

    // Ends the exchange without an answer: dropped, and the response done.
    void Drop() {
        dropped.store(true);
        response.SetState(RZ_RESPONSE_DONE);
    }
    void Answered() {
        if (onAnswered) onAnswered();
    }
};

using HttpExchangeHandle = std::shared_ptr<HttpExchange>;

// What became of an exchange handed to a context's queue.
enum class QueueOutcome : std::int32_t {
    kQueued = 0,
    kFull,      // kRZMaxQueuedRequests wait already: nothing was queued
    kStopping,  // the program stops: nothing was queued
};

}  // namespace zorbel
