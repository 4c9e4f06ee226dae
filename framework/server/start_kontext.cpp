/*
 * Takes HTTP exchanges for one context, queues them and hands them one at a time to a method
 * handler on a scheduler job. Queue adds at most one drain job at a time, guarded by the draining
 * flag. DrainQueue clears that flag under the same queueMutex once the queue is empty. The GET,
 * POST and Lyrax handlers answer from the page stack, from the built-in scripts, or from a file or
 * CGI program. A HandlerFrame marks each response in progress and then done, and a handler that
 * throws leaves the unanswered status for the writer's error page. inFlight counts requests from
 * queueing until their handling ends, and handlingNow names the exchange being handled.
 */
#include "framework/server/start_kontext.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "core/brisol_scheduler2.h"
#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/platform/files.h"
#include "framework/server/built_in_resources.h"
#include "framework/server/context_worker_object.h"
#include "framework/server/cross_site.h"
#include "framework/server/limits.h"

namespace {

// Answers with the text as body: status is the record's value, code the one in
// the head.
void AnswerText(RZHTMLoutHeader& response, const std::string& text, std::int32_t status,
                std::int32_t code, const std::string& reason, std::int32_t mime) {
    // The record's status may differ from the head's code: handlers record RZ_STATUS_OK_BODY or
    // RZ_STATUS_CREATED_BODY here, and the writer's SettleStatus turns them into 200 or 201.
    response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
    response.status = status;
    response.CreateHeader(code, reason, 0, mime, kRZUseBodyLength);
}

// RFC 9110 section 15.6.2: a method the server does not support.
void AnswerNotImplemented(RZHTMLoutHeader& response) {
    // Status 501 is one the writer finds by status alone (kNotImplemented), so SettleStatus
    // replaces this text with that house page.
    AnswerText(response, "<html><body>method not implemented</body></html>", 501, 501,
               "Not Implemented", RZ_MIME_TYPE_TEXT_HTML);
}

// Counts a request out of flight when its handling ends, however it ends.
struct InFlightEnd {
    // Paired with an inFlight.fetch_add made before handling; the destructor undoes it on return
    // and on exception alike.
    std::atomic<std::int32_t>& count;
    ~InFlightEnd() { count.fetch_sub(1); }
};

// Marks the end of handling a request taken from the queue, however it ends.
// Under the queue's lock, since WithdrawWaiting reads the exchange through the
// mark; that lock is never held by this thread here, and taking a mutex one
// does not hold cannot fail on this platform (a normal pthread mutex reports
// no error), so the mark never outlives the handling.
struct HandlingEnd {
    std::mutex& lock;
    const zorbel::HttpExchange*& handling;
    // Runs before InFlightEnd's destructor in ProcessQueuedRequest, because locals are destroyed
    // in reverse order of declaration.
    ~HandlingEnd() {
        std::lock_guard<std::mutex> guard(lock);
        handling = nullptr;
    }
};

// Whether two requests came on the same connection (RZHTMLinHeader::connection,
// alive or not); a request made by no connection has none.
bool SameConnection(const std::weak_ptr<zorbel::ConnectionPages>& a,
                    const std::weak_ptr<zorbel::ConnectionPages>& b) {
    // Two weak pointers are equivalent when they share an owner, even after it has expired. Two
    // empty ones are also equivalent, which is how PlacesOfConnectionLocked recognizes a request
    // with no connection.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Whatever a failed handler left, the worker answers with its error page.
void AnswerFailedHandler(RZHTMLoutHeader& response) noexcept {
    // The status is set before LeaveHandlerFrame marks the response done, so the writer never
    // takes a done response that still carries the handler's partial status.
    response.status = RZ_STATUS_UNANSWERED;
    try {
        zorbel::LeaveHandlerFrame(response);
    } catch (...) {
        // Only taking the signal's lock can fail, and then before the state
        // changes: nothing more can be done from here.
    }
}

}  // namespace

namespace zorbel {

// The 503 is found through houseAnswer, because no row found by status alone has 503. Without
// houseAnswer, SettleStatus would give the plain error page instead of the busy page with
// Retry-After.
void AnswerBusy(RZHTMLoutHeader& response) {
    response.status = 503;
    response.houseAnswer = HouseAnswer::kBusy;
}

void AnswerNoMemory(RZHTMLoutHeader& response) {
    response.status = 503;
    response.houseAnswer = HouseAnswer::kNoMemory;
}

// Like AnswerBusy, the kTooLargeForMachine row is not found by status, so the field and not the
// 413 selects its text.
void AnswerTooLargeForMachine(RZHTMLoutHeader& response) {
    response.status = 413;
    response.houseAnswer = HouseAnswer::kTooLargeForMachine;
}

// Any status above 499 counts as not yet answered, except RZ_STATUS_TOO_MANY_CONTEXTS. For
// example, 404 counts as answered and is kept, while 501 lets the handlers' 200 or 201 fallbacks
// apply.
bool Unanswered(const RZHTMLoutHeader& response) {
    return response.status > 499 && response.status != RZ_STATUS_TOO_MANY_CONTEXTS;
}

void EnterHandlerFrame(RZHTMLoutHeader& response) { response.SetState(RZ_RESPONSE_IN_PROGRESS); }

void LeaveHandlerFrame(RZHTMLoutHeader& response) { response.SetState(RZ_RESPONSE_DONE); }

HandlerFrame::HandlerFrame(RZHTMLoutHeader& response_)
    : response(response_), exceptionsAtEntry(std::uncaught_exceptions()) {
    EnterHandlerFrame(response);
}

HandlerFrame::~HandlerFrame() {
    // While a new exception unwinds, the response is not marked done here; the catch then calls
    // AnswerFailedHandler, which sets the failure status first.
    if (std::uncaught_exceptions() == exceptionsAtEntry) LeaveHandlerFrame(response);
}

}  // namespace zorbel

RZHTMLStartKontext::RZHTMLStartKontext(RZBrisolScheduler2* owner_, std::int32_t kindNumber_)
    : RZDevice_w_queue(owner_),
      scheduler(owner_),
      kindNumber(kindNumber_),
      cgiTimeLimitMs(kRZCgiTimeLimitMs) {
    // The script paths carry the creation time in whole seconds, so ServeBuiltInResource matches
    // only names this context produced. Contexts made within the same second share them.
    const std::string t = std::to_string(static_cast<long long>(std::time(nullptr)));
    varscriptPath = "/varscript" + t + ".js";
    dynloadPath = "/dynload" + t + ".js";
    dynloadHook = "dynloadhook" + t + "()";
    // lastActivity starts at madeAt; Queue and AnswerOnConnection move it forward.
    madeAt.store(RZDeadline::NowNanoseconds());
    lastActivity.store(madeAt.load());
}

RZHTMLStartKontext::~RZHTMLStartKontext() {
    // Top page first.
    while (!pageStack.empty()) pageStack.pop_back();
}

zorbel::QueueOutcome RZHTMLStartKontext::QueueGetRequest(zorbel::HttpExchangeHandle exchange) {
    return Queue(std::move(exchange));
}

zorbel::QueueOutcome RZHTMLStartKontext::QueuePostRequest(zorbel::HttpExchangeHandle exchange) {
    return Queue(std::move(exchange));
}

zorbel::QueueOutcome RZHTMLStartKontext::QueueLyraxRequest(zorbel::HttpExchangeHandle exchange) {
    return Queue(std::move(exchange));
}

zorbel::QueueOutcome RZHTMLStartKontext::Queue(zorbel::HttpExchangeHandle exchange) {
    // The drain job captures this shared owner, so the context outlives every job it schedules; a
    // context not held by a shared_ptr cannot take requests.
    std::shared_ptr<RZHTMLStartKontext> self = weak_from_this().lock();
    if (!self) throw RZException("a context must be shared-owned to take requests", 0, "src");
    std::lock_guard<std::mutex> lock(queueMutex);
    if (scheduler->IsStopping()) return zorbel::QueueOutcome::kStopping;
    // Past the bound a client is told to come back rather than kept waiting:
    // however many ask, the queue costs no more than this.
    if (requestQueue.size() >= kRZMaxQueuedRequests) return zorbel::QueueOutcome::kFull;
    // Nor does one connection take more places than its share, whatever it
    // pipelines.
    if (PlacesOfConnectionLocked(exchange->request.connection) >= kRZQueuedRequestsPerConnection)
        return zorbel::QueueOutcome::kFull;
    requestQueue.push_back(std::move(exchange));
    inFlight.fetch_add(1);
    lastActivity.store(RZDeadline::NowNanoseconds());
    // A drain job is already running or scheduled and will reach this request, so no second job is
    // added.
    if (draining) return zorbel::QueueOutcome::kQueued;
    try {
        scheduler->AddJob(
            [self](RZBrisolJobParametersAndResult* parameters) {
                self->DrainQueue();
                return parameters;
            },
            nullptr, zorbel::JobDescription("HTTP request"));
    } catch (...) {
        // Undoes the push and the count so a failed scheduling leaves no request without a job;
        // draining stays false for the next caller.
        requestQueue.pop_back();
        inFlight.fetch_sub(1);
        throw;
    }
    // Set only after AddJob succeeded, still under queueMutex.
    draining = true;
    return zorbel::QueueOutcome::kQueued;
}

std::size_t RZHTMLStartKontext::Waiting() const {
    std::lock_guard<std::mutex> lock(queueMutex);
    return requestQueue.size();
}

void RZHTMLStartKontext::DrainQueue() {
    // Bounded by the queue: every turn takes one request out of it, and at most
    // kRZMaxQueuedRequests more come in while one is handled.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            // draining is cleared under the same lock Queue checks, so a request pushed after this
            // test finds draining false and schedules a fresh job rather than waiting unseen.
            if (requestQueue.empty()) {
                draining = false;
                return;
            }
        }
        try {
            ProcessQueuedRequest();
        } catch (...) {
            // Only a lock can fail here; the next request still gets its turn.
        }
    }
}

// Answers on the caller's thread, without queueing, GET or POST requests that need no page. It
// returns true when it took the request, including a drop while the scheduler stops, and false
// when the caller must queue it.
bool RZHTMLStartKontext::AnswerOnConnection(zorbel::HttpExchange& exchange) {
    RZHTMLinHeader& request = exchange.request;
    RZHTMLoutHeader& response = exchange.response;
    if (request.methodCode != kRZMethodGet && request.methodCode != kRZMethodPost) return false;
    if (!AnswersWithoutPage(request)) return false;
    if (scheduler->IsStopping()) {
        exchange.Drop();
        return true;
    }
    inFlight.fetch_add(1);
    lastActivity.store(RZDeadline::NowNanoseconds());
    // Counted in flight only for the length of this call.
    const InFlightEnd release{inFlight};
    try {
        AnswerWithoutPage(request, response);
    } catch (...) {
        AnswerFailedHandler(response);
    }
    return true;
}

std::size_t RZHTMLStartKontext::PlacesOfConnectionLocked(
    const std::weak_ptr<zorbel::ConnectionPages>& connection) const {
    // A request with no connection holds no share, so only the queue's total bound limits it.
    if (SameConnection(connection, {})) return 0;
    return static_cast<std::size_t>(
        std::count_if(requestQueue.begin(), requestQueue.end(), [&](const auto& queued) {
            return SameConnection(queued->request.connection, connection);
        }));
}

std::deque<zorbel::HttpExchangeHandle>::iterator RZHTMLStartKontext::FindQueuedLocked(
    const zorbel::HttpExchange* exchange) {
    return std::find_if(requestQueue.begin(), requestQueue.end(),
                        [exchange](const auto& queued) { return queued.get() == exchange; });
}

zorbel::HttpExchangeHandle RZHTMLStartKontext::TakeQueuedLocked(
    std::deque<zorbel::HttpExchangeHandle>::iterator place) {
    zorbel::HttpExchangeHandle taken = std::move(*place);
    requestQueue.erase(place);
    // A request removed this way never reaches ProcessQueuedRequest and its InFlightEnd, so the
    // count drops here.
    inFlight.fetch_sub(1);
    return taken;
}

// Returns true only when the exchange was queued and has been removed. The caller keeps
// responsibility for answering it.
bool RZHTMLStartKontext::WithdrawWaiting(const zorbel::HttpExchange* exchange) {
    std::lock_guard<std::mutex> lock(queueMutex);
    const auto found = FindQueuedLocked(exchange);
    if (found == requestQueue.end()) return false;
    // A handler whose answer is done has finished its work: what waits next is
    // as good as started. The connection's own exchange being handled still is
    // its previous request, whose answer it has had.
    const bool busy = handlingNow != nullptr && handlingNow != exchange &&
                      handlingNow->response.State() != RZ_RESPONSE_DONE;
    // The front request is left alone unless another request is still being worked on. Example:
    // queue [A, B] while X is handled and not done lets A be withdrawn; once X is done, A is next
    // to run and stays, but B may still be withdrawn.
    if (found == requestQueue.begin() && !busy) return false;
    TakeQueuedLocked(found);
    return true;
}

bool RZHTMLStartKontext::PutOff(const zorbel::HttpExchange* exchange) {
    zorbel::HttpExchangeHandle taken;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        const auto found = FindQueuedLocked(exchange);
        if (found == requestQueue.end()) return false;
        taken = TakeQueuedLocked(found);
    }
    // putOff makes the writer's TakeResponse close the connection after this answer.
    taken->putOff.store(true);
    zorbel::AnswerBusy(taken->response);
    // Marked done before Answered, since the writer takes a response only once its state is
    // RZ_RESPONSE_DONE.
    taken->response.SetState(RZ_RESPONSE_DONE);
    taken->Answered();
    return true;
}

void RZHTMLStartKontext::ProcessQueuedRequest() {
    // Serializes handling across drain jobs, so the handlers and the page stack see one request at
    // a time.
    std::lock_guard<std::mutex> handling(handlingMutex);
    zorbel::HttpExchangeHandle exchange;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (requestQueue.empty()) return;
        exchange = std::move(requestQueue.front());
        requestQueue.pop_front();
        // Set in the same locked step as the pop, so WithdrawWaiting never sees a request gone
        // from the queue without its handling mark.
        handlingNow = exchange.get();
    }
    const InFlightEnd release{inFlight};
    // Declared after the pop so both guards undo their marks even on the early returns below.
    const HandlingEnd handled{queueMutex, handlingNow};
    if (!exchange) return;
    // No program runs for a client that has left, and nothing queued runs once
    // the program stops: whatever the handler made would go nowhere.
    if (exchange->departed.load() || scheduler->IsStopping()) {
        // Drop and Answered still run, so whoever waits on the exchange is released.
        exchange->Drop();
        exchange->Answered();
        return;
    }
    RZHTMLinHeader& request = exchange->request;
    RZHTMLoutHeader& response = exchange->response;
    try {
        switch (request.methodCode) {
            case kRZMethodGet:
                _HTMLGetIN(request, response);
                break;
            case kRZMethodPost:
                _HTMLPostIN(request, response);
                break;
            case kRZMethodOther:
                _HTMLOtherIN(request, response);
                break;
            case kRZMethodLyrax:
                _HTMLLyraxIN(request, response);
                break;
            default: {
                RZGlobalDebugLog().Write(kRZLogTrace, "HTTP request erroneous processed");
                // A frame around the fallback answer so the response ends done like the named
                // handlers' answers.
                zorbel::HandlerFrame frame(response);
                AnswerNotImplemented(response);
                break;
            }
        }
    } catch (...) {
        AnswerFailedHandler(response);
    }
    // Reached after a normal return and after a caught failure alike.
    exchange->Answered();
}

std::int32_t RZHTMLStartKontext::_HTMLOtherIN(RZHTMLinHeader&, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    AnswerNotImplemented(response);
    return 0;
}

void RZHTMLStartKontext::_HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::Print("RZHTMLStartKontext::_HTMLGetIN(...)\n");
    zorbel::HandlerFrame frame(response);
    RZDebugLog& log = RZGlobalDebugLog();
    std::string id;
    if (request.GetParameter(kRZLyraxIdParameter, id)) {
        log.Line(kRZLogTrace, "lyraxid on request: ", zorbel::EscapeControlBytes(id));
    } else {
        log.Line(kRZLogTrace, "no lyraxid (1)");
    }
    log.Line(kRZLogRequestLines, "GET (incoming request) ",
             zorbel::EscapeControlBytes(request.requestTarget));
    const std::string path = request.GetRequestPath();
    RZContextWorkerObject* worker = FindPageWorker(path);
    if (worker != nullptr) {
        log.Line(kRZLogTrace, "calling work function of ", zorbel::EscapeControlBytes(path));
        const std::string text = AnswerFromPageStack(request, response, worker, path, false);
        // Only if the page stack left the response unanswered does its markup become the body.
        if (zorbel::Unanswered(response)) {
            AnswerText(response, text, RZ_STATUS_OK_BODY, 200, "OK", RZ_MIME_TYPE_TEXT_HTML);
        }
        return;
    }
    log.Line(kRZLogTrace, "no work function defined for ", zorbel::EscapeControlBytes(path));
    log.Line(kRZLogTrace, "dynamicrequest: ", varscriptPath);
    // Built-in scripts are checked before the document root, so a file of the same name is never
    // served.
    if (ServeBuiltInResource(path, response)) return;
    ServeFileOrCgi(request, response);
}

std::string RZHTMLStartKontext::AnswerFromPageStack(RZHTMLinHeader& request,
                                                    RZHTMLoutHeader& response,
                                                    RZContextWorkerObject* worker,
                                                    const std::string& path, bool posted) {
    // A cross-site refusal has already set the response; the empty text is not used, because the
    // refusal's status is not unanswered.
    if (zorbel::RefuseCrossSite(request, response)) return std::string();
    RZContextWorkerObject* next = HandleGet(worker, request, response, path);
    // HandleGet answered nothing, so the worker's general handler gets the request.
    if (next == nullptr) next = worker->HandleRequest(request, response, path);
    if (next == nullptr) {
        // Back to the first page that has something to show.
        while (pageStack.size() > 1) {
            pageStack.pop_back();
            if (pageStack.back()->HandleReturn(request, response, path) != nullptr) break;
        }
        return pageStack.back()->ToString();
    }
    // The top page answered itself, so nothing is pushed.
    if (next == pageStack.back().get()) return worker->ToString();
    // A page the worker made: the stack owns it from now on.
    pageStack.push_back(std::unique_ptr<RZContextWorkerObject>(next));
    if (posted) next->HandlePosted(request, response, path);
    return next->ToString();
}

RZContextWorkerObject* RZHTMLStartKontext::HandleGet(RZContextWorkerObject* worker,
                                                     RZHTMLinHeader& request,
                                                     RZHTMLoutHeader& response,
                                                     const std::string& path) {
    // Stays "not set" when the request carries no lyrax id parameter, since GetParameter then
    // leaves it unchanged.
    std::string id = "not set";
    request.GetParameter(kRZLyraxIdParameter, id);
    std::optional<zorbel::WorkerAnswer> answer = worker->AnswerGet(id, request, path);
    // No answer from AnswerGet means the caller goes on to HandleRequest.
    if (!answer) return nullptr;
    AnswerText(response, answer->body, RZ_STATUS_OK_BODY, 200, "OK",
               answer->script ? RZ_MIME_TYPE_TEXT_JAVASCRIPT : RZ_MIME_TYPE_TEXT_HTML);
    return worker;
}

void RZHTMLStartKontext::_HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    RZDebugLog& log = RZGlobalDebugLog();
    log.Line(kRZLogRequestLines, "POST (incoming request) ",
             zorbel::EscapeControlBytes(request.requestTarget));
    const std::string path = request.GetRequestPath();
    // Stays empty when no page worker matches, so an unanswered file or CGI request gets an empty
    // 201 below.
    std::string text;
    RZContextWorkerObject* worker = FindPageWorker(path);
    if (worker != nullptr) {
        log.Line(kRZLogTrace, "POST: calling work function of ",
                 zorbel::EscapeControlBytes(request.requestTarget), "\n", "stack size ",
                 pageStack.size());
        text = AnswerFromPageStack(request, response, worker, path, true);
    } else {
        ServeFileOrCgi(request, response);
    }
    if (zorbel::Unanswered(response)) {
        log.Line(kRZLogTrace, "Antwort: ", zorbel::EscapeControlBytes(text), ":Ende Antwort");
        AnswerText(response, text, RZ_STATUS_CREATED_BODY, 201, "Created", RZ_MIME_TYPE_TEXT_HTML);
    }
    log.Line(kRZLogTrace, "Response-Staus: ", response.status);
}

void RZHTMLStartKontext::_HTMLLyraxIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    AnswerLyrax(request, response);
}

void RZHTMLStartKontext::AnswerLyrax(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    RZDebugLog& log = RZGlobalDebugLog();
    const std::string target = zorbel::EscapeControlBytes(request.requestTarget);
    log.Line(kRZLogRequestLines, "LYRAX (incoming request) ", target);
    zorbel::Print("LYRAX (incoming request) ", target, "\n");
    const bool refused = zorbel::RefuseCrossSite(request, response);
    // After a refusal no worker runs, and the refusal's own status stays.
    RZContextWorkerObject* worker = refused ? nullptr : FindPageWorker(request.GetRequestPath());
    if (worker != nullptr) {
        log.Line(kRZLogTrace, "LYRAX: calling work function of ", target, "\n", "stack size ",
                 pageStack.size());
        zorbel::Print("LYRAX: calling work function of ", target, "\n", "stack size ",
                      pageStack.size(), "\n");
        worker->HandleRequest(request, response, request.GetRequestPath());
    } else if (!refused) {
        // A 404 counts as answered by Unanswered, so the writer's SettleStatus gives this request
        // the error page.
        response.status = 404;
    }
    if (zorbel::Unanswered(response)) {
        log.Line(kRZLogTrace, "Antwort: ", 0, " bytes :Ende Antwort");
        AnswerText(response, "", RZ_STATUS_CREATED_BODY, 201, "Created", RZ_MIME_TYPE_TEXT_HTML);
    }
    log.Line(kRZLogTrace, "Response-Status: ", response.status);
}

bool RZHTMLStartKontext::ServeBuiltInResource(const std::string& path, RZHTMLoutHeader& response) {
    std::string text;
    std::int32_t mime = RZ_MIME_TYPE_NONE;
    if (path == varscriptPath) {
        text = VarScript() + "\n";
        mime = RZ_MIME_TYPE_TEXT_HTML;
    } else if (path == dynloadPath) {
        text = DynloadScript();
        mime = RZ_MIME_TYPE_TEXT_JAVASCRIPT;
    } else if (path == "/lyraxdhtml.js") {
        text = RZLyraxDHTMLLibraryText();
        mime = RZ_MIME_TYPE_TEXT_JAVASCRIPT;
    } else if (path == "/lyraxcss.css") {
        text = RZLyraxStyleSheetText();
        mime = RZ_MIME_TYPE_TEXT_CSS;
    } else {
        return false;
    }
    // Logs the whole script text under kRZLogScripts, once per request.
    RZGlobalDebugLog().Write(kRZLogScripts, text);
    AnswerText(response, text, RZ_STATUS_OK_BODY, 200, "OK", mime);
    return true;
}

void RZHTMLStartKontext::ServeFileOrCgi(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    const std::int32_t resolved = ResolveFile(request, response);
    // Resolution results below kRZResolvedStaticFile go to RunCGI; from kRZResolvedStaticFile up,
    // ResolveFile's answer stands.
    if (resolved < kRZResolvedStaticFile) RunCGI(request, response, resolved);
}

std::unique_ptr<RZContextWorkerObject> RZHTMLStartKontext::CreateErrorWorker(std::string message) {
    return std::make_unique<RZContextWorkerObject_error_and_go>(message);
}

std::string RZHTMLStartKontext::VarScript() { return zorbel::VarScriptText(); }

std::string RZHTMLStartKontext::DynloadScript() const {
    std::string script = "\nfunction " + dynloadHook + "\n{\n";
    // substr(1) drops the leading slash, so the script asks for "varscript<time>.js?lyraxid=<id>"
    // relative to the page.
    script +=
        "  LoadJavaScript(\"" + varscriptPath.substr(1) + "?lyraxid=" + GetLyraxId() + "\");\n";
    // The hook schedules itself again after 1000 ms, so the variables script is reloaded once a
    // second.
    script += "  window.setTimeout(\"" + dynloadHook + "\",1000);\n";
    script += "}\n";
    return script;
}

void RZHTMLStartKontext::SetStartPath(std::string path) {
    documentRoot = std::move(path);
    // An empty path leaves both the real path and the folder handle empty; otherwise the handle is
    // opened on the resolved path.
    realDocumentRoot = documentRoot.empty() ? std::string() : zorbel::RealPathOf(documentRoot);
    documentRootHandle =
        realDocumentRoot.empty() ? zorbel::UniqueFd() : zorbel::OpenFolder(realDocumentRoot);
}

void RZHTMLStartKontext::SetCgiBinPath(std::string path) {
    cgiBinPath = std::move(path);
    realCgiBinPath = cgiBinPath.empty() ? std::string() : zorbel::RealPathOf(cgiBinPath);
}

bool RZHTMLStartKontext::IsTimedOut() { return false; }

void RZHTMLStartKontext::MarkMadeOn(const std::weak_ptr<zorbel::ConnectionPages>& connection) {
    static std::atomic<std::uint64_t> serials{0};
    madeOn = connection;
    // Serials start at 1 and are shared by all contexts, so a later context on the same connection
    // always gets a larger number.
    madeSerial = serials.fetch_add(1) + 1;
    if (std::shared_ptr<zorbel::ConnectionPages> open = connection.lock())
        open->newest.store(madeSerial);
}

bool RZHTMLStartKontext::JustMadeForOpenConnection(std::int64_t nowNs) const {
    // The grace is given in milliseconds and is compared in nanoseconds. The context counts as
    // just made only while it has not been worked on and is still the newest context of a
    // connection that is still open.
    if (WorkedOn() || nowNs - MadeAt() >= kRZNewPageGraceMs * 1000000) return false;
    const std::shared_ptr<zorbel::ConnectionPages> open = madeOn.lock();
    return open && open->newest.load() == madeSerial;
}

const std::shared_ptr<zorbel::StopSignal>& RZHTMLStartKontext::ShutdownSignal() const {
    return scheduler->ShutdownSignal();
}

std::string RZHTMLStartKontext::GetLyraxId() const {
    std::lock_guard<std::mutex> lock(idMapMutex);
    // idMap is ordered by name, so the first name with value 0, alphabetically, is the id. The
    // result is empty when no such name exists.
    for (const auto& [name, value] : idMap) {
        if (value == 0 && !name.empty()) return name;
    }
    return std::string();
}

void RZHTMLStartKontext::SetIdMap(std::map<std::string, std::int32_t> ids) {
    std::lock_guard<std::mutex> lock(idMapMutex);
    idMap = std::move(ids);
}

std::map<std::string, std::int32_t> RZHTMLStartKontext::GetIdMap() const {
    std::lock_guard<std::mutex> lock(idMapMutex);
    return idMap;
}

std::int32_t RZFileKindByExtension(const std::string& path) {
    // The last dot in the whole path decides, so "/dir.v1/file" gives ".v1/file", which maps to no
    // type.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return RZ_MIME_TYPE_NONE;
    const std::string_view extension = std::string_view(path).substr(dot);
    if (extension == ".js") return RZ_MIME_TYPE_TEXT_JAVASCRIPT;
    if (extension == ".css") return RZ_MIME_TYPE_TEXT_CSS;
    // Matches ".htm", ".html" and any extension beginning with ".htm".
    if (extension.starts_with(".htm")) return RZ_MIME_TYPE_TEXT_HTML;
    return RZ_MIME_TYPE_NONE;
}

RZContextWorkerObject* RZHTMLStartKontext::FindPageWorker(const std::string& path) {
    if (pageStack.empty()) return nullptr;
    // Only the top page is asked; pages below it are reached through AnswerFromPageStack's return
    // path.
    return pageStack.back()->FindWorkFunction(path);
}
