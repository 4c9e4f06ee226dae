// The jobs of one connection: "manage" reads and dispatches, "manage request"
// sends, and the hooks through which they reach the application.
#include "framework/server/connection_jobs.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/platform/net.h"
#include "core/text.h"
#include "framework/server/application.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"

using zorbel::WorkerState;

namespace zorbel {

namespace {

// Takes a finished answer as far as the output queue lets it, hands what it
// declares to the server, and sends what is queued.
FlushResult WriteAndFlush(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                          const ConnectionHooks& hooks) {
    std::unique_ptr<RZContextDeclaration> declaration = worker->WriteResponse();
    if (declaration && hooks.declared) hooks.declared(std::move(declaration));
    return worker->FlushOutput();
}

// Hands the connection's sending to a response job; the caller holds the
// responder claim.
void StartResponseJob(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks) {
    try {
        hooks.startResponder(worker);
    } catch (...) {
        // No job could be started: send from here, so the request is answered.
        RespondToConnection(worker, hooks);
    }
}

// Sends a response that is already done from the caller's job, and pipelined
// answers that are done at once after it. The caller holds the responder claim;
// true when everything went out and the claim was given back, false when the
// claim went on to a response job (a page request is being handled, or the
// client takes the bytes slowly) or the connection ended.
bool SendDoneResponses(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                       const ConnectionHooks& hooks) {
    for (;;) {
        const FlushResult flushed = WriteAndFlush(worker, hooks);
        if (flushed == FlushResult::kStalled || flushed == FlushResult::kFailed) {
            worker->Close();
            worker->ReleaseResponderWhenDone();
            return false;
        }
        if (flushed == FlushResult::kPending) break;
        if (worker->IsIdle()) {
            if (worker->StopsReading()) {
                worker->Close();
                worker->ReleaseResponderWhenDone();
                return false;
            }
            if (worker->ReleaseResponderWhenDone()) return true;
            continue;
        }
        // A body or file longer than one piece goes on; a page answer still being
        // made is the response job's to wait for.
        if (worker->State() == WorkerState::kWaiting &&
            worker->Exchange()->response.State() != RZ_RESPONSE_DONE)
            break;
    }
    StartResponseJob(worker, hooks);
    return false;
}

}  // namespace

bool ServeInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                const ConnectionHooks& hooks) {
    bool served = false;
    // Bounded by the input already received: each turn takes one request of it.
    for (;;) {
        bool complete = false;
        {
            std::lock_guard<std::mutex> serve(worker->ServeLock());
            std::unique_ptr<RZContextDeclaration> declaration = worker->ReadRequest(complete);
            if (complete) {
                std::shared_ptr<RZHTMLStartKontext> context;
                if (hooks.resolve) context = hooks.resolve(std::move(declaration));
                worker->Dispatch(context, context != nullptr);
            }
        }
        if (!complete) {
            // Reading may queue output of its own (the word to send a body): the
            // response job sends it.
            if (worker->Buffer().OutputSize() != 0 && worker->ClaimResponder())
                StartResponseJob(worker, hooks);
            return served;
        }
        served = true;
        // A response job already runs: it sends this answer and serves what follows.
        if (!worker->ClaimResponder()) return true;
        const bool done = worker->State() == WorkerState::kWaiting &&
                          worker->Exchange()->response.State() == RZ_RESPONSE_DONE;
        if (!done) {
            // A request that waits in a queue costs no thread beyond the reading
            // job: its handler's end starts the response job.
            if (!worker->ReleaseResponderWhileWaiting()) StartResponseJob(worker, hooks);
            return true;
        }
        // Answered already (a static file, a built-in resource, a refusal): this
        // job sends it, with no job hop; a request pipelined behind it is next.
        if (!SendDoneResponses(worker, hooks)) return true;
    }
}

namespace {

// One poll of the connection. At the client's end of input (RFC 9112, section
// 9.6 lets it close its sending side first) reading stops, and the responder
// answers what came whole, in order, then closes: the request being handled or
// answered, and those still in the input queue while the worker is between two
// of them (an answer sent, the next request not yet taken up). But a request
// that still waits in a page's queue behind other work is dropped, and the
// connection closes: its client has left, as a client that closes before its
// answer has left a proxy (WithdrawWaiting). With nothing being answered and
// nothing left to take up, the end of input ends the connection at once.
bool PollOrEndInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                    const ConnectionHooks& hooks) {
    try {
        return worker->PollInput();
    } catch (...) {
        if (!worker->Buffer().InputEnded()) throw;
        if (worker->WithdrawWaiting()) {
            RZGlobalDebugLog().Write(kRZLogDropped,
                                     "client left while its request waited; request dropped");
            throw;
        }
        if (!worker->Answering() && worker->Buffer().OutputSize() == 0 &&
            worker->Buffer().InputSize() == 0)
            throw;
    }
    worker->EndInput();
    // Set before the claim, so a response job that is ending either sees it and
    // stays, or has let go and this job becomes the response job.
    if (worker->ClaimResponder()) RespondToConnection(worker, hooks);
    return false;
}

}  // namespace

void ManageConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks) {
    // Set before the first request is queued: whoever ends a queued request
    // starts the sending, so no thread of the connection waits for a handler.
    // The hand-over holds the hooks: it may come after every job of the
    // connection has let them go.
    worker->Exchange()->onAnswered = [weak = std::weak_ptr<RZStandardWorkerObjectHTTP>(worker),
                                      start = hooks.startResponder, retire = hooks.retire,
                                      kept = hooks.weak_from_this().lock()]() noexcept {
        std::shared_ptr<RZStandardWorkerObjectHTTP> held = weak.lock();
        if (!held || !start) return;
        // The claim counts as a job of the connection until the response job has
        // started or the claim is given back: a reading job that meets the end
        // of input meanwhile finds the claim taken and ends, and must not be the
        // last job out, which would retire the connection under the answer.
        held->EnterJob();
        if (held->ClaimResponder()) {
            try {
                start(held);
            } catch (...) {
                // No job could be started (memory ran out): a reading job still
                // reading sends the answer on its next pass; after the end of
                // input the connection closes unanswered.
                held->ReleaseResponder();
            }
        }
        if (held->LeaveJob() && retire) retire(*held);
    };
    try {
        while (worker->alive.load() && !worker->StopsReading()) {
            // A done answer no response job took (none could be started).
            if (worker->AnswerWaitsForSender() && worker->ClaimResponder())
                StartResponseJob(worker, hooks);
            if (worker->HeadOverdue()) {
                RZGlobalDebugLog().Write(kRZLogDropped,
                                         "request head not complete in time; connection closed");
                break;
            }
            if (worker->EndStalledBody()) {
                ServeInput(worker, hooks);  // answers the 408
                continue;
            }
            if (worker->BodyOverdue()) {
                RZGlobalDebugLog().Write(kRZLogDropped,
                                         "request body not complete in time; connection closed");
                break;
            }
            // An upload waiting for memory reads nothing: its body stays with the
            // client, held back by TCP, until room comes or the wait ends.
            if (worker->WaitsForRoom()) {
                if (worker->WaitForRoom()) ServeInput(worker, hooks);
                continue;
            }
            // A client that sends more while its request is answered waits, held
            // back by TCP, until the response job takes what came.
            if (worker->InputBacklogged()) {
                worker->WaitForInputRoom();
                continue;
            }
            worker->RefreshExpiry();
            if (!PollOrEndInput(worker, hooks)) continue;
            ServeInput(worker, hooks);
            if (worker->TakeBodyGrowth() && hooks.bodyGrew) hooks.bodyGrew();
        }
        // Whoever holds the responder claim (a job of the connection) answers
        // what is left and closes.
        if (worker->StopsReading() && !worker->IsClosed()) return;
    } catch (const std::exception& e) {
        RZLogQuietly(kRZLogServerEvents, "mark removing disused workerobject (",
                     RZEscapedLogText{e.what()}, ")");
    } catch (...) {
        RZLogQuietly(kRZLogServerEvents, "mark removing disused workerobject");
    }
    worker->Close();
}

void RespondToConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                         const ConnectionHooks& hooks) {
    try {
        std::int64_t idleSinceNs = 0;
        while (true) {
            const FlushResult flushed = WriteAndFlush(worker, hooks);
            if (flushed == FlushResult::kStalled || flushed == FlushResult::kFailed) break;
            if (flushed == FlushResult::kEmpty) {
                // Pipelined requests that came with an earlier one are served in
                // turn, also after the client has ended its sending side.
                if (worker->IsIdle()) ServeInput(worker, hooks);
                if (worker->AllAnswered()) break;
            }
            if (!worker->alive.load()) break;
            // A kept-alive connection's next request usually follows at once: the
            // job stays a little, so that request needs no new job.
            if (worker->ResponderMayEnd()) {
                const std::int64_t now = RZDeadline::NowNanoseconds();
                if (idleSinceNs == 0) idleSinceNs = now;
                if (now - idleSinceNs >= kRZResponderLingerMs * 1000000 &&
                    worker->ReleaseResponderWhenDone())
                    return;
                // The next request's handler raises the signal as it starts, so
                // the wait can be the rest of the stay in one piece.
                const HttpExchangeHandle& exchange = worker->Exchange();
                std::unique_lock<std::mutex> lock(exchange->handoverLock);
                exchange->handover.wait_for(
                    lock, std::chrono::nanoseconds(std::max<std::int64_t>(
                              kRZResponderLingerMs * 1000000 - (now - idleSinceNs), 1000000)));
                continue;
            }
            idleSinceNs = 0;
            if (worker->State() == WorkerState::kWaiting) {
                // The handler's end starts a response job again.
                if (worker->ReleaseResponderWhileWaiting()) return;
                // The handler's end and Stop() raise the signal under its lock, so
                // the wait sleeps until one of them and looks at nothing in between.
                const HttpExchangeHandle& exchange = worker->Exchange();
                std::unique_lock<std::mutex> lock(exchange->handoverLock);
                exchange->handover.wait(lock, [&] {
                    return exchange->response.State() == RZ_RESPONSE_DONE || !worker->alive.load();
                });
            }
        }
    } catch (const std::exception& e) {
        RZLogQuietly(kRZLogServerEvents, "response not sent: ", RZEscapedLogText{e.what()});
    } catch (...) {
        RZLogQuietly(kRZLogServerEvents, "response not sent");
    }
    worker->Close();
    worker->ReleaseResponderWhenDone();
}

void RunConnectionJob(ConnectionJob job, const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks) {
    try {
        job(worker, hooks);
    } catch (...) {
        // The jobs end in catches of their own; the count below must be kept
        // whatever happens.
    }
    if (worker->LeaveJob() && hooks.retire) hooks.retire(*worker);
}

}  // namespace zorbel

// Runs body for the connection as a job of the name. A job's record, and what
// its work function holds, live until the scheduler has collected the run; the
// connection and its socket go as soon as its jobs are done with it, so a crowd
// that closes at once does not stay counted against the connection cap while
// the collector catches up. The stop callback stops the connection while a run
// holds it, and holds nothing itself.
void RZLyraxApplication::SubmitConnectionJob(const char* name, zorbel::ConnectionJob body,
                                             std::shared_ptr<RZStandardWorkerObjectHTTP> worker,
                                             std::shared_ptr<zorbel::ConnectionHooks> hooks) {
    auto stop = [weak = std::weak_ptr<RZStandardWorkerObjectHTTP>(worker)] {
        if (std::shared_ptr<RZStandardWorkerObjectHTTP> held = weak.lock()) held->Stop();
    };
    // A job that cannot be added has lost its work function, and the worker
    // reference in it, before the catch below runs: this one keeps the worker.
    const std::shared_ptr<RZStandardWorkerObjectHTTP> held = worker;
    const bool first = held->EnterJob();
    try {
        scheduler.AddJob(
            [body, worker = std::move(worker),
             hooks = std::move(hooks)](RZBrisolJobParametersAndResult* parameters) mutable {
                zorbel::RunConnectionJob(body, worker, *hooks);
                worker.reset();
                hooks.reset();
                return parameters;
            },
            nullptr, zorbel::JobDescription(name, 0, 0, stop));
    } catch (...) {
        // The connection is as before the attempt: a first job's caller still
        // holds the socket with the worker; otherwise, when the jobs that held
        // the connection ended meanwhile, this was the last one out.
        if (held->LeaveJob() && !first) RetireConnection(*held);
        throw;
    }
}

// The connection's last job has ended: its socket, sending side shut, goes to
// the closing sockets, which drop what the client still sends before they
// close it. Once the program stops it is closed at once.
void RZLyraxApplication::RetireConnection(RZStandardWorkerObjectHTTP& worker) {
    const int handle = worker.Buffer().TakeSocket();
    if (handle < 0) return;
    if (scheduler.IsStopping()) {
        zorbel::NetClose(handle);
        return;
    }
    if (!closingSockets.Add(handle, openConnections)) return;
    try {
        scheduler.AddJob(
            [this](RZBrisolJobParametersAndResult* parameters) {
                closingSockets.Serve();
                return parameters;
            },
            nullptr,
            zorbel::JobDescription("closing connections", 0, 0, [this] { closingSockets.Stop(); }));
    } catch (...) {
        // No job to read them out (memory ran out): they close at once, and the
        // next connection ended is held and drained again.
        closingSockets.ServeNotStarted();
    }
}

void RZLyraxApplication::StartConnection(std::shared_ptr<RZStandardWorkerObjectHTTP> worker,
                                         std::int32_t boundPort) {
    worker->SetHostCheck([boundPort](const std::string& host, bool present) -> std::int32_t {
        return !present || IsLoopbackHost(host, boundPort) ? 0 : 403;
    });
    worker->SetServerPort(boundPort);
    worker->SetRouteCheck([this](const std::string& name, const RZHTMLinHeader& request,
                                 RZHTMLoutHeader& response) {
        std::shared_ptr<RZHTMLStartKontext> context = name.empty() ? nullptr : FindContext(name);
        if (!context) context = DefaultContext();
        return context && context->RefusesOnHead(request, response);
    });
    worker->SetRoomCheck(
        [this](std::int64_t bodyBytes, zorbel::MemoryLedger::Reservation& room) {
            return TakeRoomForUpload(bodyBytes, room);
        },
        GetContextLimits().checkRoomWaitMs);
    worker->CountAmong(openConnections);
    worker->UseLedger(ledger);
    auto hooks = std::make_shared<zorbel::ConnectionHooks>();
    hooks->resolve = [this](std::unique_ptr<RZContextDeclaration> declaration)
        -> std::shared_ptr<RZHTMLStartKontext> {
        if (declaration && !declaration->name.empty()) {
            if (std::shared_ptr<RZHTMLStartKontext> known = FindContext(declaration->name)) {
                RZGlobalDebugLog().Line(kRZLogTrace, "using known HTML-context: ",
                                        zorbel::EscapeControlBytes(declaration->name));
                return known;
            }
            zorbel::Print("incoming: ", zorbel::EscapeControlBytes(declaration->name),
                          " not known.\n");
        }
        return DefaultContext();
    };
    hooks->bodyGrew = [this] { EndStalledBodiesPastBudget(); };
    hooks->retire = [this](RZStandardWorkerObjectHTTP& retired) { RetireConnection(retired); };
    hooks->declared = [this](std::unique_ptr<RZContextDeclaration> declaration) {
        if (!declaration->contextIds.empty())
            RegisterContext(declaration->contextIds, std::move(declaration->newContext));
        if (!declaration->dropList.empty()) DropContexts(declaration->dropList);
    };
    // Weak: the hooks hold this function; the jobs hold the hooks.
    std::weak_ptr<zorbel::ConnectionHooks> weakHooks = hooks;
    hooks->startResponder = [this, weakHooks](std::shared_ptr<RZStandardWorkerObjectHTTP> target) {
        std::shared_ptr<zorbel::ConnectionHooks> held = weakHooks.lock();
        if (!held) throw RZException("connection is gone");
        SubmitConnectionJob("manage request", zorbel::RespondToConnection, std::move(target),
                            std::move(held));
    };
    {
        std::lock_guard<std::mutex> lock(connectionLock);
        if (connections.size() >= static_cast<std::size_t>(kRZMaxConnections))
            connections.remove_if([](const auto& weak) { return weak.expired(); });
        connections.push_back(worker);
    }
    SubmitConnectionJob("manage", zorbel::ManageConnection, std::move(worker), std::move(hooks));
}
