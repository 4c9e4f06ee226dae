// The states of a connection worker, shared with the request head parser, whose
// result names the state a parsed head leads to.
#pragma once

#include <cstdint>

namespace zorbel {

// A request passes them in the order 0 1 2 (7) (5) 3 8 9 6 (4) and back to 0:
// the body states 5 and 4 only when there is a body to read or to send, 7 only
// for an upload that waits for memory before its body is read.
enum class WorkerState : std::int32_t {
    kIdle = 0,            // no request in progress
    kHead = 1,            // collecting the head
    kHeadComplete = 2,    // the head is complete, to be parsed
    kComplete = 3,        // request complete, not yet dispatched
    kSending = 4,         // body or file being queued
    kBody = 5,            // collecting the body
    kHeadOut = 6,         // head to be queued
    kWaitingForRoom = 7,  // an upload's head waits for memory; its body stays unread
    kWaiting = 8,         // waiting for the context's response
    kSettling = 9,        // response taken, status being settled
    // The parser's verdict on a head it refuses; the worker never rests here but
    // answers the head itself (kComplete) and closes after the answer.
    kBadRequest = 99,
};

}  // namespace zorbel
