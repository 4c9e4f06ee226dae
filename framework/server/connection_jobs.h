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

// What the connection's two jobs ask of the server around them. Shared by the
// connection's jobs and its hand-over (HttpExchange::onAnswered), which hold it
// as long as they may call it.
struct ConnectionHooks : std::enable_shared_from_this<ConnectionHooks> {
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
    // The connection's last job has ended: its socket goes. May be empty (the
    // socket then closes with the worker).
    std::function<void(RZStandardWorkerObjectHTTP&)> retire;
};

// A job of a connection: "manage" or "manage request".
using ConnectionJob = void (*)(const std::shared_ptr<RZStandardWorkerObjectHTTP>&,
                               const ConnectionHooks&);

// Runs a job of the connection that entered it (RZStandardWorkerObject::
// EnterJob), then leaves it; the last job out retires the connection. Never
// throws.
void RunConnectionJob(ConnectionJob job, const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks);

// Reads any complete request the worker's input holds and dispatches it, then
// starts the response job when none runs. True when a request was dispatched.
bool ServeInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                const ConnectionHooks& hooks);
// The reading loop of a connection ("manage"): runs while the worker is alive
// and the connection open; closes the connection when it ends, unless reading
// stopped while the responder claim is held (answers still to send): whoever
// holds it closes. Never throws.
void ManageConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks);
// The sending loop of a connection ("manage request"): sends each finished
// response whole, serves pipelined requests already received, and ends when
// nothing is left to send. A job of its own when an answer is not done at once
// (a page request), the client takes its bytes slowly, or reading queued
// output of its own; the reading job runs it itself at the client's end of
// input, or when no job could be started. A done answer is sent by the job
// that read its request. Never throws.
void RespondToConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                         const ConnectionHooks& hooks);

}  // namespace zorbel
