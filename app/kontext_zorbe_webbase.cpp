#include "app/kontext_zorbe_webbase.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "app/document_check.h"
#include "app/document_fetch.h"
#include "app/limits.h"
#include "app/start_page.h"
#include "core/console.h"
#include "core/memory_ledger.h"
#include "core/platform/memory.h"
#include "model/html/document.h"

namespace {

// What is checked in place of a document that could not be fetched.
constexpr const char* kFetchErrorText =
    "<body>error loading the data, maybe due to forwarding via HTTPS (currently not "
    "supported).</body>";

// The routes, in the order they are registered; every one goes to WorkFunction.
constexpr const char* kRoutes[] = {"/",
                                   "/zorbel",
                                   "/zorbel-http",
                                   "loadurl",
                                   "/zorbel-file",
                                   "loadfile",
                                   "/zorbel-localfile.html"};

constexpr const char* kLocalFileRoute = "/zorbel-localfile.html";

}  // namespace

RZHTMLKontextZorbeWEBbase::RZHTMLKontextZorbeWEBbase(RZLyraxApplication* application_,
                                                     std::int32_t number, std::string name_,
                                                     zorbel::SettingsMap* settings_,
                                                     RZHTMLStartKontextN* parent_,
                                                     std::string serverName_)
    : RZHTMLKontextN(application_, number, std::move(name_), settings_, parent_),
      serverName(std::move(serverName_)),
      fetchTimeLimit(std::chrono::seconds(kRZFetchTimeLimitSeconds)) {
    SetDocument(std::make_unique<RZHTML_Document2>());
    SetLyraxIdInDocument(GetLyraxId());
    zorbel::AppendCheckerStartPage(*GetDocument(), GetLyraxId());
    for (const char* route : kRoutes) {
        SetWorkFunction(route, [](RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                                  RZHTMLoutHeader& response, std::string command) {
            static_cast<RZHTMLKontextZorbeWEBbase*>(context)->WorkFunction(
                context, request, response, std::move(command));
        });
    }
}

RZHTMLKontextZorbeWEBbase::~RZHTMLKontextZorbeWEBbase() = default;

void RZHTMLKontextZorbeWEBbase::Reserved() {}

void RZHTMLKontextZorbeWEBbase::WorkFunction(RZHTMLStartKontextN*, RZHTMLinHeader& request,
                                             RZHTMLoutHeader& response, std::string command) {
    if (command == kLocalFileRoute) {
        // The uploaded page goes back as it came, but sandboxed: its scripts run
        // in an opaque origin and cannot reach the checker's page (CSP 3, sandbox).
        response.extraHeaders["Content-Security-Policy"] = "sandbox";
        response.SetBodyAndFinish(std::vector<zorbel::SharedText>{documentText});
        return;
    }
    // A fetched text as it arrives, then the room for its check, which covers
    // the page rendered from it too.
    zorbel::MemoryLedger::Reservation fetchedText;
    try {
        std::string text;
        std::string sourceName;
        std::string clientLog;
        std::optional<std::string> shownText;  // what the frame will show, once checked
        bool shownFromURL = fromURL;
        bool checks = false;  // an upload or a typed address: the user's own work
        // What the check's room takes the place of once it is found: what the
        // request holds (an upload's room, taken on its head, covers its check
        // already), or the fetched text; none when the text needs no room.
        zorbel::MemoryLedger::Reservation* held = &request.memory;
        if (command == "loadfile") {
            checks = true;
            request.GetParameter("htmlfile", text);
            request.GetParameter("htmlfile.filename", sourceName);
            zorbel::Print("urlx: ", zorbel::EscapeControlBytes(sourceName), "\n");
            shownText = text;
            shownFromURL = false;
        } else if (std::string typed;
                   command == "loadurl" && request.GetParameter("urltext", typed)) {
            checks = true;
            zorbel::Print("URL: http://", zorbel::EscapeControlBytes(typed), "\n");
            // The page keeps what the user typed.
            if (RZXMLComplexElement* input =
                    RZBodyOf(GetDocument())->FindByAttributeValue("id", zorbel::kURLInputId))
                input->SetAttribute("value", typed);
            sourceName = "http://" + typed;
            // The body counts as it arrives; past the budget the fetch ends as
            // one that failed.
            RZLyraxApplication* server = GetApplication();
            fetchedText = server->Ledger()->Reserve(zorbel::MemoryUse::kFetch, 0);
            held = &fetchedText;
            zorbel::FetchedDocument fetched =
                zorbel::FetchDocument(sourceName, fetchTimeLimit, ShutdownSignal(),
                                      [&fetchedText, server](std::size_t bytes) {
                                          fetchedText.Set(bytes);
                                          return server->MakeRoomForWork();
                                      });
            if (fetched.ok) {
                text = std::move(fetched.text);
                shownText = sourceName;
                shownFromURL = true;
            } else {
                zorbel::GiveBackFreedMemory(fetchedText.Bytes());
                fetchedText.Set(0);
                text = kFetchErrorText;
                // A line of the program's own, checked without asking for room:
                // a fetch ended for memory still says that it failed.
                held = nullptr;
            }
            clientLog = std::move(fetched.log);
        }
        // The check's expected peak stays reserved in the memory ledger, in
        // place of what it replaces, for as long as it and its copies live;
        // past the budget it waits for other work to give room back, then is
        // refused, and what it was given goes back at once. A page only shown
        // again asks for nothing.
        if (!text.empty() && held != nullptr) {
            const zorbel::CheckRoom room = GetApplication()->ReserveForCheck(
                text.size() * kRZCheckPeakBytesPerDocumentByte, *held);
            if (room != zorbel::CheckRoom::kTaken) {
                const std::size_t freed = text.capacity() + (shownText ? shownText->capacity() : 0);
                text = std::string();
                shownText.reset();
                zorbel::GiveBackFreedMemory(freed);
                if (room == zorbel::CheckRoom::kTooLarge)
                    zorbel::AnswerTooLargeForMachine(response);
                else
                    zorbel::AnswerNoMemory(response);
                return;
            }
        }
        // From now on the page holds the user's check: at the cap on pages it is
        // kept while in use, where a page that checked nothing makes room.
        if (checks) MarkWorkedOn();
        if (shownText) {
            documentText = zorbel::SharedText(std::move(*shownText));
            fromURL = shownFromURL;
        }
        const std::string frameSource = fromURL ? std::string(documentText.View())
                                                : "zorbel-localfile.html?lyraxid=" + GetLyraxId();
        zorbel::ShowCheck(*GetDocument(), text, sourceName, clientLog, frameSource);
    } catch (const std::bad_alloc&) {
        // Out of memory: what the check built is gone with its frames, and its
        // reservation with them. Rendering the page now would ask for more; the
        // user is told to come back instead, and the program goes on.
        zorbel::Print("checker page: out of memory\n");
        zorbel::AnswerBusy(response);
        return;
    } catch (const std::exception& error) {
        // The page is answered as it stands; the user sees the last result.
        zorbel::Print("checker page: ", zorbel::EscapeControlBytes(error.what()), "\n");
    } catch (...) {
        zorbel::Print("checker page: unknown failure\n");
    }
    // Texts of checked documents are UTF-8 more often than anything else; without
    // a charset the browser would guess (HTML 5, 13.2.3.1).
    response.extraHeaders["Content-Type"] = "text/html; charset=utf-8";
    AnswerWithDocument(response);
    // The uploaded document stays with the page too, for its frame.
    SetHeldBytes(HeldBytes() + documentText.Size());
}
