/*
 * Implements the page context, which holds a document, a map from command to work function, an id,
 * and a deadline. Requests enter through _HTMLGetIN, _HTMLPostIN, _HTMLLyraxIN or
 * AnswerWithoutPage. Each restarts the deadline, picks the command with CommandOf, and copies the
 * work function under handlersMutex. If a function exists, it passes the cross-site check and
 * runs, and the document is rendered only when it left the answer unanswered. Without a work
 * function, answers come from storage, built-in resources, the geometry script, or ServeFileOrCgi.
 * ForwardToNewChild makes child contexts through the factory and sends a forward page, and
 * ReturnToParent hands the request back to the parent.
 */
#include "framework/pages/start_kontext_n.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <utility>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "framework/server/built_in_resources.h"
#include "framework/server/cross_site.h"
#include "framework/server/limits.h"
#include "framework/server/request_parser.h"
#include "framework/storage/persistent_app_storage.h"
#include "model/html/input.h"
#include "model/html/pages.h"
#include "model/html/tags.h"

namespace {

// Converts kRZContextTimeoutSeconds into the microseconds the deadline and the time-out use.
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

// 64 bits from the kernel's random source; getrandom(2) blocks only until the
// pool is first initialised, which has long happened on a running system.
std::uint64_t RandomBits() {
    // getrandom may return fewer bytes than asked, so the loop fills the value piece by piece.
    // EINTR is retried, and any other error throws, so no id is ever made from partial bits.
    std::uint64_t value = 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = getrandom(out + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RZException("no random source for context ids", 0, "src");
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

// Every answer of a work function, the rendered page above all, asks the browser
// to send no Referer from the page: its address holds the server's port and its
// frame loads the checked address, which would learn it.
void SendNoReferrer(RZHTMLoutHeader& response) {
    // Assigning the map entry replaces any Referrer-Policy set earlier on the answer.
    response.extraHeaders["Referrer-Policy"] = "no-referrer";
}

}  // namespace

// Used when MakeRoomForContext refuses a new child. The status code and the reason text "Service
// Unavailable" are set apart, and the body length comes from the body itself.
void zorbel::AnswerTooManyContexts(RZHTMLoutHeader& response) {
    const std::string text = "<html><body>too many pages open</body></html>";
    response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
    response.status = RZ_STATUS_TOO_MANY_CONTEXTS;
    response.CreateHeader(RZ_STATUS_TOO_MANY_CONTEXTS, "Service Unavailable", 0,
                          RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
}

// Kind number 0 and no parent: kind 0 is what MakesNewPage requires, so this context answers "/"
// by forwarding to a child made by the factory.
std::shared_ptr<RZHTMLStartKontext> zorbel::MakeDefaultContext(RZLyraxApplication* application,
                                                               zorbel::SettingsMap* settings,
                                                               RZKontextFactory factory) {
    return std::make_shared<RZHTMLStartKontextN>(application, 0, std::string(), settings, nullptr,
                                                 std::string(), std::move(factory));
}

// The lambda captures only the storage pointer, so every context it makes shares that one storage.
zorbel::DefaultContextMaker zorbel::DefaultContextWithStorage(RZPersistentAppStorage* storage) {
    return [storage](RZLyraxApplication* application, zorbel::SettingsMap* settings,
                     RZKontextFactory factory) {
        std::shared_ptr<RZHTMLStartKontext> context =
            MakeDefaultContext(application, settings, std::move(factory));
        // A freshly made RZHTMLStartKontextN always passes the cast, so this call cannot throw
        // here.
        PageContextOf(context.get())->SetStorage(storage);
        return context;
    };
}

// A null context passes through as null, while a non-null context of another class throws.
RZHTMLStartKontextN* zorbel::PageContextOf(RZHTMLStartKontext* context) {
    if (context == nullptr) return nullptr;
    auto* page = dynamic_cast<RZHTMLStartKontextN*>(context);
    if (page == nullptr) throw RZException("the context is no page context", 0, "src");
    return page;
}

// The aliasing constructor shares the original ownership while pointing at the derived part, so
// the result keeps the context alive exactly as the argument did.
std::shared_ptr<RZHTMLStartKontextN> zorbel::PageContextOf(
    std::shared_ptr<RZHTMLStartKontext> context) {
    RZHTMLStartKontextN* page = PageContextOf(context.get());
    return std::shared_ptr<RZHTMLStartKontextN>(std::move(context), page);
}

// The deadline starts with the default time-out. Standard handlers stay on unless the settings
// name no_standard_handler. A parent not owned by a shared_ptr yields an empty weak pointer, so
// GetParent then returns null.
RZHTMLStartKontextN::RZHTMLStartKontextN(RZLyraxApplication* application_, std::int32_t kindNumber_,
                                         std::string name_, zorbel::SettingsMap* settings_,
                                         RZHTMLStartKontextN* parent_, std::string title_,
                                         RZKontextFactory childFactory_)
    : RZHTMLStartKontext(application_->GetScheduler(), kindNumber_),
      application(application_),
      childFactory(std::move(childFactory_)),
      timeOutMicroseconds(kRZContextTimeoutSeconds * kMicrosecondsPerSecond),
      deadline(kRZContextTimeoutSeconds * kMicrosecondsPerSecond),
      name(std::move(name_)),
      title(std::move(title_)),
      settings(settings_) {
    standardHandlers = settings == nullptr || settings->count("no_standard_handler") == 0;
    if (parent_ != nullptr) parent = parent_->weak_from_this();
    // The context's id is drawn here, before any setting is read.
    idMap[MakeLyraxId()] = 0;
    // Without a startpath setting, the start path is the text "nix".
    SetStartPath(GetSetting("startpath", "nix"));
    SetCgiBinPath(GetSetting("cgibinpath", ""));
    // No lock is taken: the constructor registers these before the object can be reached by any
    // request. The keys are the ones MakesNewPage tests for.
    if (standardHandlers) {
        auto forward = [](RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                          RZHTMLoutHeader& response, std::string key) {
            context->ForwardToNewChild(request, response, std::move(key));
        };
        handlers["/index.html"] = forward;
        handlers["/"] = forward;
        handlers["lyraxreloadcommand"] = forward;
        handlers["lyraxwidgethandler"] = [](RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                                            RZHTMLoutHeader& response, std::string key) {
            context->WidgetHandlerCommand(request, response, std::move(key));
        };
    }
}

RZHTMLStartKontextN::~RZHTMLStartKontextN() = default;

// 64 random bits become 16 uppercase hex digits between the prefix and the suffix; for example,
// bits 0x1F give "lyraxid000000000000001Fkjyde". The array holds the 16 digits plus the
// terminator. Without an application, the first draw is taken. After eight draws that all name
// existing contexts, the last is returned anyway.
std::string RZHTMLStartKontextN::MakeLyraxId() {
    char digits[17];
    std::string id;
    // A repeat among 64 random bits is next to impossible; the bound only keeps
    // the loop finite.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::snprintf(digits, sizeof digits, "%016" PRIX64, RandomBits());
        id = std::string("lyraxid") + digits + "kjyde";
        if (application == nullptr || !application->IsContextName(id)) break;
    }
    return id;
}

// The parent pointer is only ever taken from an RZHTMLStartKontextN, so the static cast matches.
// The result is empty when the parent has gone or was never set.
std::shared_ptr<RZHTMLStartKontextN> RZHTMLStartKontextN::GetParent() const {
    return std::static_pointer_cast<RZHTMLStartKontextN>(parent.lock());
}

std::string RZHTMLStartKontextN::GetSetting(const std::string& key,
                                            const std::string& defaultValue) const {
    if (settings == nullptr) return defaultValue;
    auto found = settings->find(key);
    return found == settings->end() ? defaultValue : found->second;
}

RZHTML_Document2* RZHTMLStartKontextN::GetDocument() {
    if (!document) throw RZException("no HTML document defined", 946, "src");
    return document.get();
}

// The counter is shared by all contexts, so every document set anywhere gets a distinct
// generation, counting from 1. The old document is destroyed here.
void RZHTMLStartKontextN::SetDocument(std::unique_ptr<RZHTML_Document2> newDocument) {
    static std::atomic<std::uint64_t> generations{0};
    document = std::move(newDocument);
    pageGeneration = generations.fetch_add(1) + 1;
}

// The lock makes an update visible whole to a request that looks up a function at the same time.
void RZHTMLStartKontextN::SetWorkFunction(const std::string& key, RZHTMLWorkFunction function) {
    std::lock_guard<std::mutex> lock(handlersMutex);
    handlers[key] = std::move(function);
}

bool RZHTMLStartKontextN::HasWorkFunction(const std::string& key) const {
    std::lock_guard<std::mutex> lock(handlersMutex);
    return handlers.count(key) != 0;
}

// A copy is returned, so the caller can run it after the lock is released, even if it replaces its
// own entry. A missing command gives an empty function.
RZHTMLWorkFunction RZHTMLStartKontextN::WorkFunctionFor(const std::string& command) const {
    std::lock_guard<std::mutex> lock(handlersMutex);
    auto found = handlers.find(command);
    return found == handlers.end() ? RZHTMLWorkFunction() : found->second;
}

// Zero turns the time-out off, as IsTimedOut shows. The deadline restarts with the new length at
// once.
void RZHTMLStartKontextN::SetTimeOutMicroseconds(std::int64_t microseconds) {
    std::lock_guard<std::mutex> lock(contextMutex);
    timeOutMicroseconds = microseconds;
    deadline.Restart(timeOutMicroseconds);
}

void RZHTMLStartKontextN::RestartDeadline() {
    std::lock_guard<std::mutex> lock(contextMutex);
    deadline.Restart(timeOutMicroseconds);
}

bool RZHTMLStartKontextN::IsTimedOut() {
    std::lock_guard<std::mutex> lock(contextMutex);
    return timeOutMicroseconds != 0 && deadline.Expired();
}

// A non-empty lyraxcommand wins over the path. For example, a POST to reloadstatuspageA with
// lyraxcommand=reloadstatuspage gives "reloadstatuspage"; without it, the command is the request
// path.
std::string RZHTMLStartKontextN::CommandOf(const RZHTMLinHeader& request) {
    std::string command;
    if (request.GetParameter("lyraxcommand", command) && !command.empty()) return command;
    return request.GetRequestPath();
}

// Returns before any work unless trace or request-line logging is wanted. Ids and targets are
// escaped, since they come straight from the request.
void RZHTMLStartKontextN::LogRequest(const RZHTMLinHeader& request, const char* withoutId,
                                     const char* incoming) {
    RZDebugLog& log = RZGlobalDebugLog();
    if (!log.Wants(kRZLogTrace) && !log.Wants(kRZLogRequestLines)) return;
    std::string id;
    if (request.GetParameter(kRZLyraxIdParameter, id)) {
        log.Line(kRZLogTrace, "lyraxid on request: ", zorbel::EscapeControlBytes(id));
    } else {
        log.Line(kRZLogTrace, withoutId);
    }
    log.Line(kRZLogRequestLines, incoming, zorbel::EscapeControlBytes(request.requestTarget));
}

// The deadline restarts even for requests that end up served as files. The cross-site check
// applies only once a work function is found, so static resources are served without it. A work
// function that answers nothing gets the rendered document with 200.
void RZHTMLStartKontextN::_HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    RestartDeadline();
    LogRequest(request, "no lyraxid (2)", "GET (incoming request) ");
    const std::string command = CommandOf(request);
    // A copy: the work function may replace itself.
    RZHTMLWorkFunction function = WorkFunctionFor(command);
    if (!function) {
        AnswerWithoutWorkFunction(request, response);
        return;
    }
    if (zorbel::RefuseCrossSite(request, response)) return;
    // A request that reaches a work function of the page unrefused is its browser
    // coming to it; for a new page, the forward page's post.
    MarkInUse();
    SendNoReferrer(response);
    RZGlobalDebugLog().Line(kRZLogTrace, "calling work function of ",
                            zorbel::EscapeControlBytes(command));
    function(this, request, response, command);
    if (zorbel::Unanswered(response)) {
        const std::string text = RenderDocument();
        response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
        response.status = RZ_STATUS_OK_BODY;
        response.CreateHeader(200, "OK", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    }
}

// Only a kind 0 context with standard handlers makes pages, and only for a GET of one of the three
// forward commands the constructor binds.
bool RZHTMLStartKontextN::MakesNewPage(const RZHTMLinHeader& request) const {
    if (KindNumber() != 0 || !standardHandlers || request.methodCode != kRZMethodGet) return false;
    const std::string command = CommandOf(request);
    return command == "/" || command == "/index.html" || command == "lyraxreloadcommand";
}

// The order matters: page creation first, then any work function keeps the request on the page. A
// program path or an empty file name runs without a page only when no page id is given. Everything
// else left over runs without a page only if it is a GET.
bool RZHTMLStartKontextN::AnswersWithoutPage(const RZHTMLinHeader& request) {
    if (MakesNewPage(request)) return true;
    if (WorkFunctionFor(CommandOf(request))) return false;
    // A program asked for without a page id runs for no page: it takes its turn
    // among the programs, not in a page's queue, so a slow script holds up no
    // new page and no other script.
    if (zorbel::NamesProgram(request.GetRequestPath()) || request.fileName.empty())
        return request.parameters.count(kRZLyraxIdParameter) == 0;
    return request.methodCode == kRZMethodGet;
}

// As the handlers judge: every LYRAX request (AnswerLyrax), and a GET or POST
// that reaches a work function. A form body, not read yet, may name any page
// and command, and only a top-level GET navigation passes from another site:
// a form from there is refused whatever it says, unless it goes to a program,
// whose route its handler keeps.
bool RZHTMLStartKontextN::RefusesOnHead(const RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    if (request.contentLength > 0 && zorbel::HasFormType(request))
        return !zorbel::NamesProgram(request.GetRequestPath()) &&
               zorbel::RefuseCrossSite(request, response);
    // A request that is neither LYRAX nor bound to a work function has nothing on its head to
    // refuse.
    if (request.method != "LYRAX" && !WorkFunctionFor(CommandOf(request))) return false;
    return zorbel::RefuseCrossSite(request, response);
}

// A new page goes through _HTMLGetIN, which opens its own HandlerFrame, so it returns before this
// one is made. A POST finishes as Created and is served as a file or CGI.
void RZHTMLStartKontextN::AnswerWithoutPage(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    if (MakesNewPage(request)) {
        _HTMLGetIN(request, response);
        return;
    }
    zorbel::HandlerFrame frame(response);
    RestartDeadline();
    if (request.methodCode == kRZMethodPost) {
        response.SetMode(kRZFinishCreated);
        LogRequest(request, "no lyraxid", "POST (incoming request) ");
        ServeFileOrCgi(request, response);
        RZGlobalDebugLog().Line(kRZLogTrace, "Response-Status: ", response.status);
        return;
    }
    LogRequest(request, "no lyraxid (2)", "GET (incoming request) ");
    AnswerWithoutWorkFunction(request, response);
}

// Storage is tried first, so a stored entry takes precedence over a built-in resource or a file of
// the same path.
void RZHTMLStartKontextN::AnswerWithoutWorkFunction(RZHTMLinHeader& request,
                                                    RZHTMLoutHeader& response) {
    RZDebugLog& log = RZGlobalDebugLog();
    const std::string path = request.GetRequestPath();
    log.Line(kRZLogTrace, "no work function defined for ", zorbel::EscapeControlBytes(path));
    log.Line(kRZLogTrace, "dynamicrequest: ", varscriptPath);
    if (AnswerFromStorage(path, response)) return;
    if (ServeBuiltInResource(path, response)) return;
    if (path == "/lyraxgeometry.js") {
        const std::string text = RZLyraxGeometryScript();
        log.Write(kRZLogScripts, text);
        response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
        response.status = RZ_STATUS_OK_BODY;
        response.CreateHeader(200, "OK", 0, RZ_MIME_TYPE_TEXT_JAVASCRIPT, kRZUseBodyLength);
        return;
    }
    ServeFileOrCgi(request, response);
}

// A known kind whose entry is missing returns false, so the path falls through to built-in
// resources and files. Text kinds expand their placeholders on a copy for each answer, and the
// stored text stays as it is.
bool RZHTMLStartKontextN::AnswerFromStorage(const std::string& path, RZHTMLoutHeader& response) {
    if (storage == nullptr) return false;
    const std::int32_t kind = storage->InternalDBKind(path);
    if (kind == RZ_MIME_TYPE_NONE) return false;
    // An entry of no known kind: left unanswered.
    if (kind < RZ_MIME_TYPE_TEXT_HTML || kind > RZ_MIME_TYPE_IMAGE_X_ICON) return true;
    RZGlobalDebugLog().Line(kRZLogTrace, "setting from internal DB ",
                            zorbel::EscapeControlBytes(path));
    std::shared_ptr<const zorbel::InternalDB> entries = storage->InternalDB();
    if (!entries) return false;
    auto found = entries->find(path);
    if (found == entries->end()) return false;
    const RZInternalDBEntry& entry = found->second;
    if (kind <= RZ_MIME_TYPE_TEXT_CSS) {  // the text kinds; the images are data
        std::string text = entry.Text();
        storage->ExpandPlaceholders(text, "");
        response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
    } else {
        response.SetBody(entry.Data().Data(), entry.Length());
    }
    response.status = RZ_STATUS_OK_BODY;
    response.CreateHeader(200, "OK", 0, kind, kRZUseBodyLength);
    return true;
}

// Finish mode Created is set before anything runs. Whatever is still unanswered afterwards gets
// the rendered document with 201: a file or CGI attempt that did not answer, or a work function
// that did not answer.
void RZHTMLStartKontextN::_HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    RestartDeadline();
    response.SetMode(kRZFinishCreated);
    RZDebugLog& log = RZGlobalDebugLog();
    LogRequest(request, "no lyraxid", "POST (incoming request) ");
    const std::string command = CommandOf(request);
    RZHTMLWorkFunction function = WorkFunctionFor(command);
    if (!function) {
        ServeFileOrCgi(request, response);
    } else if (!zorbel::RefuseCrossSite(request, response)) {
        MarkInUse();
        SendNoReferrer(response);
        log.Line(kRZLogTrace, "calling work function of ",
                 zorbel::EscapeControlBytes(request.GetRequestPath()));
        function(this, request, response, command);
        log.Line(kRZLogTrace, "POST: calling work function of ",
                 zorbel::EscapeControlBytes(request.requestTarget), "\n", "stack size ",
                 pageStack.size());
    }
    if (zorbel::Unanswered(response)) {
        const std::string text = RenderDocument();
        log.Line(kRZLogTrace, "Antwort: ", zorbel::EscapeControlBytes(text), ":Ende Antwort");
        response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
        response.status = RZ_STATUS_CREATED_BODY;
        response.CreateHeader(201, "Created", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    }
    log.Line(kRZLogTrace, "Response-Status: ", response.status);
}

// AnswerLyrax makes the answer; the status is also printed to the console.
void RZHTMLStartKontextN::_HTMLLyraxIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    zorbel::HandlerFrame frame(response);
    RestartDeadline();
    AnswerLyrax(request, response);
    zorbel::Print("Response-Staus: ", response.status, "\n");
}

// The id script is added at most once over the context's life. The flag is shared with ForwardTo,
// and nothing shown here resets it, not even SetDocument.
std::string RZHTMLStartKontextN::RenderDocument() {
    if (!idScriptAdded.exchange(true)) AddLyraxIdScript();
    return document ? document->ToString() : std::string();
}

// Gives the same text as RenderDocument, written into shared pieces instead of one string; no
// document gives no pieces.
std::vector<zorbel::SharedText> RZHTMLStartKontextN::RenderDocumentPieces() {
    if (!idScriptAdded.exchange(true)) AddLyraxIdScript();
    if (!document) return {};
    zorbel::TextPieceBuffer pieces;
    std::ostream out(&pieces);
    document->Write(out);
    return pieces.TakePieces();
}

void RZHTMLStartKontextN::AnswerWithDocument(RZHTMLoutHeader& response) {
    std::vector<zorbel::SharedText> pieces = RenderDocumentPieces();
    // What the page keeps between requests is about what it renders to: its own
    // large texts are among the pieces, the rest is the tree they came from.
    SetHeldBytes(zorbel::TotalSize(pieces));
    response.SetBodyAndFinish(std::move(pieces));
}

// Does nothing without a document.
void RZHTMLStartKontextN::AddLyraxIdScript() {
    if (document) AppendIdScript(*document);
}

// The id written is this context's own. An empty id appends nothing.
void RZHTMLStartKontextN::AppendIdScript(RZHTML_Document2& page) {
    const std::string id = GetLyraxId();
    if (id.empty()) return;
    RZHeadOf(RZHtmlOf(&page))
        ->AppendChild(std::make_unique<RZHTML_script2>("", "\nlyraxid='" + id + "' \n"));
}

// Each call appends another head script. Every form gets lyraxid and lyraxgeometry: fields already
// present get their value overwritten, and missing ones are appended as hidden inputs, with
// lyraxgeometry set to "empty".
void RZHTMLStartKontextN::SetLyraxIdInDocument(std::string id) {
    if (!document) throw RZException("the document can't be a nullptr", 461, "src");
    RZHeadOf(RZHtmlOf(document.get()))
        ->AppendChild(std::make_unique<RZHTML_script2>("", "lyraxid=\"" + id + "\";"));
    zorbel::XMLElementList forms;
    document->CollectByName("form", forms, -1);
    for (RZXMLComplexElement* form : forms) {
        const std::pair<const char*, std::string> fields[] = {{kRZLyraxIdParameter, id},
                                                              {"lyraxgeometry", "empty"}};
        for (const auto& [fieldName, value] : fields) {
            zorbel::XMLElementList present;
            form->CollectWithAttributeValue("name", fieldName, present);
            if (present.empty()) {
                form->AppendChild(std::make_unique<RZHTML_input2_hidden>("", value, fieldName));
            }
            for (RZXMLComplexElement* field : present) field->SetAttribute("value", value);
        }
    }
}

// The counter makes each form id unique within this context. Any exception, including the one from
// a missing document, gives false. The second argument is not used.
bool RZHTMLStartKontextN::MakeCommandForm(std::string elementName, bool) {
    try {
        RZHTML_Document2* page = GetDocument();
        RZXMLComplexElement* element = page->FindByAttributeValue("name", elementName);
        if (element == nullptr) return false;
        const std::string formId = "formcommand" + std::to_string(commandFormCounter++);
        RZBodyOf(page)->AppendChild(
            std::make_unique<RZHTML_CommandFormN1>(formId, elementName, GetLyraxId(), elementName));
        element->SetAttribute("onclick", "javascript:document.forms['" + formId + "'].submit();");
        return true;
    } catch (...) {
        return false;
    }
}

// The default page a forward targets; subclasses such as RZHTMLKontextN name their own.
std::string RZHTMLStartKontextN::StartPageName() { return "index.html"; }

// A target ending in '?' becomes a 303 redirect with the child's id appended; for example,
// "start?" becomes "start?lyraxid=" followed by the id. Any other target gets a forward page that
// posts the id, with the title "Forward" when the context has none.
void RZHTMLStartKontextN::ForwardTo(std::shared_ptr<RZHTMLStartKontextN> context,
                                    std::string target, RZHTMLoutHeader& response) {
    if (!context) throw RZException("context must set", 0, "n.a.");
    response.AttachContext(context);
    const std::string id = context->GetLyraxId();
    response.MarkContextId(id);
    if (!target.empty() && target.back() == '?') {
        response.Redirect(target + "lyraxid=" + id, 303);
        return;
    }
    response.SetMode(kRZFinishCreated);
    // The forward page names the new page's id, which only the browser that asked
    // for that page may learn: it is written for this answer alone and never
    // becomes this context's page, which would go out again to whoever asks the
    // context to render itself without an id (the widget command, a forward that
    // makes no child). Touching nothing of the context, new pages are made on the
    // connections' own jobs side by side.
    RZHTMLForwardPost page(target, id, title.empty() ? "Forward" : title);
    if (!idScriptAdded.exchange(true)) AppendIdScript(page);
    zorbel::TextPieceBuffer pieces;
    std::ostream out(&pieces);
    page.Write(out);
    response.SetBodyAndFinish(pieces.TakePieces());
}

// The child is prepared before room is asked for. If room is refused, the child is only held by
// this local pointer and goes with it. Its target is the child's own StartPageName. With no child
// and no document, the answer stays unanswered for the caller to handle.
void RZHTMLStartKontextN::ForwardToNewChild(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                            std::string) {
    // Room is asked for only when a child is really made: a factory that makes
    // none must not drop another browser's idle page for nothing.
    std::unique_ptr<RZHTMLStartKontext> made = childFactory(this, application);
    if (made) {
        std::shared_ptr<RZHTMLStartKontextN> child = zorbel::PageContextOf(std::move(made));
        child->SetStorage(storage);
        child->MarkMadeOn(request.connection);
        if (!application->MakeRoomForContext()) {
            zorbel::AnswerTooManyContexts(response);
            return;
        }
        // Until its browser comes to it (the forward page posts at once), the page
        // may be one another site had a browser open without a click.
        child->MarkProvisional(RZDeadline::NowNanoseconds());
        // A navigation another site started (a link, a popup it re-navigates) is
        // let through, but the page it makes is not the user's.
        if (zorbel::IsCrossSite(request)) child->MarkMadeFromElsewhere();
        const std::string target = child->StartPageName();
        ForwardTo(std::move(child), target, response);
        return;
    }
    if (document) AnswerWithDocument(response);
}

// The parameters are printed to the console only; the answer is this context's document.
void RZHTMLStartKontextN::WidgetHandlerCommand(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                               std::string) {
    for (const auto& [parameter, value] : request.parameters) {
        zorbel::Print(zorbel::EscapeControlBytes(parameter), " = ",
                      zorbel::EscapeControlBytes(value), "\n");
    }
    if (document) AnswerWithDocument(response);
}

// This context's id is dropped from the answer before the parent takes over. When the parent has
// gone, this context answers with its own document.
void RZHTMLStartKontextN::ReturnToParent(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                         std::string key) {
    response.DropContext(GetLyraxId());
    if (std::shared_ptr<RZHTMLStartKontextN> parentContext = GetParent()) {
        parentContext->ReloadPostFromChild(request, response, key, this);
        return;
    }
    if (document) AnswerWithDocument(response);
}

// The base answers with the parent's own document and ignores the child and the key.
void RZHTMLStartKontextN::ReloadPostFromChild(RZHTMLinHeader&, RZHTMLoutHeader& response,
                                              std::string, RZHTMLStartKontextN*) {
    if (document) AnswerWithDocument(response);
}

// The default ignores widget commands.
void RZHTMLStartKontextN::OnWidgetCommand(std::map<std::string, std::string>) {}
