// The jobs of one connection and what they ask of the server around them:
// "manage" (ManageConnection) reads requests and dispatches them, "manage
// request" (RespondToConnection) sends the answers; both share the worker.
#pragma once

#include <functional>
#include <memory>

#include "framework/server/http_records.h"
#include "framework/server/worker_object.h"

class RZHTMLStartKontext;

namespace zorbel {

// What the connection's two jobs ask of the server around them.
struct ConnectionHooks {
    // The context for a complete request (declaration: its "lyraxid", may be null);
    // null answers 404.
    std::function<std::shared_ptr<RZHTMLStartKontext>(std::unique_ptr<RZContextDeclaration>)>
        resolve;
    // What a sent response declares (new context, ids, drop list).
    std::function<void(std::unique_ptr<RZContextDeclaration>)> declared;
    // Runs RespondToConnection for the worker on another thread (a job).
    std::function<void(std::shared_ptr<RZStandardWorkerObjectHTTP>)> startResponder;
    // A body being received took more memory: bodies that stalled may have to
    // make room within the memory budget. May be empty.
    std::function<void()> bodyGrew;
};

// Reads any complete request the worker's input holds and dispatches it, then
// starts the response job when none runs. True when a request was dispatched.
bool ServeInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                const ConnectionHooks& hooks);
// The reading loop of a connection ("manage"): runs while the worker is alive
// and the connection open; closes the connection when it ends. Never throws.
void ManageConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks);
// The sending loop of a connection ("manage request"): sends each finished
// response whole, serves pipelined requests already received, and ends when
// nothing is left to send. Started only when an answer is not done at once (a
// page request) or the client takes its bytes slowly: a done answer is sent by
// the job that read its request. Never throws.
void RespondToConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                         const ConnectionHooks& hooks);

}  // namespace zorbel
