// The connection worker's own state: its limits, what it tells the jobs about
// the connection (idle, answering, backlogged, overdue), and the base worker's
// responder claim. Reading is in request_reader.cpp, writing in response_writer.cpp.
#include "framework/server/worker_object.h"

#include <algorithm>
#include <chrono>

#include "core/deadline.h"
#include "core/exception.h"
#include "framework/limits.h"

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

bool RZStandardWorkerObject::ClaimResponder() {
    std::lock_guard<std::mutex> lock(workerLock);
    if (responderRunning) return false;
    responderRunning = true;
    return true;
}

bool RZStandardWorkerObject::ReleaseResponderWhenDone() {
    std::lock_guard<std::mutex> lock(workerLock);
    if (!ResponderMayEnd()) return false;
    responderRunning = false;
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
    // Under the signal's lock, so the change cannot fall between the waiter's
    // check and its sleep.
    std::lock_guard<std::mutex> lock(exchange->handoverLock);
    exchange->handover.notify_all();
}

void RZStandardWorkerObjectHTTP::SetBodyTimeLimit(std::int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(requestLock);
    bodyLimitMs = milliseconds;
}

void RZStandardWorkerObjectHTTP::SetHostCheck(HostCheck check) {
    std::lock_guard<std::mutex> lock(requestLock);
    hostCheck = std::move(check);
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

bool RZStandardWorkerObjectHTTP::BodyOverdue() {
    const std::int64_t deadline = bodyDeadlineNs.load();
    return deadline != 0 && RZDeadline::NowNanoseconds() > deadline;
}

bool RZStandardWorkerObjectHTTP::IsIdleForEviction() {
    return !IsClosed() && IsIdle() && ioBuffer->OutputSize() == 0;
}

// A trickling body, like a trickling head, holds a connection only so long: its
// idle limit alone lets one byte every few seconds keep it for ever.
void RZStandardWorkerObjectHTTP::StartBodyClock(std::int64_t length) {
    const std::int64_t beyond = std::max<std::int64_t>(length - kRZBodyTimeLimitBytes, 0);
    const std::int64_t limitMs = bodyLimitMs + beyond * 1000 / kRZBodyFloorBytesPerSecond;
    bodyDeadlineNs.store(RZDeadline::NowNanoseconds() + limitMs * 1000000);
}

void RZStandardWorkerObjectHTTP::RefreshExpiry() {
    const std::int64_t idle = idleSeconds.load();
    bool inFlight;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Reading a head or a body is not in flight: a client that stops sending
        // ends at the idle limit.
        inFlight = state != WorkerState::kIdle && state != WorkerState::kHead &&
                   state != WorkerState::kHeadComplete && state != WorkerState::kBody;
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
