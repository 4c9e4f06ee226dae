// Writing a connection's answers: a finished response is taken, its status
// settled, and its head and its body or file queued a piece at a time.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"
#include "framework/server/worker_object.h"
#include "model/html/pages.h"

using zorbel::WorkerState;

namespace {

// The markup of an error page: the title, and again as its heading before text.
std::string ErrorMarkup(const std::string& title, const char* text) {
    RZHTML_ErrorMsg404 document(title, "<h1>" + title + "</h1>" + text, "/", "Startseite");
    return document.ToString();
}

// The error page every failed request gets, unless the house answers it with a
// page of its own.
const std::string& ErrorPage() {
    static const std::string page = ErrorMarkup(
        "Error 404 - not found", "The requested page was not found or the project was timed out.");
    return page;
}

// The house's own answers: a refusal says it was refused and why, a request put
// off says when to come back (RFC 9110, section 10.2.3). A refusal only the
// house makes has a status no handler answers with; its row is found by that
// status alone (byStatus), whoever set it.
struct HousePage {
    zorbel::HouseAnswer answer;
    std::int32_t status;
    const char* title;
    const char* text;
    bool retryLater;
    bool byStatus;
};

// The limits the pages name.
static_assert(kRZMaxRequestBody == 64LL * 1024 * 1024 && kRZMaxHeadBytes == 8000 &&
              kRZMaxHeadLines == 100 && kRZMaxFormFields == 1000 && kRZMaxFormParts == 1000);

constexpr HousePage kHousePages[] = {
    {zorbel::HouseAnswer::kOtherHost, 403, "Error 403 - request refused",
     "The request names another host than this server.", false, false},
    {zorbel::HouseAnswer::kOtherSite, 403, "Error 403 - request refused",
     "The request came from another site.", false, false},
    {zorbel::HouseAnswer::kBadRequest, 400, "Error 400 - bad request",
     "The request is malformed: its head does not follow the rules of HTTP/1.1.", false, true},
    {zorbel::HouseAnswer::kTimedOut, 408, "Error 408 - request timed out",
     "The request did not arrive in time.", false, true},
    {zorbel::HouseAnswer::kTooLarge, 413, "Error 413 - request too large",
     "The request is larger than this server takes: a file to check may have at most 64 MiB, "
     "a form at most 1000 fields.",
     false, true},
    {zorbel::HouseAnswer::kHeadTooLarge, 431, "Error 431 - request head too large",
     "The request's head is larger than this server takes: at most 8000 bytes in 100 lines.", false,
     true},
    {zorbel::HouseAnswer::kNotImplemented, 501, "Error 501 - not implemented",
     "The request's method or transfer coding is not one this server implements.", false, true},
    {zorbel::HouseAnswer::kTooLargeForMachine, 413, "Error 413 - request too large",
     "The page is too large to check on this machine: its check would need more memory than "
     "this program may use.",
     false, false},
    {zorbel::HouseAnswer::kNoMemory, 503, "Error 503 - busy",
     "Not enough memory is free for this request; please try again in a moment.", true, false},
    {zorbel::HouseAnswer::kBusy, 503, "Error 503 - busy",
     "Too many requests are waiting; please try again in a moment.", true, false},
};

// The last row answers for a house answer without one of its own.
const HousePage& HousePageOf(zorbel::HouseAnswer answer) {
    for (const HousePage& page : kHousePages) {
        if (page.answer == answer) return page;
    }
    return kHousePages[std::size(kHousePages) - 1];
}

// The refusal only the house makes with this status; kNone for every other
// status, 404 and 500 above all, which keep the error page.
zorbel::HouseAnswer HouseAnswerOfStatus(std::int32_t status) {
    for (const HousePage& page : kHousePages) {
        if (page.byStatus && page.status == status) return page.answer;
    }
    return zorbel::HouseAnswer::kNone;
}

// The markup of each house page, made once.
const std::string& HouseMarkup(const HousePage& page) {
    static const std::vector<std::string> markup = [] {
        std::vector<std::string> made;
        for (const HousePage& each : kHousePages)
            made.push_back(ErrorMarkup(each.title, each.text));
        return made;
    }();
    return markup[static_cast<std::size_t>(&page - kHousePages)];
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

}  // namespace

void RZStandardWorkerObjectHTTP::WriteAccessLog() {
    RZDebugLog& log = RZGlobalDebugLog();
    if (!log.Wants(kRZLogAccess)) return;
    const RZHTMLinHeader& request = exchange->request;
    const RZHTMLoutHeader& response = exchange->response;
    auto header = [&request](const char* key) {
        return zorbel::EscapeControlBytes(RZStringMapValueOr(request.headers, key, ""));
    };
    log.Line(
        kRZLogAccess, RZStringMapValueOr(peer, "host", "???"), " - ",
        RZStringMapValueOr(peer, "protocol", ""), " - [", request.requestTime.ToString(), "] \"",
        header("#first_line"), "\" --> ", response.status, " ", response.contentLength, " \"",
        request.referer.empty() ? std::string("-") : zorbel::EscapeControlBytes(request.referer),
        "\" \"", header("user-agent"), "\"");
}

void RZStandardWorkerObjectHTTP::ReplaceByErrorPage(std::int32_t code, const std::string& text) {
    RZHTMLoutHeader& response = exchange->response;
    const std::string& page = ErrorPage();
    response.SetBody(page.data(), static_cast<std::int64_t>(page.size()));
    response.CreateHeader(code, text, 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
}

void RZStandardWorkerObjectHTTP::AnswerForHouse(zorbel::HouseAnswer answer) {
    const HousePage& page = HousePageOf(answer);
    RZHTMLoutHeader& response = exchange->response;
    const std::string& markup = HouseMarkup(page);
    if (page.retryLater) response.extraHeaders["Retry-After"] = "1";
    response.status = page.status;
    response.SetBody(markup.data(), static_cast<std::int64_t>(markup.size()));
    response.CreateHeader(page.status, std::string(zorbel::ReasonPhrase(page.status)), 0,
                          RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
}

void RZStandardWorkerObjectHTTP::CloseUnanswered() {
    RZGlobalDebugLog().Line(kRZLogDropped, "request dropped unanswered: ",
                            zorbel::EscapeControlBytes(exchange->request.requestTarget));
    exchange->request.ReleaseBody();
    state = WorkerState::kIdle;
    stopsReading.store(true);
    Close();
    inputRoom.notify_all();
}

void RZStandardWorkerObjectHTTP::FinishResponse() {
    answerHold.Release();
    state = WorkerState::kIdle;
    file.Reset();
    fileBytesToSend = 0;
    fileHandedOn = false;
    ioBuffer->StampActivity();
    if (closeAfterSend) stopsReading.store(true);
    inputRoom.notify_all();
}

void RZStandardWorkerObjectHTTP::QueueFilePieces() {
    // Where the connection can, the file goes from its descriptor to the socket
    // behind the head, none of it through the output queue; the answer is done
    // when the last byte has gone.
    if (fileHandedOn || ioBuffer->SendsFiles()) {
        if (!fileHandedOn) {
            ioBuffer->QueueFile(std::move(file), 0, fileBytesToSend);
            fileBytesToSend = 0;
            fileHandedOn = true;
        }
        if (!ioBuffer->FileQueued()) FinishResponse();
        return;
    }
    // Otherwise a piece at a time, and only while little waits to go out, so a large file
    // is never held in memory and a slow reader holds back the reading. Each
    // piece is read straight into the output queue.
    while (fileBytesToSend > 0 && ioBuffer->OutputSize() < kRZFileQueueBytes) {
        const std::int64_t want = std::min<std::int64_t>(fileBytesToSend, kRZFilePieceBytes);
        const int descriptor = file.Get();
        const auto got = static_cast<std::int64_t>(ioBuffer->QueueOutputFrom(
            static_cast<std::uint64_t>(want), [descriptor](char* area, std::uint64_t length) {
                return static_cast<std::uint64_t>(
                    ReadPiece(descriptor, area, static_cast<std::int64_t>(length)));
            }));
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
    if (state == WorkerState::kWaiting && exchange->response.State() == RZ_RESPONSE_DONE) {
        if (exchange->dropped.load() || exchange->response.closeUnanswered) {
            CloseUnanswered();
            return nullptr;
        }
        declaration = TakeResponse();
    }
    if (state == WorkerState::kSettling) SettleStatus();
    if (state == WorkerState::kHeadOut) QueueHead();
    if (state == WorkerState::kSending) {
        if (file.IsOpen() || fileHandedOn)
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
    // The handler is done: the request's body, its decoded copies and the
    // memory held for them (a check's room among it) go now, not with the
    // connection's next request.
    exchange->request.ReleaseBody();
    if (RZGlobalDebugLog().Wants(kRZLogRequestLines))
        RZGlobalDebugLog().Line(kRZLogRequestLines, "HTML response (to question): ",
                                zorbel::EscapeControlBytes(exchange->request.requestTarget));
    response.bodyBytesQueued = 0;
    auto declaration = std::make_unique<RZContextDeclaration>();
    declaration->dropList = response.GetDropList();
    declaration->contextIds = response.GetContextIds();
    declaration->newContext = response.AttachedContext();
    if (declaration->newContext) declaration->newContext->SetIdMap(declaration->contextIds);
    response.AttachContext(nullptr);
    // Put off for another connection's room: this connection ends with the answer.
    if (exchange->putOff.load()) {
        closeAfterSend = true;
        stopsReading.store(true);
    }
    state = WorkerState::kSettling;
    return declaration;
}

// Settling -> head out: the status and head the client gets.
void RZStandardWorkerObjectHTTP::SettleStatus() {
    RZHTMLoutHeader& response = exchange->response;
    const std::int32_t s = response.status;
    if (closeAfterSend) response.extraHeaders["Connection"] = "close";
    // The refusal of a new page is the context's own answer, with its own text;
    // the house's refusals have their own pages; every other failure gets the
    // error page, whose status line says "not found" for an unanswered request.
    const zorbel::HouseAnswer house = response.houseAnswer != zorbel::HouseAnswer::kNone
                                          ? response.houseAnswer
                                          : HouseAnswerOfStatus(s);
    if (house != zorbel::HouseAnswer::kNone) {
        AnswerForHouse(house);
    } else if (s >= 400 && s != RZ_STATUS_TOO_MANY_CONTEXTS) {
        ReplaceByErrorPage(0, s == RZ_STATUS_UNANSWERED ? std::string("not found")
                                                        : std::string(zorbel::ReasonPhrase(s)));
    } else {
        if (s == RZ_STATUS_OK_BODY) response.status = 200;
        if (s == RZ_STATUS_CREATED_BODY) response.status = 201;
        if (closeAfterSend) AnnounceCloseInHead();
    }
    // Until its body is wholly queued the answer holds it: it counts toward the
    // memory budget, however slowly the client reads. A text that other answers
    // (or this one twice) send too counts once: the bytes are the same.
    if (ledger && (!response.body.empty() || !response.bodyPieces.empty())) {
        answerHold = ledger->Reserve(zorbel::MemoryUse::kAnswer, response.body.size());
        answerHold.HoldTexts(response.bodyPieces);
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
    if ((response.contentLength == 0 && response.useBodyLength == kRZUseGivenLength) ||
        exchange->request.method == "HEAD") {
        ioBuffer->QueueOutput(response.headText);
        response.ReleaseBody();
        FinishResponse();
        return;
    }
    if (response.useBodyLength == kRZUseGivenLength && !OpenFileToSend())
        ReplaceByErrorPage(404, "not found");
    ioBuffer->QueueOutput(response.headText);
    state = WorkerState::kSending;
}

// The static file a 200 answer names: the one the path check opened, judged and
// measured, never one opened again by its name, which may lead elsewhere by now.
bool RZStandardWorkerObjectHTTP::OpenFileToSend() {
    const RZHTMLoutHeader& response = exchange->response;
    file.Reset();
    if (response.status != 200 || !exchange->request.resolvedFile.IsOpen()) return false;
    file = std::move(exchange->request.resolvedFile);
    const std::int64_t size = exchange->request.resolvedFileSize;
    fileBytesToSend =
        std::min<std::int64_t>(std::max<std::int64_t>(size, 0), response.contentLength);
    // A file shorter than the length its head announces cannot complete the
    // answer; closing after it lets the client see the answer is cut short
    // (RFC 9112, section 8).
    if (fileBytesToSend < response.contentLength) closeAfterSend = true;
    return true;
}

// Sending -> idle once the whole body is queued. Like a file, a body goes out a
// piece at a time while little waits: a page of many megabytes queued whole
// would be held twice, once in the answer and once in the output queue.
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
        answerHold.Release();
        response.ReleaseBody();
        FinishResponse();
    }
}
