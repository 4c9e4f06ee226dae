#include "framework/server/worker_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/text.h"
#include "framework/limits.h"
#include "framework/server/request_parser.h"
#include "framework/server/start_kontext.h"
#include "model/html/pages.h"

using zorbel::WorkerState;

namespace {

// Reason phrases of the answers the worker gives itself (RFC 9110, section 15).
const char* ReasonOf(std::int32_t status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "not found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "not found";
    }
}

const std::string& ErrorPage() {
    static const std::string page = [] {
        RZHTML_ErrorMsg404 document(
            "Error 404 - not found",
            "<h1>Error 404 - not found</h1>The requested page was not found or the project was "
            "timed out.",
            "/", "Startseite");
        return document.ToString();
    }();
    return page;
}

// Reads up to want bytes, as many as the file still holds; 0 at its end or on
// an error (the caller then ends the connection after what was sent).
std::int64_t ReadPiece(int descriptor, char* area, std::int64_t want) {
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(descriptor, area + got, static_cast<std::size_t>(want - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// The body's bytes from offset on, up to the end of the body or piece holding it.
std::string_view BodyBytesAt(const RZHTMLoutHeader& response, std::size_t offset) {
    if (offset < response.body.size()) return std::string_view(response.body).substr(offset);
    offset -= response.body.size();
    for (const zorbel::SharedText& piece : response.bodyPieces) {
        if (offset < piece.Size()) return piece.View().substr(offset);
        offset -= piece.Size();
    }
    return {};
}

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

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::DeclarationOf(
    const RZHTMLinHeader& request) {
    auto it = request.parameters.find("lyraxid");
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
    if (bodyBytesToDrop == 0) bodyDeadlineNs.store(0);
}

// Idle -> collecting the head: the first byte of a request has come.
void RZStandardWorkerObjectHTTP::BeginRequest() {
    headText.clear();
    state = WorkerState::kHead;
    bodyBytesToRead = 0;
    scanPosition = 0;
    headLineEnd = HeadLineEnd::kUnknown;
    localStatus = 0;
    closeAfterSend = false;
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
    if (localStatus != 0) {
        if (hasBody) RefuseBody(result.bodyBytes);
        return CompleteRequest();
    }
    if (!hasBody) {
        if (request.method == "GET") request.ParseQuery();
        return CompleteRequest();
    }
    // RFC 9110, section 10.1.1: a client that asks waits for the word to send
    // its body (curl waits a second for it), and an HTTP/1.0 client cannot ask.
    if (ExpectsContinue(request)) ioBuffer->QueueOutput(kContinue);
    StartBody(result.bodyBytes);
    return nullptr;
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
    StartBodyClock(length);
}

// What the worker decides from a parsed head alone: whether the connection stays
// open after the answer, and the refusals that need no context.
void RZStandardWorkerObjectHTTP::JudgeHead() {
    const RZHTMLinHeader& request = exchange->request;
    if (WantsClose(request)) closeAfterSend = true;
    const bool present = request.headers.count("host") != 0;
    if (std::int32_t refused = hostCheck ? hostCheck(request.host, present) : 0) {
        localStatus = refused;
    } else if (!IsOwnMethod(request.method)) {
        // RFC 9110, section 9.1: a method the server does not implement gets 501.
        localStatus = 501;
    }
}

// Head complete -> collecting a body of the given length.
void RZStandardWorkerObjectHTTP::StartBody(std::int64_t length) {
    bodyBytesToRead = length;
    state = WorkerState::kBody;
    StartBodyClock(length);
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
    if (bodyBytesToRead > 0) return nullptr;
    bodyDeadlineNs.store(0);
    // A 0 byte behind the body lets it be read as a text too.
    body.Append("", 1);
    const std::string_view text = body.View();
    request.DecodeFormData(text.substr(0, text.find('\0')));
    return CompleteRequest();
}

// -> request complete. A request answered by the worker itself names no context.
std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::CompleteRequest() {
    state = WorkerState::kComplete;
    return localStatus == 0 ? DeclarationOf(exchange->request) : nullptr;
}

std::int32_t RZStandardWorkerObjectHTTP::Dispatch(std::shared_ptr<RZHTMLStartKontext> context,
                                                  bool found) {
    std::lock_guard<std::mutex> lock(requestLock);
    if (state != WorkerState::kComplete) return 0;
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    idleSeconds.store(std::min<std::int64_t>(request.keepAlive, idleCapSeconds));
    ioBuffer->SetExpiry(zorbel::NowSeconds() + std::max<std::int64_t>(idleSeconds.load(), 1));
    state = WorkerState::kWaiting;
    std::int32_t status = localStatus;
    if (status == 0 && (!found || !context)) status = 404;
    request.scheme = RZStringMapValueOr(peer, "protocol", "");
    request.serverPort = serverPort;
    if (status == 0) {
        RZDebugLog& log = RZGlobalDebugLog();
        try {
            if (request.method == "GET") {
                log.Write(5, "GET");
                request.methodCode = kRZMethodGet;
                request.ParseQuery();
                // What touches no page state is answered here, on the connection's
                // job; page work waits its turn on the context's queue.
                if (!context->AnswerOnConnection(*exchange)) context->QueueGetRequest(exchange);
            } else if (request.method == "POST") {
                log.Write(5, "POST");
                request.methodCode = kRZMethodPost;
                context->QueuePostRequest(exchange);
            } else {
                log.Write(5, "LYRAX");
                request.methodCode = kRZMethodLyrax;
                context->QueueLyraxRequest(exchange);
            }
            return 0;
        } catch (...) {
            // Not queued: the request is answered here, as one no handler answered.
            status = RZ_STATUS_UNANSWERED;
        }
    }
    request.methodCode = kRZMethodOther;
    response.status = status;
    response.SetState(RZ_RESPONSE_DONE);
    return 0;
}

void RZStandardWorkerObjectHTTP::WriteAccessLog() {
    RZDebugLog& log = RZGlobalDebugLog();
    if (!log.Wants(4)) return;
    const RZHTMLinHeader& request = exchange->request;
    const RZHTMLoutHeader& response = exchange->response;
    auto header = [&request](const char* key) {
        return zorbel::EscapeControlBytes(RZStringMapValueOr(request.headers, key, ""));
    };
    log.Line(
        4, RZStringMapValueOr(peer, "host", "???"), " - ", RZStringMapValueOr(peer, "protocol", ""),
        " - [", request.requestTime.ToString(), "] \"", header("#first_line"), "\" --> ",
        response.status, " ", response.contentLength, " \"",
        request.referer.empty() ? std::string("-") : zorbel::EscapeControlBytes(request.referer),
        "\" \"", header("user-agent"), "\"");
}

void RZStandardWorkerObjectHTTP::ReplaceByErrorPage(std::int32_t code, const std::string& text) {
    RZHTMLoutHeader& response = exchange->response;
    const std::string& page = ErrorPage();
    response.SetBody(page.data(), static_cast<std::int64_t>(page.size()));
    response.CreateHeader(code, text, 0, RZ_MIME_TYPE_TEXT_HTML, 1);
}

void RZStandardWorkerObjectHTTP::FinishResponse() {
    state = WorkerState::kIdle;
    file.Reset();
    fileBytesToSend = 0;
    ioBuffer->StampActivity();
    if (closeAfterSend) stopsReading.store(true);
    inputRoom.notify_all();
}

void RZStandardWorkerObjectHTTP::QueueFilePieces() {
    // A piece at a time, and only while little waits to go out, so a large file
    // is never held in memory and a slow reader holds back the reading.
    std::vector<char> piece;
    while (fileBytesToSend > 0 && ioBuffer->OutputSize() < kRZFileQueueBytes) {
        const std::int64_t want = std::min<std::int64_t>(fileBytesToSend, kRZFilePieceBytes);
        piece.resize(static_cast<std::size_t>(want));
        const std::int64_t got = ReadPiece(file.Get(), piece.data(), want);
        if (got > 0) ioBuffer->QueueOutput(piece.data(), static_cast<std::uint64_t>(got));
        fileBytesToSend -= got;
        if (got < want) {
            // The file shrank after its length was announced: the response cannot be
            // completed, so the connection ends after what was sent.
            closeAfterSend = true;
            fileBytesToSend = 0;
        }
    }
    if (fileBytesToSend == 0) FinishResponse();
}

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::WriteResponse() {
    std::lock_guard<std::mutex> lock(requestLock);
    std::unique_ptr<RZContextDeclaration> declaration;
    // As in reading, each step runs when its state holds, so one call takes a
    // finished response as far as the output queue lets it.
    if (state == WorkerState::kWaiting && exchange->response.State() == RZ_RESPONSE_DONE)
        declaration = TakeResponse();
    if (state == WorkerState::kSettling) SettleStatus();
    if (state == WorkerState::kHeadOut) QueueHead();
    if (state == WorkerState::kSending) {
        if (file.IsOpen())
            QueueFilePieces();
        else
            QueueBodyPieces();
    }
    return declaration;
}

// Waiting -> settling: the context has finished the response. What it declares
// (a new context, its ids, contexts to drop) goes to the server with the result.
std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::TakeResponse() {
    RZHTMLoutHeader& response = exchange->response;
    WriteAccessLog();
    if (RZGlobalDebugLog().Wants(8))
        RZGlobalDebugLog().Line(8, "HTML response (to question): ",
                                zorbel::EscapeControlBytes(exchange->request.requestTarget));
    response.bodyBytesQueued = 0;
    auto declaration = std::make_unique<RZContextDeclaration>();
    declaration->dropList = response.GetDropList();
    declaration->contextIds = response.GetContextIds();
    declaration->newContext = response.AttachedContext();
    if (declaration->newContext) declaration->newContext->SetIdMap(declaration->contextIds);
    response.AttachContext(nullptr);
    state = WorkerState::kSettling;
    return declaration;
}

// Settling -> head out: the status and head the client gets.
void RZStandardWorkerObjectHTTP::SettleStatus() {
    RZHTMLoutHeader& response = exchange->response;
    const std::int32_t s = response.status;
    if (closeAfterSend) response.extraHeaders["Connection"] = "close";
    // The refusal of a new page is the context's own answer, with its own text;
    // every other failure gets the error page.
    if (s >= 400 && s != RZ_STATUS_TOO_MANY_CONTEXTS) {
        ReplaceByErrorPage(0, ReasonOf(s));
    } else {
        if (s == RZ_STATUS_OK_BODY) response.status = 200;
        if (s == RZ_STATUS_CREATED_BODY) response.status = 201;
        if (closeAfterSend) AnnounceCloseInHead();
    }
    state = WorkerState::kHeadOut;
}

// A server that closes after a response says so in it (RFC 9112, section 9.6).
// The handler made the head before the connection knew it would close.
void RZStandardWorkerObjectHTTP::AnnounceCloseInHead() {
    std::string& head = exchange->response.headText;
    if (head.empty() || head.find("\r\nConnection: close\r\n") != std::string::npos) return;
    std::size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) head.insert(end, "\r\nConnection: close");
}

// Head out -> sending the body or file, or idle when the head is the whole
// answer (a redirection carries its text in the head).
void RZStandardWorkerObjectHTTP::QueueHead() {
    RZHTMLoutHeader& response = exchange->response;
    // The answer to HEAD is the head alone, whatever its status (RFC 9110,
    // section 9.3.2): a body would be read as the start of the next answer.
    if ((response.contentLength == 0 && response.useBodyLength == 0) ||
        exchange->request.method == "HEAD") {
        ioBuffer->QueueOutput(response.headText);
        FinishResponse();
        return;
    }
    if (response.useBodyLength == 0 && !OpenFileToSend()) ReplaceByErrorPage(404, "not found");
    ioBuffer->QueueOutput(response.headText);
    state = WorkerState::kSending;
}

// The static file a 200 answer names, when it can be opened.
bool RZStandardWorkerObjectHTTP::OpenFileToSend() {
    const std::string& path = exchange->request.resolvedFilePath;
    const RZHTMLoutHeader& response = exchange->response;
    file.Reset();
    if (response.status != 200 || path.empty()) return false;
    file.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.IsOpen() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        file.Reset();
        return false;
    }
    const std::int64_t size = static_cast<std::int64_t>(status.st_size);
    fileBytesToSend =
        std::min<std::int64_t>(std::max<std::int64_t>(size, 0), response.contentLength);
    // A file shorter than the length its head announces cannot complete the
    // answer; closing after it lets the client see the answer is cut short
    // (RFC 9112, section 8).
    if (fileBytesToSend < response.contentLength) closeAfterSend = true;
    return true;
}

// Sending -> idle once the whole body is queued. Like a file, a body goes out a
// piece at a time while little waits: the output queue moves what is left after
// every send, so a page of many megabytes queued whole would be copied over and
// over.
void RZStandardWorkerObjectHTTP::QueueBodyPieces() {
    RZHTMLoutHeader& response = exchange->response;
    const std::int64_t length = std::min(response.contentLength, response.BodyLength());
    while (response.bodyBytesQueued < length && ioBuffer->OutputSize() < kRZFileQueueBytes) {
        const std::string_view rest =
            BodyBytesAt(response, static_cast<std::size_t>(response.bodyBytesQueued));
        const std::int64_t piece =
            std::min<std::int64_t>({length - response.bodyBytesQueued, kRZFilePieceBytes,
                                    static_cast<std::int64_t>(rest.size())});
        if (piece <= 0) break;
        ioBuffer->QueueOutput(rest.data(), static_cast<std::uint64_t>(piece));
        response.bodyBytesQueued += piece;
    }
    if (response.bodyBytesQueued >= length) {
        response.bodyBytesQueued = response.contentLength;
        // Everything is queued: the body's memory (and the page's, when the page
        // has been rebuilt or dropped meanwhile) can go back now, not with the
        // connection's next request.
        response.ReleaseBody();
        FinishResponse();
    }
}

bool RZStandardWorkerObjectHTTP::ResponderMayEnd() {
    const bool working = Answering();
    if (ioBuffer->IsClosed()) return true;
    // After the end of input the response job answers what is left and closes.
    if (inputEnded.load()) return false;
    return !working && ioBuffer->OutputSize() == 0;
}

// ------------------------------------------------------------------ the two jobs

namespace zorbel {

namespace {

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
        std::unique_ptr<RZContextDeclaration> declaration = worker->Respond();
        if (declaration && hooks.declared) hooks.declared(std::move(declaration));
        const FlushResult flushed = worker->FlushOutput();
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
                worker->Serve(context, context != nullptr);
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
            StartResponseJob(worker, hooks);
            return true;
        }
        // Answered already (a static file, a built-in resource, a refusal): this
        // job sends it, with no job hop; a request pipelined behind it is next.
        if (!SendDoneResponses(worker, hooks)) return true;
    }
}

namespace {

// One poll of the connection. A client that ends its sending side after whole
// requests still gets every answer (RFC 9112, section 9.6 lets it close first):
// reading stops, and the response job answers what came, then closes. Without a
// request being answered the end of input ends the connection as before.
bool PollOrEndInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                    const ConnectionHooks& hooks) {
    try {
        return worker->PollInput();
    } catch (...) {
        if (!worker->Buffer().InputEnded()) throw;
        if (!worker->Answering() && worker->Buffer().OutputSize() == 0) throw;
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
    try {
        while (worker->alive.load() && !worker->StopsReading()) {
            if (worker->HeadOverdue()) {
                RZGlobalDebugLog().Write(3, "request head not complete in time; connection closed");
                break;
            }
            if (worker->BodyOverdue()) {
                RZGlobalDebugLog().Write(3, "request body not complete in time; connection closed");
                break;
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
        }
        if (worker->StopsReading() && !worker->IsClosed()) return;  // the responder closes
    } catch (const std::exception& e) {
        RZGlobalDebugLog().Line(1, "mark removing disused workerobject (",
                                zorbel::EscapeControlBytes(e.what()), ")");
    } catch (...) {
        RZGlobalDebugLog().Write(1, "mark removing disused workerobject");
    }
    worker->Close();
}

void RespondToConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                         const ConnectionHooks& hooks) {
    try {
        std::int64_t idleSinceNs = 0;
        while (true) {
            std::unique_ptr<RZContextDeclaration> declaration = worker->Respond();
            if (declaration && hooks.declared) hooks.declared(std::move(declaration));
            const FlushResult flushed = worker->FlushOutput();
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
            if (worker->NothingToSend()) {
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
        RZGlobalDebugLog().Line(1, "response not sent: ", zorbel::EscapeControlBytes(e.what()));
    } catch (...) {
        RZGlobalDebugLog().Write(1, "response not sent");
    }
    worker->Close();
    worker->ReleaseResponderWhenDone();
}

}  // namespace zorbel
