#include "framework/server/worker_object.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/text.h"
#include "framework/limits.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/server/request_parser.h"
#include "framework/server/start_kontext.h"
#include "model/html/pages.h"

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

std::int32_t RZStandardWorkerObjectHTTP::State() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state;
}

bool RZStandardWorkerObjectHTTP::IsIdle() {
    std::lock_guard<std::mutex> lock(requestLock);
    return state == RZ_WORKER_IDLE;
}

bool RZStandardWorkerObjectHTTP::IsClosed() { return ioBuffer->IsClosed(); }

bool RZStandardWorkerObjectHTTP::StopsReading() { return stopsReading.load() || IsClosed(); }

bool RZStandardWorkerObjectHTTP::HeadOverdue() {
    std::int64_t started = headStartedNs.load();
    if (started == 0) return false;
    std::lock_guard<std::mutex> lock(requestLock);
    return RZDeadline::NowNanoseconds() - started > headLimitMs * 1000000;
}

void RZStandardWorkerObjectHTTP::RefreshExpiry() {
    const std::int64_t idle = idleSeconds.load();
    bool inFlight;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Reading a head or a body is not in flight: a client that stops sending
        // ends at the idle limit.
        inFlight = state != RZ_WORKER_IDLE && state != RZ_WORKER_HEAD && state != RZ_WORKER_PARSE &&
                   state != RZ_WORKER_BODY;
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
    state = RZ_WORKER_COMPLETE;
}

std::unique_ptr<RZContextDeclaration> RZStandardWorkerObjectHTTP::ReadRequest(bool& complete) {
    std::lock_guard<std::mutex> lock(requestLock);
    std::unique_ptr<RZContextDeclaration> declaration;
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    {
        std::lock_guard<std::mutex> inputGuard(ioBuffer->InputLock());
        RZByteBuffer& input = ioBuffer->Input();
        bool progress = true;
        while (progress && input.Size() > 0 && !stopsReading.load()) {
            progress = false;
            if (state == RZ_WORKER_IDLE) {
                headText.clear();
                state = RZ_WORKER_HEAD;
                bodyBytesToRead = 0;
                scanPosition = 0;
                localStatus = 0;
                closeAfterSend = false;
                headStartedNs.store(RZDeadline::NowNanoseconds());
            }
            if (state == RZ_WORKER_HEAD) {
                const std::uint64_t n = input.Size();
                std::int64_t end =
                    input.Find("\r\n\r\n", 4, static_cast<std::int64_t>(scanPosition));
                if (end == RZByteBuffer::npos) {
                    scanPosition = n < 4 ? 0 : n - 3;
                    // The head can no longer fit: answer and read no more of it.
                    if (n > kRZMaxHeadBytes) {
                        headStartedNs.store(0);
                        request.Reset();
                        response.Reset(&exchange->handover, &exchange->handoverLock);
                        AnswerLocally(431, true);
                    }
                    break;
                }
                headStartedNs.store(0);
                const std::uint64_t headSize = static_cast<std::uint64_t>(end) + 4;
                if (headSize > kRZMaxHeadBytes) {
                    request.Reset();
                    response.Reset(&exchange->handover, &exchange->handoverLock);
                    AnswerLocally(431, true);
                    break;
                }
                headText.assign(input.Data(), headSize);
                input.Consume(headSize);
                state = RZ_WORKER_PARSE;
            }
            if (state == RZ_WORKER_PARSE) {
                RZRequestHeadResult result = RZParseRequestHeader(request, response, headText);
                if (result.state == RZ_HEAD_BAD) {
                    AnswerLocally(result.status, true);
                    break;
                }
                if (WantsClose(request)) closeAfterSend = true;
                const bool present = request.headers.count("host") != 0;
                if (std::int32_t refused = hostCheck ? hostCheck(request.host, present) : 0) {
                    localStatus = refused;
                } else if (!IsOwnMethod(request.method)) {
                    localStatus = 501;
                    // A HEAD client reads no body, so the error page would be taken
                    // for its next response: the connection ends after this one.
                    if (request.method == "HEAD") closeAfterSend = true;
                }
                if (result.state == RZ_HEAD_COMPLETE) {
                    if (request.method == "GET") request.ParseQuery();
                    state = RZ_WORKER_COMPLETE;
                    if (localStatus == 0) declaration = DeclarationOf(request);
                    break;
                }
                bodyBytesToRead = result.bodyBytes;
                state = RZ_WORKER_BODY;
                progress = true;
                continue;
            }
            if (state == RZ_WORKER_BODY) {
                const std::uint64_t take = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(bodyBytesToRead), input.Size());
                RZByteBuffer& body = request.GetBody(0);
                body.Append(input.Data(), take);
                input.Consume(take);
                bodyBytesToRead -= static_cast<std::int64_t>(take);
                if (bodyBytesToRead == 0) {
                    body.Append("", 1);
                    state = RZ_WORKER_COMPLETE;
                    const std::string_view text = body.View();
                    request.DecodeFormData(text.substr(0, text.find('\0')));
                    if (localStatus == 0) declaration = DeclarationOf(request);
                }
                break;
            }
        }
    }
    complete = state == RZ_WORKER_COMPLETE;
    if (!complete) declaration.reset();
    return declaration;
}

std::int32_t RZStandardWorkerObjectHTTP::Dispatch(std::shared_ptr<RZHTMLStartKontext> context,
                                                  bool found) {
    std::lock_guard<std::mutex> lock(requestLock);
    if (state != RZ_WORKER_COMPLETE) return 0;
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    idleSeconds.store(std::min<std::int64_t>(request.keepAlive, idleCapSeconds));
    ioBuffer->SetExpiry(zorbel::NowSeconds() + std::max<std::int64_t>(idleSeconds.load(), 1));
    state = RZ_WORKER_WAITING;
    std::int32_t status = localStatus;
    if (status == 0 && (!found || !context)) status = 404;
    if (status == 0) {
        RZDebugLog& log = RZGlobalDebugLog();
        try {
            if (request.method == "GET") {
                log.Write(5, "GET");
                request.methodCode = RZ_METHOD_GET;
                request.ParseQuery();
                context->QueueGetRequest(exchange);
            } else if (request.method == "POST") {
                log.Write(5, "POST");
                request.methodCode = RZ_METHOD_POST;
                context->QueuePostRequest(exchange);
            } else {
                log.Write(5, "LYRAX");
                request.methodCode = RZ_METHOD_LYRAX;
                context->QueueLyraxRequest(exchange);
            }
            return 0;
        } catch (...) {
            // Not queued: the request is answered here, as one no handler answered.
            status = RZ_STATUS_UNANSWERED;
        }
    }
    request.methodCode = RZ_METHOD_OTHER;
    response.status = status;
    response.SetState(RZ_RESPONSE_DONE);
    return 0;
}

void RZStandardWorkerObjectHTTP::WriteAccessLog() {
    const RZHTMLinHeader& request = exchange->request;
    const RZHTMLoutHeader& response = exchange->response;
    auto header = [&request](const char* key) {
        return RZStringMapValueOr(request.headers, key, "");
    };
    RZGlobalDebugLog().Line(4, RZStringMapValueOr(peer, "host", "???"), " - ",
                            RZStringMapValueOr(peer, "protocol", ""), " - [",
                            request.requestTime.ToString(), "] \"", header("#first_line"),
                            "\" --> ", response.status, " ", response.contentLength, " \"",
                            request.referer.empty() ? std::string("-") : request.referer, "\" \"",
                            header("user-agent"), "\"");
}

void RZStandardWorkerObjectHTTP::ReplaceByErrorPage(std::int32_t code, const std::string& text) {
    RZHTMLoutHeader& response = exchange->response;
    response.body = ErrorPage();
    response.CreateHeader(code, text, 0, RZ_MIME_TYPE_TEXT_HTML, 1);
}

void RZStandardWorkerObjectHTTP::FinishResponse() {
    state = RZ_WORKER_IDLE;
    file.reset();
    fileBytesToSend = 0;
    ioBuffer->StampActivity();
    if (closeAfterSend) stopsReading.store(true);
}

void RZStandardWorkerObjectHTTP::QueueFilePieces() {
    // A piece at a time, and only while little waits to go out, so a large file
    // is never held in memory and a slow reader holds back the reading.
    std::vector<char> piece;
    while (fileBytesToSend > 0 && ioBuffer->OutputSize() < kRZFileQueueBytes) {
        const std::int64_t want = std::min<std::int64_t>(fileBytesToSend, kRZFilePieceBytes);
        piece.resize(static_cast<std::size_t>(want));
        file->read(piece.data(), want);
        const std::int64_t got = file->gcount();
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
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    if (state == RZ_WORKER_WAITING && response.State() == RZ_RESPONSE_DONE) {
        WriteAccessLog();
        RZGlobalDebugLog().Line(8, "HTML response (to question): ", request.requestTarget);
        response.bodyBytesQueued = 0;
        declaration = std::make_unique<RZContextDeclaration>();
        declaration->dropList = response.GetDropList();
        declaration->contextIds = response.GetContextIds();
        declaration->newContext = response.AttachedContext();
        if (declaration->newContext) declaration->newContext->SetIdMap(declaration->contextIds);
        response.AttachContext(nullptr);
        state = RZ_WORKER_SETTLING;
    }
    if (state == RZ_WORKER_SETTLING) {
        const std::int32_t s = response.status;
        if (closeAfterSend) response.extraHeaders["Connection"] = "close";
        // The refusal of a new page is the context's own answer, with its own text;
        // every other failure gets the error page.
        if (s >= 400 && s != RZ_STATUS_TOO_MANY_CONTEXTS) {
            ReplaceByErrorPage(0, localStatus != 0 ? ReasonOf(s) : "not found");
        } else {
            if (s == RZ_STATUS_OK_BODY) response.status = 200;
            if (s == RZ_STATUS_CREATED_BODY) response.status = 201;
            // The head was made before the connection knew it would close.
            if (closeAfterSend &&
                response.headText.find("\r\nConnection: close\r\n") == std::string::npos &&
                !response.headText.empty()) {
                std::size_t end = response.headText.find("\r\n\r\n");
                if (end != std::string::npos)
                    response.headText.insert(end, "\r\nConnection: close");
            }
        }
        state = RZ_WORKER_HEAD_OUT;
    }
    if (state == RZ_WORKER_HEAD_OUT) {
        if (response.contentLength == 0 && response.useBodyLength == 0) {
            ioBuffer->QueueOutput(response.headText);
            FinishResponse();
        } else if (response.useBodyLength != 0) {
            ioBuffer->QueueOutput(response.headText);
            state = RZ_WORKER_SENDING;
        } else {
            if (response.status == 200 && !request.resolvedFilePath.empty()) {
                file = std::make_unique<std::ifstream>(request.resolvedFilePath,
                                                       std::ios::in | std::ios::binary);
                if (!*file) file.reset();
            } else {
                file.reset();
            }
            if (file) {
                file->seekg(0, std::ios::end);
                const std::int64_t size = file->tellg();
                file->seekg(0, std::ios::beg);
                fileBytesToSend =
                    std::min<std::int64_t>(std::max<std::int64_t>(size, 0), response.contentLength);
                if (fileBytesToSend < response.contentLength) closeAfterSend = true;
                ioBuffer->QueueOutput(response.headText);
            } else {
                ReplaceByErrorPage(404, "not found");
                ioBuffer->QueueOutput(response.headText);
            }
            state = RZ_WORKER_SENDING;
        }
    }
    if (state == RZ_WORKER_SENDING) {
        if (file) {
            QueueFilePieces();
        } else {
            // Like a file, a body goes out a piece at a time while little waits:
            // the output queue moves what is left after every send, so a page of
            // many megabytes queued whole would be copied over and over.
            const std::int64_t length = std::min(response.contentLength, response.BodyLength());
            while (response.bodyBytesQueued < length &&
                   ioBuffer->OutputSize() < kRZFileQueueBytes) {
                const std::int64_t piece =
                    std::min<std::int64_t>(length - response.bodyBytesQueued, kRZFilePieceBytes);
                ioBuffer->QueueOutput(response.body.data() + response.bodyBytesQueued,
                                      static_cast<std::uint64_t>(piece));
                response.bodyBytesQueued += piece;
            }
            if (response.bodyBytesQueued >= length) {
                response.bodyBytesQueued = response.contentLength;
                FinishResponse();
            }
        }
    }
    return declaration;
}

bool RZStandardWorkerObjectHTTP::ResponderMayEnd() {
    bool working;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        working = state == RZ_WORKER_COMPLETE || state == RZ_WORKER_WAITING ||
                  state == RZ_WORKER_SETTLING || state == RZ_WORKER_HEAD_OUT ||
                  state == RZ_WORKER_SENDING;
    }
    if (ioBuffer->IsClosed()) return true;
    return !working && ioBuffer->OutputSize() == 0;
}

// ------------------------------------------------------------------ the two jobs

namespace zorbel {

bool ServeInput(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                const ConnectionHooks& hooks) {
    {
        std::lock_guard<std::mutex> serve(worker->ServeLock());
        bool complete = false;
        std::unique_ptr<RZContextDeclaration> declaration = worker->ReadRequest(complete);
        if (!complete) return false;
        std::shared_ptr<RZHTMLStartKontext> context;
        if (hooks.resolve) context = hooks.resolve(std::move(declaration));
        worker->Serve(context, context != nullptr);
    }
    if (worker->ClaimResponder()) {
        try {
            hooks.startResponder(worker);
        } catch (...) {
            // No job could be started: send from here, so the request is answered.
            RespondToConnection(worker, hooks);
        }
    }
    return true;
}

void ManageConnection(const std::shared_ptr<RZStandardWorkerObjectHTTP>& worker,
                      const ConnectionHooks& hooks) {
    try {
        while (worker->alive.load() && !worker->StopsReading()) {
            if (worker->HeadOverdue()) {
                RZGlobalDebugLog().Write(3, "request head not complete in time; connection closed");
                break;
            }
            worker->RefreshExpiry();
            if (!worker->PollInput()) continue;
            ServeInput(worker, hooks);
        }
        if (worker->StopsReading() && !worker->IsClosed()) return;  // the responder closes
    } catch (const std::exception& e) {
        RZGlobalDebugLog().Line(1, "mark removing disused workerobject (", e.what(), ")");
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
                if (worker->StopsReading() && worker->IsIdle()) break;
                // Pipelined requests that came with an earlier one are served in turn.
                if (worker->IsIdle()) ServeInput(worker, hooks);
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
            if (worker->State() == RZ_WORKER_WAITING) {
                const HttpExchangeHandle& exchange = worker->Exchange();
                std::unique_lock<std::mutex> lock(exchange->handoverLock);
                exchange->handover.wait_for(
                    lock, std::chrono::milliseconds(kRZHandoverWaitMs), [&] {
                        return exchange->response.State() == RZ_RESPONSE_DONE ||
                               !worker->alive.load();
                    });
            }
        }
    } catch (const std::exception& e) {
        RZGlobalDebugLog().Line(1, "response not sent: ", e.what());
    } catch (...) {
        RZGlobalDebugLog().Write(1, "response not sent");
    }
    worker->Close();
    worker->ReleaseResponderWhenDone();
}

}  // namespace zorbel
