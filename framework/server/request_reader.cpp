// Reading a connection's requests: the head is collected and judged, the body
// collected (or dropped after a refusal), and the complete request dispatched to
// its context or answered by the worker itself.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "framework/server/cross_site.h"
#include "framework/server/limits.h"
#include "framework/server/request_parser.h"
#include "framework/server/start_kontext.h"
#include "framework/server/worker_object.h"

using zorbel::WorkerState;

namespace {
// The interim answer to a request that asks for it before sending its body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool ExpectsContinue(const RZHTMLinHeader& request) {
    auto it = request.headers.find("expect");
    return it != request.headers.end() && request.version == "HTTP/1.1" &&
           zorbel::AsciiLower(zorbel::TrimBlanks(it->second)) == "100-continue";
}

bool IsOwnMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "LYRAX";
}

// RFC 9112, section 9.3: HTTP/1.1 keeps the connection unless told to close,
// HTTP/1.0 closes it unless told to keep it.
bool WantsClose(const RZHTMLinHeader& request) {
    auto it = request.headers.find("connection");
    const std::string value =
        it == request.headers.end() ? std::string() : zorbel::AsciiLower(it->second);
    if (value.find("close") != std::string::npos) return true;
    if (request.version == "HTTP/1.0") return value.find("keep-alive") == std::string::npos;
    return false;
}

}  // namespace

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::DeclarationOf(
    const RZHTMLinHeader& request) {
    auto it = request.parameters.find(kRZLyraxIdParameter);
    if (it == request.parameters.end()) return nullptr;
    auto declaration = std::make_unique<RZContextDeclaration>();
    declaration->name = it->second;
    return declaration;
}

void RZStandardWorkerObjectHTTP::AnswerLocally(std::int32_t status, bool closeAfter) {
    localStatus = status;
    if (closeAfter) {
        closeAfterSend = true;
        stopsReading.store(true);
    }
    state = WorkerState::kComplete;
}

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::ReadRequest(bool& complete) {
    std::lock_guard<std::mutex> lock(requestLock);
    std::unique_ptr<RZContextDeclaration> declaration;
    {
        std::lock_guard<std::mutex> inputGuard(ioBuffer->InputLock());
        RZByteBuffer& input = ioBuffer->Input();
        // Each step runs when its state holds and leaves the state for the next
        // one, or keeps it while it waits for more input.
        if (bodyBytesToDrop > 0) DropRefusedBody(input);
        if (input.Size() > 0 && bodyBytesToDrop == 0 && !stopsReading.load()) {
            if (state == WorkerState::kIdle) BeginRequest();
            if (state == WorkerState::kHead) CollectHead(input);
            if (state == WorkerState::kHeadComplete) declaration = ParseHead();
            if (state == WorkerState::kBody && input.Size() > 0) declaration = CollectBody(input);
        }
    }
    inputRoom.notify_all();
    complete = state == WorkerState::kComplete;
    if (!complete) declaration.reset();
    return declaration;
}

// The body of a refused head goes as it comes, whatever the state: its answer
// may be on its way already. What follows it is the next request's.
void RZStandardWorkerObjectHTTP::DropRefusedBody(RZByteBuffer& input) {
    const std::uint64_t drop =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(bodyBytesToDrop), input.Size());
    input.Consume(drop);
    bodyBytesToDrop -= static_cast<std::int64_t>(drop);
    CountBodyBytes(static_cast<std::int64_t>(drop));
    if (bodyBytesToDrop == 0) StopBodyClock();
}

bool RZStandardWorkerObjectHTTP::BodyOverdue() {
    const std::int64_t started = bodyStartedNs.load();
    if (started == 0) return false;
    const std::int64_t beyond =
        std::max<std::int64_t>(bodyBytesCame.load() - kRZBodyTimeLimitBytes, 0);
    std::int64_t limitMs;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        limitMs = bodyLimitMs;
    }
    limitMs += beyond * 1000 / kRZBodyFloorBytesPerSecond;
    return RZDeadline::NowNanoseconds() - started > limitMs * 1000000;
}

// A trickling body, like a trickling head, holds a connection only so long: its
// idle limit alone lets one byte every few seconds keep it for ever. The clock
// goes by what came, never by the length announced, which costs a client nothing.
void RZStandardWorkerObjectHTTP::StartBodyClock() {
    const std::int64_t now = RZDeadline::NowNanoseconds();
    bodyBytesCame.store(0);
    windowStartNs = now;
    windowBytes = 0;
    previousWindowBytes = 0;
    bodyStartedNs.store(now);
}

void RZStandardWorkerObjectHTTP::StopBodyClock() { bodyStartedNs.store(0); }

void RZStandardWorkerObjectHTTP::CountBodyBytes(std::int64_t count) {
    if (count > 0) lastBodyByteNs.store(RZDeadline::NowNanoseconds());
    bodyBytesCame.fetch_add(count);
    BelowFloorLocked(RZDeadline::NowNanoseconds());  // moves the windows on
    windowBytes += count;
}

// Whether the body came slower than the floor over the last whole window, or,
// while it is younger than a window, since it began: a client that announces a
// body and sends none is below the floor from its first moments on.
bool RZStandardWorkerObjectHTTP::BelowFloorLocked(std::int64_t nowNs) {
    const std::int64_t window = kRZProgressWindowMs * 1000000;
    const std::int64_t started = bodyStartedNs.load();
    if (started == 0) return false;
    const std::int64_t windows = (nowNs - windowStartNs) / window;
    if (windows > 0) {
        previousWindowBytes = windows == 1 ? windowBytes : 0;
        windowBytes = 0;
        windowStartNs += windows * window;
    }
    const std::int64_t age = nowNs - started;
    if (age < window) return bodyBytesCame.load() * 1000000000 < kRZBodyFloorBytesPerSecond * age;
    return previousWindowBytes < kRZBodyFloorBytesPerSecond * kRZProgressWindowMs / 1000;
}

// Idle -> collecting the head: the first byte of a request has come.
void RZStandardWorkerObjectHTTP::BeginRequest() {
    headText.clear();
    state = WorkerState::kHead;
    bodyBytesToRead = 0;
    scanPosition = 0;
    headLineEnd = HeadLineEnd::kUnknown;
    localStatus = 0;
    localHouse = zorbel::HouseAnswer::kNone;
    closeAfterSend = false;
    roomOnHead = false;
    roomWaitUntilNs = 0;
    queuedOn.reset();
    exchange->dropped.store(false);
    exchange->putOff.store(false);
    headStartedNs.store(RZDeadline::NowNanoseconds());
}

// Collecting the head -> head complete, at the empty line that ends it (RFC 9112,
// section 2.1). A head that cannot fit in kRZMaxHeadBytes is answered 431
// (RFC 6585, section 5) without reading more of it.
void RZStandardWorkerObjectHTTP::CollectHead(RZByteBuffer& input) {
    const std::uint64_t n = input.Size();
    std::uint64_t endLength = 0;
    std::int64_t end = FindHeadEnd(input, endLength);
    if (end == RZByteBuffer::npos) {
        if (n > kRZMaxHeadBytes) {
            headStartedNs.store(0);
            RefuseHeadTooLarge();
        }
        return;
    }
    headStartedNs.store(0);
    const std::uint64_t headSize = static_cast<std::uint64_t>(end) + endLength;
    if (headSize > kRZMaxHeadBytes) {
        RefuseHeadTooLarge();
        return;
    }
    headText.assign(input.Data(), headSize);
    input.Consume(headSize);
    state = WorkerState::kHeadComplete;
}

// Where the empty line that ends the head starts, with its length in endLength.
// A head takes the line end of its request line throughout, as the parser cuts
// it: CR LF, or a bare LF (RFC 9112, section 2.2 lets a recipient take one for a
// line end), where a CR LF line still ends the head as an empty line would. The
// search goes on where the last one stopped, so an end split over two reads is
// found and no byte is searched twice.
std::int64_t RZStandardWorkerObjectHTTP::FindHeadEnd(const RZByteBuffer& input,
                                                     std::uint64_t& endLength) {
    const std::uint64_t n = input.Size();
    const char* bytes = input.Data();
    if (headLineEnd == HeadLineEnd::kUnknown) {
        const std::int64_t feed = input.Find("\n", 1, 0);
        if (feed == RZByteBuffer::npos) return RZByteBuffer::npos;
        headLineEnd = feed > 0 && bytes[feed - 1] == '\r' ? HeadLineEnd::kCrLf : HeadLineEnd::kLf;
    }
    if (headLineEnd == HeadLineEnd::kCrLf) {
        const std::int64_t end = input.Find("\r\n\r\n", 4, static_cast<std::int64_t>(scanPosition));
        endLength = 4;
        if (end == RZByteBuffer::npos) scanPosition = n < 4 ? 0 : n - 3;
        return end;
    }
    for (std::int64_t at = static_cast<std::int64_t>(scanPosition);;) {
        const std::int64_t feed = input.Find("\n", 1, at);
        if (feed == RZByteBuffer::npos) break;
        const std::uint64_t next = static_cast<std::uint64_t>(feed) + 1;
        if (next < n && bytes[next] == '\n') {
            endLength = 2;
            return feed;
        }
        if (next + 1 < n && bytes[next] == '\r' && bytes[next + 1] == '\n') {
            endLength = 3;
            return feed;
        }
        at = feed + 1;
    }
    scanPosition = n < 3 ? 0 : n - 2;
    return RZByteBuffer::npos;
}

// The records still hold the connection's previous exchange: the refusal is
// answered from fresh ones.
void RZStandardWorkerObjectHTTP::RefuseHeadTooLarge() {
    exchange->request.Reset();
    exchange->response.Reset(&exchange->handover, &exchange->handoverLock);
    AnswerLocally(431, true);
}

// Head complete -> request complete, or collecting its body. A head the parser
// refuses leaves the rest of the input without a known start, so the answer to
// it is the connection's last. A head refused on what it says is answered at
// once; its body is never stored.
std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::ParseHead() {
    RZHTMLinHeader& request = exchange->request;
    zorbel::RequestHeadResult result =
        zorbel::ParseRequestHeader(request, exchange->response, headText);
    if (result.state == WorkerState::kBadRequest) {
        AnswerLocally(result.status, true);
        return nullptr;
    }
    JudgeHead();
    const bool hasBody = result.state == WorkerState::kBody;
    if (localStatus == 0) JudgeRoute(hasBody);
    if (localStatus == 0) JudgeMethod();
    if (localStatus == 0 && hasBody) JudgeRoom(result.bodyBytes);
    if (localStatus != 0) {
        if (hasBody) RefuseBody(result.bodyBytes);
        return CompleteRequest();
    }
    if (!hasBody) {
        if (request.method == "GET") request.ParseQuery();
        return CompleteRequest();
    }
    if (state != WorkerState::kWaitingForRoom) BeginBody(result.bodyBytes);
    return nullptr;
}

// RFC 9110, section 15.5.14: larger than this server takes.
void RZStandardWorkerObjectHTTP::RefuseTooLargeForMachine() {
    localStatus = 413;
    localHouse = zorbel::HouseAnswer::kTooLargeForMachine;
}

// RFC 9110, section 10.1.1: a client that asks waits for the word to send its
// body (curl waits a second for it), and an HTTP/1.0 client cannot ask.
void RZStandardWorkerObjectHTTP::BeginBody(std::int64_t length) {
    if (ExpectsContinue(exchange->request)) ioBuffer->QueueOutput(kContinue);
    StartBody(length);
}

// An upload's check holds many times its page at its peak: its room is found
// before a byte of its body is kept, and a body that could not be checked is
// never read. While no room is free, the head waits for the work under way to
// give some back; its body stays with the client, held back by TCP.
void RZStandardWorkerObjectHTTP::JudgeRoom(std::int64_t length) {
    RZHTMLinHeader& request = exchange->request;
    if (!roomCheck || !zorbel::IsMultipartForm(request) ||
        zorbel::NamesProgram(request.GetRequestPath()))
        return;
    switch (roomCheck(length, request.memory)) {
        case zorbel::CheckRoom::kTaken:
            roomOnHead = true;
            return;
        case zorbel::CheckRoom::kTooLarge:
            RefuseTooLargeForMachine();
            return;
        case zorbel::CheckRoom::kWait:
        case zorbel::CheckRoom::kShort:
            bodyBytesToRead = length;
            roomWaitUntilNs = RZDeadline::NowNanoseconds() + roomWaitMs * 1000000;
            state = WorkerState::kWaitingForRoom;
            return;
    }
}

bool RZStandardWorkerObjectHTTP::WaitsForRoom() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state == WorkerState::kWaitingForRoom;
}

// Waiting for room -> collecting the body, or request complete: refused (413),
// or answered 503 once the wait is over, the connection closing after it (the
// body, never read, would be read as the next request).
bool RZStandardWorkerObjectHTTP::WaitForRoom() {
    std::shared_ptr<zorbel::MemoryLedger> released;
    std::int64_t waitNs;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        if (state != WorkerState::kWaitingForRoom) return false;
        switch (roomCheck(bodyBytesToRead, exchange->request.memory)) {
            case zorbel::CheckRoom::kTaken:
                roomOnHead = true;
                BeginBody(bodyBytesToRead);
                return true;
            case zorbel::CheckRoom::kTooLarge:
                RefuseTooLargeForMachine();
                RefuseBody(bodyBytesToRead);
                CompleteRequest();
                return true;
            case zorbel::CheckRoom::kWait:
            case zorbel::CheckRoom::kShort:
                break;
        }
        const std::int64_t now = RZDeadline::NowNanoseconds();
        if (now >= roomWaitUntilNs) {
            RZGlobalDebugLog().Line(kRZLogDropped, "no memory for an upload in time: ",
                                    zorbel::EscapeControlBytes(exchange->request.requestTarget));
            localHouse = zorbel::HouseAnswer::kNoMemory;
            AnswerLocally(503, true);
            return true;
        }
        waitNs = std::min<std::int64_t>(roomWaitUntilNs - now, kRZCheckRoomStepMs * 1000000);
        released = ledger;
    }
    // Woken by every give-back of the ledger; the step bounds the wait, so the
    // reading job sees the program's stop soon.
    const auto wait = std::chrono::milliseconds(waitNs / 1000000 + 1);
    if (released)
        released->WaitForRelease(wait);
    else
        std::this_thread::sleep_for(wait);
    return false;
}

// The body of a refused head. A client that waits for a word before it sends
// its body got the final answer instead and may never send it (RFC 9110,
// section 10.1.1): that connection ends with the answer. Any other client
// sends it regardless; it is dropped as it arrives, and the connection goes
// on behind it.
void RZStandardWorkerObjectHTTP::RefuseBody(std::int64_t length) {
    exchange->request.GetBody(kRZRequestBodyStep);
    if (ExpectsContinue(exchange->request)) {
        AnswerLocally(localStatus, true);
        return;
    }
    bodyBytesToDrop = length;
    StartBodyClock();
}

// What the worker decides from a parsed head alone: whether the connection stays
// open after the answer, and the refusals that need no context.
void RZStandardWorkerObjectHTTP::JudgeHead() {
    const RZHTMLinHeader& request = exchange->request;
    if (WantsClose(request)) closeAfterSend = true;
    const bool present = request.headers.count("host") != 0;
    if (std::int32_t refused = hostCheck ? hostCheck(request.host, present) : 0) {
        localStatus = refused;
        if (refused == 403) localHouse = zorbel::HouseAnswer::kOtherHost;
    }
}

// RFC 9110, section 9.1: a method the server does not implement gets 501. Judged
// after the route, so that another site's request is refused as such (403)
// whatever its method.
void RZStandardWorkerObjectHTTP::JudgeMethod() {
    if (!IsOwnMethod(exchange->request.method)) localStatus = 501;
}

// A request is judged on its head, as its handler would judge it (another
// site's request, a fetch ahead), so a refused body is dropped as it comes
// instead of being kept. Another site's request that may carry nothing for a
// page (any method but GET, any body) is refused without a context; the rest is
// judged by its context. The head fixes the route (context and command) of a
// request without a body, or with one that is no form, whose decoding leaves
// no parameters (the default context then; a GET's command still comes from its
// query). A form body names its route itself, unread yet: the default context
// judges it as any route it could name would, and a request it lets pass is
// judged again by its handler, once the body has come within the form limits.
void RZStandardWorkerObjectHTTP::JudgeRoute(bool hasBody) {
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    request.scheme = RZStringMapValueOr(peer, "protocol", "");
    request.serverPort = serverPort;
    if (zorbel::RefuseOnHeadAlone(request, hasBody, response)) {
        localStatus = response.status;
        localHouse = response.houseAnswer;
        // Another site's body is not read through: the connection ends with the
        // answer, and its close drops what still comes, for a bounded time.
        if (hasBody) closeAfterSend = true;
        return;
    }
    // Only what the cross-site check refuses needs its context asked.
    if (!routeCheck || zorbel::SiteRefusalOf(request) == zorbel::SiteRefusal::kNone) return;
    std::string name;
    if (!hasBody || !zorbel::HasFormType(request)) {
        if (hasBody) request.parameters.clear();
        if (request.method == "GET") request.ParseQuery();
        if (!hasBody) request.GetParameter(kRZLyraxIdParameter, name);
    }
    if (!routeCheck(name, request, response)) return;
    localStatus = response.status;
    localHouse = response.houseAnswer;
}

// Head complete -> collecting a body of the given length. From its first byte
// the body counts in the memory ledger, as the request's own (kBody), unless
// its check's room taken on the head covers it.
void RZStandardWorkerObjectHTTP::StartBody(std::int64_t length) {
    bodyBytesToRead = length;
    state = WorkerState::kBody;
    StartBodyClock();
    lastBodyByteNs.store(RZDeadline::NowNanoseconds());
    bodyEndAsked.store(false);
    if (!roomOnHead && ledger)
        exchange->request.memory = ledger->Reserve(zorbel::MemoryUse::kBody, 0);
    heldBodyBytes.store(static_cast<std::int64_t>(exchange->request.memory.Bytes()));
}

// What a body being received holds counts as what pages hold, until its
// handler is done with it or it is ended. The room taken on the head, which
// StartBody counted, covers it whole.
void RZStandardWorkerObjectHTTP::HoldBodyBytes(std::int64_t bytes) {
    if (roomOnHead) return;
    if (bytes > heldBodyBytes.load()) bodyGrew.store(true);
    exchange->request.memory.Set(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0)));
    heldBodyBytes.store(bytes);
}

std::int64_t RZStandardWorkerObjectHTTP::StalledBodyBytes(std::int64_t nowNs) const {
    const std::int64_t held = heldBodyBytes.load();
    if (held == 0 || nowNs - lastBodyByteNs.load() < kRZProgressWindowMs * 1000000) return 0;
    return held;
}

// Collecting the body -> request complete, answered 408 by the worker itself,
// the connection closing after it (the rest of the body would be read as the
// next request).
bool RZStandardWorkerObjectHTTP::EndStalledBody() {
    std::lock_guard<std::mutex> lock(requestLock);
    const bool asked = bodyEndAsked.exchange(false);
    if (state != WorkerState::kBody) return false;
    const std::int64_t silentNs = RZDeadline::NowNanoseconds() - lastBodyByteNs.load();
    if (!asked && silentNs <= bodyStallMs * 1000000) return false;
    RZGlobalDebugLog().Line(
        kRZLogDropped,
        asked ? "request body ended for the memory budget: " : "request body stalled: ",
        zorbel::EscapeControlBytes(exchange->request.requestTarget));
    exchange->request.ReleaseBody();
    heldBodyBytes.store(0);
    StopBodyClock();
    bodyBytesToRead = 0;
    localStatus = 408;
    closeAfterSend = true;
    state = WorkerState::kComplete;
    return true;
}

// Collecting the body -> request complete once Content-Length bytes have come
// (RFC 9112, section 6.2); what follows them is the next request's.
std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::CollectBody(RZByteBuffer& input) {
    RZHTMLinHeader& request = exchange->request;
    const std::uint64_t take =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(bodyBytesToRead), input.Size());
    RZByteBuffer& body = request.GetBody(0);
    // Doubling, but never past the announced length and its 0 byte: the body
    // costs O(length) copying and no more memory than it needs.
    const std::uint64_t room = body.Size() + body.FreeSpace();
    if (body.Size() + take + 1 > room) {
        const std::uint64_t whole = static_cast<std::uint64_t>(request.contentLength) + 1;
        body.Reserve(std::min(std::max(2 * room, body.Size() + take + 1), whole));
    }
    body.Append(input.Data(), take);
    input.Consume(take);
    bodyBytesToRead -= static_cast<std::int64_t>(take);
    CountBodyBytes(static_cast<std::int64_t>(take));
    if (bodyBytesToRead > 0) {
        HoldBodyBytes(static_cast<std::int64_t>(body.Size() + body.FreeSpace()));
        return nullptr;
    }
    heldBodyBytes.store(0);
    StopBodyClock();
    // A 0 byte behind the body lets it be read as a text too.
    body.Append("", 1);
    const std::string_view text = body.View();
    const std::string_view formText = text.substr(0, text.find('\0'));
    // RFC 9110, section 15.5.14: a form past its bounds is refused before a field
    // of it is decoded, and its body goes at once.
    if (std::int32_t refused = zorbel::FormLimitStatus(request, formText)) {
        localStatus = refused;
        request.ReleaseBody();
        return CompleteRequest();
    }
    request.DecodeFormData(formText);
    // The body and its decoded copies stay until the handler is done with them.
    if (!roomOnHead)
        request.memory.Set(static_cast<std::size_t>(body.Size() + body.FreeSpace()) +
                           request.FormBytes());
    return CompleteRequest();
}

// -> request complete. A request answered by the worker itself names no context.
std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::CompleteRequest() {
    state = WorkerState::kComplete;
    return localStatus == 0 ? DeclarationOf(exchange->request) : nullptr;
}

std::int32_t RZStandardWorkerObjectHTTP::Dispatch(std::shared_ptr<RZHTMLStartKontext> context,
                                                  bool found) {
    RZHTMLinHeader& request = exchange->request;
    std::int32_t status;
    zorbel::HouseAnswer house;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        if (state != WorkerState::kComplete) return 0;
        idleSeconds.store(std::min<std::int64_t>(request.keepAlive, idleCapSeconds));
        ioBuffer->SetExpiry(zorbel::NowSeconds() + std::max<std::int64_t>(idleSeconds.load(), 1));
        state = WorkerState::kWaiting;
        status = localStatus;
        house = localHouse;
        if (status == 0 && (!found || !context)) status = 404;
        request.scheme = RZStringMapValueOr(peer, "protocol", "");
        request.serverPort = serverPort;
        request.connection = connectionToken;
    }
    // From here the exchange is the handler's until its response is done; the
    // request lock is not held while a handler answers on this job.
    if (status == 0) {
        if (IsClosed()) {
            // The client left before its request was handed on.
            exchange->Drop();
            return 0;
        }
        try {
            switch (HandOn(*context)) {
                case zorbel::QueueOutcome::kQueued:
                    return 0;
                case zorbel::QueueOutcome::kStopping:
                    exchange->Drop();
                    return 0;
                case zorbel::QueueOutcome::kFull:
                    status = 503;
                    house = zorbel::HouseAnswer::kBusy;
                    break;
            }
        } catch (...) {
            // Not queued: the request is answered here, as one no handler answered.
            status = RZ_STATUS_UNANSWERED;
        }
    }
    request.methodCode = kRZMethodOther;
    RZHTMLoutHeader& response = exchange->response;
    response.status = status;
    response.houseAnswer = house;
    response.SetState(RZ_RESPONSE_DONE);
    return 0;
}

void RZStandardWorkerObjectHTTP::MarkQueuedOn(RZHTMLStartKontext& context) {
    std::lock_guard<std::mutex> lock(requestLock);
    queuedOn = context.weak_from_this();
    queuedNs = RZDeadline::NowNanoseconds();
}

zorbel::QueueOutcome RZStandardWorkerObjectHTTP::HandOn(RZHTMLStartKontext& context) {
    RZHTMLinHeader& request = exchange->request;
    RZDebugLog& log = RZGlobalDebugLog();
    if (request.method == "GET") {
        log.Write(kRZLogTrace, "GET");
        request.methodCode = kRZMethodGet;
        request.ParseQuery();
    } else if (request.method == "POST") {
        log.Write(kRZLogTrace, "POST");
        request.methodCode = kRZMethodPost;
    } else {
        log.Write(kRZLogTrace, "LYRAX");
        request.methodCode = kRZMethodLyrax;
        MarkQueuedOn(context);
        return context.QueueLyraxRequest(exchange);
    }
    // What touches no page state is answered here, on the connection's job;
    // page work waits its turn on the context's queue.
    if (context.AnswerOnConnection(*exchange)) return zorbel::QueueOutcome::kQueued;
    MarkQueuedOn(context);
    return request.methodCode == kRZMethodGet ? context.QueueGetRequest(exchange)
                                              : context.QueuePostRequest(exchange);
}
