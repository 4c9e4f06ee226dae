// The connection worker's own state: its limits, what it tells the jobs about
// the connection (idle, answering, backlogged, overdue), and the base worker's
// responder claim. Reading is in request_reader.cpp, writing in response_writer.cpp.
#include "framework/server/worker_object.h"

#include <algorithm>
#include <chrono>

#include "core/deadline.h"
#include "core/exception.h"
#include "framework/net/limits.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"

using zorbel::WorkerState;

// ------------------------------------------------------------------ base worker

RZStandardWorkerObject::RZStandardWorkerObject(std::unique_ptr<RZStandardIOBuffer> buffer)
    : ioBuffer(std::move(buffer)) {
    if (!ioBuffer) throw RZException("no client");
}

RZStandardWorkerObject::~RZStandardWorkerObject() = default;

std::int32_t RZStandardWorkerObject::Dispatch(std::shared_ptr<RZHTMLStartKontext>, bool) {
    return 0;
}

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObject::ReadRequest(bool& complete) {
    complete = false;
    return nullptr;
}

void RZStandardWorkerObject::CountAmong(zorbel::CountShare::Counter connections) {
    connectionShare = zorbel::CountShare(std::move(connections));
    connectionShare.Set(1);
}

bool RZStandardWorkerObject::ClaimResponder() {
    std::lock_guard<std::mutex> lock(workerLock);
    if (responderRunning) return false;
    responderRunning = true;
    return true;
}

void RZStandardWorkerObject::ReleaseResponder() {
    std::lock_guard<std::mutex> lock(workerLock);
    responderRunning = false;
}

bool RZStandardWorkerObject::ReleaseResponderWhenDone() {
    {
        std::lock_guard<std::mutex> lock(workerLock);
        if (!ResponderMayEnd()) return false;
        responderRunning = false;
    }
    // Nothing goes out now: the room the answers needed is not kept while the
    // connection waits. A job that claims meanwhile finds the queues as they are.
    ioBuffer->GiveBackRoom();
    return true;
}

// ------------------------------------------------------------------ HTTP worker

RZStandardWorkerObjectHTTP::RZStandardWorkerObjectHTTP(std::unique_ptr<RZStandardIOBuffer> buffer,
                                                       std::map<std::string, std::string> peer_)
    : RZStandardWorkerObject(std::move(buffer)),
      exchange(std::make_shared<zorbel::HttpExchange>()),
      headLimitMs(kRZHeadTimeLimitMs),
      idleCapSeconds(kRZIdleConnectionCapSeconds),
      idleSeconds(kRZIdleConnectionCapSeconds),
      peer(std::move(peer_)) {}

RZStandardWorkerObjectHTTP::~RZStandardWorkerObjectHTTP() = default;

void RZStandardWorkerObjectHTTP::SetTimeLimits(std::int64_t headLimitMs_,
                                               std::int64_t idleCapSeconds_) {
    std::lock_guard<std::mutex> lock(requestLock);
    headLimitMs = headLimitMs_;
    idleCapSeconds = idleCapSeconds_;
    idleSeconds.store(idleCapSeconds_);
}

void RZStandardWorkerObjectHTTP::SetServerPort(std::int32_t port) {
    std::lock_guard<std::mutex> lock(requestLock);
    serverPort = port;
}

void RZStandardWorkerObjectHTTP::Stop() {
    alive.store(false);
    // The program stops: the connection ends now, and the reading job's wait for
    // input with it, instead of at the end of its poll.
    Disconnect();
    // Under the signal's lock, so the change cannot fall between the waiter's
    // check and its sleep.
    std::lock_guard<std::mutex> lock(exchange->handoverLock);
    exchange->handover.notify_all();
}

void RZStandardWorkerObjectHTTP::SetBodyTimeLimit(std::int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(requestLock);
    bodyLimitMs = milliseconds;
}

void RZStandardWorkerObjectHTTP::SetBodyStallLimit(std::int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(requestLock);
    bodyStallMs = milliseconds;
}

void RZStandardWorkerObjectHTTP::SetHostCheck(HostCheck check) {
    std::lock_guard<std::mutex> lock(requestLock);
    hostCheck = std::move(check);
}

void RZStandardWorkerObjectHTTP::SetRouteCheck(RouteCheck check) {
    std::lock_guard<std::mutex> lock(requestLock);
    routeCheck = std::move(check);
}

void RZStandardWorkerObjectHTTP::SetRoomCheck(RoomCheck check, std::int64_t waitMs) {
    std::lock_guard<std::mutex> lock(requestLock);
    roomCheck = std::move(check);
    roomWaitMs = waitMs;
}

zorbel::WorkerState RZStandardWorkerObjectHTTP::State() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state;
}

bool RZStandardWorkerObjectHTTP::IsIdle() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state == WorkerState::kIdle;
}

bool RZStandardWorkerObjectHTTP::IsClosed() { return ioBuffer->IsClosed(); }

void RZStandardWorkerObjectHTTP::Close() {
    exchange->departed.store(true);
    RZStandardWorkerObject::Close();
    // A flush that holds the queue is the response job's, which closes again
    // when it ends.
    std::uint64_t output = 0;
    if (ioBuffer->TryOutputSize(output) && output == 0) ioBuffer->EndOutput();
}

void RZStandardWorkerObjectHTTP::Disconnect() {
    exchange->departed.store(true);
    ioBuffer->Disconnect();
}

bool RZStandardWorkerObjectHTTP::StopsReading() {
    return stopsReading.load() || inputEnded.load() || IsClosed();
}

void RZStandardWorkerObjectHTTP::EndInput() {
    inputEnded.store(true);
    std::lock_guard<std::mutex> lock(requestLock);
    inputRoom.notify_all();
}

namespace {

// The states of a request from its dispatch until its answer is wholly queued.
bool IsAnswering(WorkerState state) {
    return state == WorkerState::kComplete || state == WorkerState::kWaiting ||
           state == WorkerState::kSettling || state == WorkerState::kHeadOut ||
           state == WorkerState::kSending;
}

}  // namespace

bool RZStandardWorkerObjectHTTP::Answering() {
    std::lock_guard<std::mutex> lock(requestLock);
    return IsAnswering(state);
}

bool RZStandardWorkerObjectHTTP::WithdrawWaiting() {
    std::shared_ptr<RZHTMLStartKontext> context;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        if (state != WorkerState::kWaiting) return false;
        context = queuedOn.lock();
    }
    if (!context || !context->WithdrawWaiting(exchange.get())) return false;
    exchange->Drop();
    return true;
}

bool RZStandardWorkerObjectHTTP::WaitsInQueue(std::shared_ptr<RZHTMLStartKontext>& context,
                                              std::int64_t& queuedAtNs) {
    std::unique_lock<std::mutex> lock(requestLock, std::try_to_lock);
    if (!lock.owns_lock() || state != WorkerState::kWaiting ||
        exchange->response.State() != RZ_RESPONSE_OPEN)
        return false;
    context = queuedOn.lock();
    queuedAtNs = queuedNs;
    return context != nullptr;
}

bool RZStandardWorkerObjectHTTP::ReleaseResponderWhileWaiting() {
    std::lock_guard<std::mutex> lock(workerLock);
    if (inputEnded.load() || stopsReading.load() || ioBuffer->IsClosed() || !alive.load())
        return false;
    {
        std::lock_guard<std::mutex> request(requestLock);
        if (state != WorkerState::kWaiting || exchange->response.State() == RZ_RESPONSE_DONE)
            return false;
    }
    std::uint64_t output = 0;
    if (!ioBuffer->TryOutputSize(output) || output != 0) return false;
    responderRunning = false;
    return true;
}

bool RZStandardWorkerObjectHTTP::AnswerWaitsForSender() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state == WorkerState::kWaiting && exchange->response.State() == RZ_RESPONSE_DONE;
}

bool RZStandardWorkerObjectHTTP::AllAnswered() {
    if (IsClosed()) return true;
    if (!stopsReading.load() && !inputEnded.load()) return false;
    // A head or body cut short by the end of input is never answered.
    return !Answering();
}

// An answer still going out counts as in flight: a client that pipelines and
// never reads would otherwise have answer after answer queued for it.
bool RZStandardWorkerObjectHTTP::BackloggedLocked() {
    if (!IsAnswering(state) && ioBuffer->OutputSize() == 0) return false;
    std::lock_guard<std::mutex> inputGuard(ioBuffer->InputLock());
    return ioBuffer->Input().Size() > kRZPipelinedInputBytes;
}

bool RZStandardWorkerObjectHTTP::InputBacklogged() {
    std::lock_guard<std::mutex> lock(requestLock);
    return BackloggedLocked();
}

void RZStandardWorkerObjectHTTP::WaitForInputRoom() {
    std::unique_lock<std::mutex> lock(requestLock);
    inputRoom.wait_for(lock, std::chrono::milliseconds(kRZPollReadWaitMs),
                       [this] { return !alive.load() || StopsReading() || !BackloggedLocked(); });
}

bool RZStandardWorkerObjectHTTP::HeadOverdue() {
    std::int64_t started = headStartedNs.load();
    if (started == 0) return false;
    std::lock_guard<std::mutex> lock(requestLock);
    return RZDeadline::NowNanoseconds() - started > headLimitMs * 1000000;
}

bool RZStandardWorkerObjectHTTP::MayMakeRoom(std::int64_t nowNs, std::int64_t& lastProgressNs) {
    if (IsClosed()) return false;
    // A connection just accepted has had no time to send its head.
    if (nowNs - ioBuffer->MadeNs() < kRZNewConnectionGraceMs * 1000000) return false;
    // Busy reading or writing: it is making progress now.
    std::unique_lock<std::mutex> lock(requestLock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // A flush holds the output queue while it waits for the client: something
    // waits to go, and whether any of it went shows in the progress stamp, so a
    // client that takes nothing is found while its flush waits too.
    std::uint64_t output = 0;
    if (!ioBuffer->TryOutputSize(output)) output = 1;
    lastProgressNs = ioBuffer->ProgressNs();
    const bool stalledOutput =
        output != 0 && nowNs - lastProgressNs >= kRZProgressWindowMs * 1000000;
    switch (state) {
        case WorkerState::kIdle:
            if (bodyBytesToDrop > 0) return BelowFloorLocked(nowNs);
            return output == 0 || stalledOutput;
        case WorkerState::kHead:
        case WorkerState::kHeadComplete:
        case WorkerState::kWaitingForRoom:
            return true;
        case WorkerState::kBody:
            return BelowFloorLocked(nowNs) || stalledOutput;
        case WorkerState::kHeadOut:
        case WorkerState::kSending:
            return stalledOutput;
        default:
            // Its request is complete and waits for its answer.
            return false;
    }
}

void RZStandardWorkerObjectHTTP::UseLedger(std::shared_ptr<zorbel::MemoryLedger> ledger_) {
    std::lock_guard<std::mutex> lock(requestLock);
    ledger = std::move(ledger_);
}

void RZStandardWorkerObjectHTTP::RefreshExpiry() {
    const std::int64_t idle = idleSeconds.load();
    bool inFlight;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Reading a head or a body is not in flight: a client that stops sending
        // ends at the idle limit.
        inFlight = IsAnswering(state);
    }
    const std::int64_t now = zorbel::NowSeconds();
    if (inFlight)
        ioBuffer->SetExpiry(now + std::max<std::int64_t>(idle, 1));
    else
        ioBuffer->SetExpiry(ioBuffer->LastActivity() + idle);
}

bool RZStandardWorkerObjectHTTP::ResponderMayEnd() {
    const bool working = Answering();
    if (ioBuffer->IsClosed()) return true;
    // After the end of input the response job answers what is left and closes.
    if (inputEnded.load()) return false;
    return !working && ioBuffer->OutputSize() == 0;
}
