/*
 * Pages of a context keep three maps: paths to worker pages, ids to pending results they own, and
 * ids to deliverers they do not own. AnswerGet checks the waiting map before the delivering map,
 * so an id gets its script only after SetWaiting with null removes its pending work. The error
 * page builds its content by parsing a template file into itself.
 */
#include "framework/server/context_worker_object.h"

#include "grammar/parse_driver.h"

RZContextWorkerObject::RZContextWorkerObject(void* owner_, std::string scriptUrlBase_)
    : owner(owner_), scriptUrlBase(std::move(scriptUrlBase_)) {}

RZContextWorkerObject::~RZContextWorkerObject() = default;

RZContextWorkerObject* RZContextWorkerObject::HandleRequest(RZHTMLinHeader&, RZHTMLoutHeader&,
                                                            const std::string&) {
    return this;
}

RZContextWorkerObject* RZContextWorkerObject::HandlePosted(RZHTMLinHeader& request,
                                                           RZHTMLoutHeader& response,
                                                           const std::string& path) {
    // The page HandleRequest returns is dropped, so a posted request stays on this page even when
    // a subclass's HandleRequest switches pages.
    HandleRequest(request, response, std::string(path));
    return this;
}

RZContextWorkerObject* RZContextWorkerObject::HandleReturn(RZHTMLinHeader& request,
                                                           RZHTMLoutHeader& response,
                                                           const std::string& path) {
    HandleRequest(request, response, std::string(path));
    return this;
}

std::optional<zorbel::WorkerAnswer> RZContextWorkerObject::AnswerGet(const std::string& id,
                                                                     RZHTMLinHeader& request,
                                                                     const std::string& path) {
    // The script address is scriptUrlBase followed by "&lyraxid=", the id and "s", so
    // scriptUrlBase must already carry a query part. One second after load, and every second after
    // that, the page appends a new script element with this address to its head.
    if (waiting.count(id) != 0) {
        // Reloads the script every second until the result is delivered.
        std::string page =
            "<!DOCTYPE html>\n"
            "<html><head><title>Kestrom LyraxFrame</title><script>\n"
            "function DoReload()\n"
            "{\n"
            "heads=document.getElementsByTagName(\"head\");\n"
            "script_element=document.createElement(\"script\");\n"
            "script_element.type=\"text/javascript\";\n"
            "script_element.src=\"" +
            scriptUrlBase + "&lyraxid=" + id +
            "s\";\n"
            "heads[0].appendChild(script_element);\n"
            "window.setTimeout(\"DoReload()\",1000);\n"
            "}\n"
            "</script></head><body onload=\"window.setTimeout('DoReload()',1000);\">\n"
            "loading the graphic...\n"
            "</body></html>\n";
        return zorbel::WorkerAnswer{std::move(page), false};
    }
    auto found = delivering.find(id);
    // A missing id gets nothing, and so does an id mapped to null or a deliverer whose result is
    // not ready yet.
    if (found == delivering.end() || found->second == nullptr) return std::nullopt;
    std::string text, body;
    if (!found->second->DeliverBody(request, path, text, body)) return std::nullopt;
    // An empty body goes out as an empty script. A body such as <p>x</p> becomes
    // document.body.innerHTML = "<p>x</p>"; followed by a newline.
    if (!body.empty()) body = "document.body.innerHTML = \"" + body + "\";\n";
    return zorbel::WorkerAnswer{std::move(body), true};
}

RZContextWorkerObject* RZContextWorkerObject::FindWorkFunction(const std::string& path) const {
    auto found = workFunctions.find(path);
    return found != workFunctions.end() ? found->second : nullptr;
}

void RZContextWorkerObject::SetWorkFunction(const std::string& path,
                                            RZContextWorkerObject* worker) {
    // Null erases the entry instead of storing it, so a null from FindWorkFunction always means
    // there is no entry.
    if (worker == nullptr)
        workFunctions.erase(path);
    else
        workFunctions[path] = worker;
}

void RZContextWorkerObject::SetWaiting(const std::string& id,
                                       std::unique_ptr<zorbel::PendingWork> work) {
    // Replacing the work of an id destroys the previous PendingWork.
    if (!work)
        waiting.erase(id);
    else
        waiting[id] = std::move(work);
}

void RZContextWorkerObject::SetDelivering(const std::string& id, RZContextDeliverer* deliverer) {
    if (deliverer == nullptr)
        delivering.erase(id);
    else
        delivering[id] = deliverer;
}

RZContextWorkerObject_error_and_go::RZContextWorkerObject_error_and_go(
    const std::string& /*message*/, const std::string& templatePath)
    : RZContextWorkerObject(nullptr, "") {
    // The parse tree and its grammars go when `parsed` does; the page keeps the
    // elements moved into it.
    zorbel::ParsedDocument parsed;
    RZParseHTMLFile(parsed, templatePath, this, kRZDumpNone);
}
