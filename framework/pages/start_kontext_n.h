// RZHTMLStartKontextN, the page context every context of the system is: a start
// context with a page document it renders as its answer, work functions keyed by
// command or request path, a factory of child contexts, settings, its own id and
// the forwarding of the browser to a newly made context. The context owns its
// document; the application, the settings map and the storage are not owned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/deadline.h"
#include "core/shared_text.h"
#include "framework/server/application.h"
#include "framework/server/start_kontext.h"
#include "framework/storage/persistent_app_storage.h"
#include "model/html/document.h"

class RZHTMLStartKontextN;

// Answers a request by filling the response (usually SetBodyAndFinish); a
// status left above 499 makes the handler answer with the rendered document.
// The response comes with the extra field "Referrer-Policy: no-referrer"; a work
// function adds its own fields to response.extraHeaders beside it.
using RZHTMLWorkFunction =
    std::function<void(RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader&, std::string)>;

namespace zorbel {

using SettingsMap = std::map<std::string, std::string>;

}  // namespace zorbel

class RZHTMLStartKontextN : public RZHTMLStartKontext {
  public:
    // Reads "startpath" (default "nix"), "cgibinpath" (default empty) and
    // "no_standard_handler" (present: no standard handlers) from the settings.
    RZHTMLStartKontextN(RZLyraxApplication* application_, std::int32_t kindNumber_,
                        std::string name_, zorbel::SettingsMap* settings_,
                        RZHTMLStartKontextN* parent_, std::string title_,
                        RZKontextFactory childFactory_);
    ~RZHTMLStartKontextN() override;

    void _HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override;
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override;
    void _HTMLLyraxIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override;
    // The time-out is not 0 and the deadline has passed.
    bool IsTimedOut() override;

    // Appends the "lyraxid" script to the document's head.
    virtual void AddLyraxIdScript();
    // The script naming this context's id, appended to the page's head.
    void AppendIdScript(RZHTML_Document2& page);
    // Head script with the id, and in every form a hidden "lyraxid" (the id) and
    // "lyraxgeometry" ("empty") field. Throws without a document.
    virtual void SetLyraxIdInDocument(std::string id);
    // A form "formcommand<n>" posting to elementName, which the element carrying
    // that name submits when clicked. False when there is no such element.
    virtual bool MakeCommandForm(std::string elementName, bool flag);
    virtual std::string StartPageName();
    virtual void ReturnToParent(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                std::string key);
    // The document's markup; the first call adds the id script.
    virtual std::string RenderDocument();
    // The same markup as pieces, written once: the large texts the page shares
    // (zorbel::SharedTextNode) go in as they are, not copied, so an answer sends
    // the page's own bytes.
    std::vector<zorbel::SharedText> RenderDocumentPieces();
    // Answers with the rendered document (SetBodyAndFinish) and notes the bytes
    // the page holds for the application's memory budget.
    void AnswerWithDocument(RZHTMLoutHeader& response);
    virtual void ReloadPostFromChild(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                     std::string key, RZHTMLStartKontextN* child);
    virtual void OnWidgetCommand(std::map<std::string, std::string> command);

    // The settings' value for the key, or the default.
    std::string GetSetting(const std::string& key, const std::string& defaultValue) const;
    zorbel::SettingsMap* GetSettings() { return settings; }
    // The current page; throws RZException "no HTML document defined" without one.
    RZHTML_Document2* GetDocument();
    // Replaces the document (the previous one is freed) and starts a new page
    // generation. Subclasses replace their page through it, so widgets notice.
    void SetDocument(std::unique_ptr<RZHTML_Document2> newDocument);
    // Process-wide unique number of the current document, even when a new page
    // lands at a freed page's address.
    std::uint64_t PageGeneration() const { return pageGeneration; }
    bool HasDocument() const { return document != nullptr; }

    // Attaches context to the response (the server core registers it after
    // sending) and sends the browser there: a 303 to target + "lyraxid=" + id
    // when target ends in "?", else a page that posts the id to target. That page
    // is sent, not kept: afterwards the context has no document.
    void ForwardTo(std::shared_ptr<RZHTMLStartKontextN> context, std::string target,
                   RZHTMLoutHeader& response);
    // Makes a child through the factory and forwards to it; 503 "too many pages
    // open" when the application has no room for one.
    void ForwardToNewChild(RZHTMLinHeader& request, RZHTMLoutHeader& response, std::string key);
    void WidgetHandlerCommand(RZHTMLinHeader& request, RZHTMLoutHeader& response, std::string key);

    // Registers (or replaces) the work function under a command or request path.
    void SetWorkFunction(const std::string& key, RZHTMLWorkFunction function);
    bool HasWorkFunction(const std::string& key) const;

    // "lyraxid", sixteen upper-case hexadecimal digits of 64 random bits from the
    // system's random source, "kjyde"; never a name the application's map holds.
    std::string MakeLyraxId();
    // The idle time after which the context counts as timed out; restarts the
    // deadline. 0 never times out.
    void SetTimeOutMicroseconds(std::int64_t microseconds);

    RZLyraxApplication* GetApplication() { return application; }
    // The persistent storage whose internal entries the context answers from
    // (null: none); a context hands its own to the contexts it makes.
    RZPersistentAppStorage* GetStorage() const { return storage; }
    void SetStorage(RZPersistentAppStorage* storage_) { storage = storage_; }
    // Null when the parent is gone or there was none.
    std::shared_ptr<RZHTMLStartKontextN> GetParent() const;
    const std::string& Name() const { return name; }
    const std::string& Title() const { return title; }
    bool RefusesOnHead(const RZHTMLinHeader& request, RZHTMLoutHeader& response) override;

  protected:
    // The parameter "lyraxcommand" when present and not empty, else the path.
    static std::string CommandOf(const RZHTMLinHeader& request);
    // A GET that makes a new page: the default context's forward to a new child.
    // It touches nothing of the context but its id script's flag, so it is
    // answered on the connection's own job, never behind other clients'
    // requests in the default context's queue.
    bool MakesNewPage(const RZHTMLinHeader& request) const;
    void RestartDeadline();
    // No work function for the command, and either a GET that asks for no CGI
    // program or PHP script (nor a folder, which may hold one), answered from
    // storage, a built-in resource or a static file, or a 404; or a GET or POST
    // that runs such a program without a page id, which runs for no page.
    bool AnswersWithoutPage(const RZHTMLinHeader& request) override;
    void AnswerWithoutPage(RZHTMLinHeader& request, RZHTMLoutHeader& response) override;
    // The work function registered for the command, or an empty one.
    RZHTMLWorkFunction WorkFunctionFor(const std::string& command) const;
    // The debug lines of an incoming request: its "lyraxid" (withoutId when it
    // has none), then incoming and the request target.
    void LogRequest(const RZHTMLinHeader& request, const char* withoutId, const char* incoming);
    // The built-in resources, "/lyraxgeometry.js", then static files and CGI.
    void AnswerWithoutWorkFunction(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    // Answers from the persistent storage's internal entries; false when it holds
    // nothing for the path.
    bool AnswerFromStorage(const std::string& path, RZHTMLoutHeader& response);

    RZLyraxApplication* application;  // not owned
    std::weak_ptr<RZHTMLStartKontext> parent;
    // The context's own id script goes into the first page it renders only.
    std::atomic<bool> idScriptAdded{false};
    // The forward, widget and reload handlers of every context are registered.
    bool standardHandlers = true;
    std::unique_ptr<RZHTML_Document2> document;
    std::uint64_t pageGeneration = 0;
    // Guards handlers: a work function may replace itself on the page's job while
    // a connection's job looks a command up.
    mutable std::mutex handlersMutex;
    std::map<std::string, RZHTMLWorkFunction> handlers;
    RZKontextFactory childFactory;
    std::mutex contextMutex;  // guards timeOutMicroseconds and deadline
    std::int64_t timeOutMicroseconds;
    RZDeadline deadline;
    std::uint64_t commandFormCounter = 0;
    std::string name;
    std::string title;
    zorbel::SettingsMap* settings;              // not owned
    RZPersistentAppStorage* storage = nullptr;  // not owned (the viewport owns it)
};

namespace zorbel {
// The application's default context: a page context of kind 0 without name,
// parent or title, on the application's settings and with a copy of its
// factory. The programs hand it to the application as its default context maker.
std::shared_ptr<RZHTMLStartKontext> MakeDefaultContext(RZLyraxApplication* application,
                                                       SettingsMap* settings,
                                                       RZKontextFactory factory);
// The same default context with the storage it answers from (not owned); the
// programs hand the maker to the application.
DefaultContextMaker DefaultContextWithStorage(RZPersistentAppStorage* storage);
// The server hands contexts around as start contexts; every context the system
// makes is a page context. The context as one (null for null); throws
// RZException when it is of another kind, such as a factory's wrong result.
RZHTMLStartKontextN* PageContextOf(RZHTMLStartKontext* context);
std::shared_ptr<RZHTMLStartKontextN> PageContextOf(std::shared_ptr<RZHTMLStartKontext> context);
// The 503 answer "too many pages open": no room for another page, under the count
// cap or the memory budget of idle pages.
void AnswerTooManyContexts(RZHTMLoutHeader& response);
}  // namespace zorbel
