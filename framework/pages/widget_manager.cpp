/*
 * Keeps a registry of widgets for the context's current page and turns each change into JavaScript
 * that the browser evaluates. A widget is an element of the document with event handlers keyed by
 * event name. SwitchDocument ties the registry to one document and page generation. Whenever
 * either changes, it clears the records and installs the widget script and a hidden form into the
 * page. In the browser, lyraxwidgethandler fills that form and posts it to lyraxwidget.handler.
 * HandleWidgetRequest then runs the matching handler and sends back its script for the page to
 * eval. The manager sets itself as each registered element's destroy listener, and
 * OnElementDestroyed drops any record that points at a vanished element.
 */
#include "framework/pages/widget_manager.h"

#include <utility>
#include <vector>

#include "core/console.h"
#include "core/text.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/server/http_records.h"
#include "model/html/text.h"

namespace {

// Id of the dummy record that FindWidget returns for unknown ids; IsRegistered compares against
// it, so this id cannot serve as a widget id.
constexpr const char* kDummyId = "lyraxdummy";
// Modal z-indexes: depth 0 gives lock 1000 and envelope 1001, depth 1 gives 1005 and 1006, so each
// new modal lies above the previous one.
constexpr std::int32_t kModalBase = 1000;
constexpr std::int32_t kModalStep = 5;

// A double-quoted JavaScript string literal whose content is escaped with RZEscapeJavaScript.
std::string Quoted(const std::string& value) { return "\"" + RZEscapeJavaScript(value) + "\""; }

// Mirrors an attribute change made in the server's document onto the browser's element.
std::string SetAttributeScript(const std::string& id, const std::string& name,
                               const std::string& value) {
    return "document.getElementById(" + Quoted(id) + ").setAttribute(" + Quoted(name) + "," +
           Quoted(value) + ");\n";
}

// Each removal is a braced block of its own, so CloseModal can join up to three of them in one
// answer.
std::string RemovalScript(const std::string& id) {
    return "{\nvar elem = document.getElementById(" + Quoted(id) +
           ");\nelem.parentElement.removeChild(elem);\n}\n";
}

// Echoed names come from the request: no line breaks, no markup.
std::string Sanitized(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Example: "a\r\n<b>" becomes "ab>".
        if (c != '\r' && c != '\n' && c != '<') out += c;
    }
    return out;
}

// The script fills the action, element and parameter fields before posting; onsubmit returning
// false keeps the browser from navigating.
std::string HiddenFormText(const std::string& lyraxid) {
    return "\n<form id=\"lyraxwidgetform\" action=\"lyraxwidget.handler\" id=\"lyraxwidgetform\" "
           "method=\"post\" enctype=\"multipart/form-data\" onsubmit=\"return false\">\n"
           "  <input type=\"hidden\" name=\"lyraxid\" value=\"" +
           lyraxid +
           "\" />\n"
           "  <input type=\"hidden\" id=\"lyraxactionfrm\" name=\"lyraxaction\" value=\"none\" />\n"
           "  <input type=\"hidden\" id=\"lyraxactionelementfrm\" name=\"lyraxactionelement\" "
           "value=\"none\" />\n"
           "  <input type=\"hidden\" id=\"lyraxactionparam1frm\" name=\"lyraxactionparam1\" "
           "value=\"none\" />\n"
           "</form>\n\n";
}

}  // namespace

namespace zorbel {

// The reply is eval'd unless "<!" appears within its first 11 characters, so a whole HTML page
// sent back (such as the rendered document) is ignored.
std::string WidgetScriptText() {
    return "\n"
           "function lyraxwidgethandlerP1(object, action, param1)\n"
           "{\n"
           "  document.getElementById('lyraxactionfrm').setAttribute('value', action);\n"
           "  document.getElementById('lyraxactionparam1frm').setAttribute('value', param1);\n"
           "  document.getElementById('lyraxactionelementfrm').setAttribute('value',\n"
           "    object.getAttribute('id'));\n"
           "  lyraxsubmit(document.getElementById('lyraxwidgetform'));\n"
           "}\n"
           "function lyraxwidgethandler(object, action)\n"
           "{\n"
           "  lyraxwidgethandlerP1(object, action, 'none');\n"
           "}\n"
           "function lyraxwidgetsuccess()\n"
           "{\n"
           "  var text = this.responseText;\n"
           "  var markup = text.indexOf('<!');\n"
           "  if (markup >= 0 && markup <= 10) return;\n"
           "  eval(text);\n"
           "}\n"
           "function lyraxsubmit(form)\n"
           "{\n"
           "  if (!form.action) return;\n"
           "  if (form.method.toLowerCase() == 'post') {\n"
           "    var request = new XMLHttpRequest();\n"
           "    request.onload = lyraxwidgetsuccess;\n"
           "    request.open('POST', form.action, true);\n"
           "    request.send(new FormData(form));\n"
           "  }\n"
           "}\n";
}

}  // namespace zorbel

// Gives the dummy record the id that IsRegistered tests against.
RZWidgetManager::RZWidgetManager() { dummy.elementId = kDummyId; }

// Releasing the destroy listeners keeps elements that outlive the manager from reporting to it.
RZWidgetManager::~RZWidgetManager() { Clear(); }

// Removes every record pointing at the element, whatever id it is registered under.
void RZWidgetManager::OnElementDestroyed(RZXMLComplexElement* element) {
    std::erase_if(widgets,
                  [element](const auto& entry) { return entry.second.element == element; });
}

// Resets only listeners that are still this manager, so a listener set by another owner is left
// alone.
void RZWidgetManager::Clear() {
    for (auto& [id, record] : widgets) {
        if (record.element != nullptr && record.element->DestroyListener() == this) {
            record.element->SetDestroyListener(nullptr);
        }
    }
    widgets.clear();
}

// Null is ignored; the listener stays while any record, under any id, still points at the element.
void RZWidgetManager::Unhook(RZXMLComplexElement* element) {
    if (element == nullptr) return;
    for (const auto& [id, record] : widgets) {
        if (record.element == element) return;
    }
    if (element->DestroyListener() == this) element->SetDestroyListener(nullptr);
}

// The reference points into the map or at the dummy and stays valid only until the map changes.
const RZWidgetRecord& RZWidgetManager::FindWidget(const std::string& elementId) const {
    auto found = widgets.find(elementId);
    return found == widgets.end() ? dummy : found->second;
}

bool RZWidgetManager::IsRegistered(const std::string& elementId) const {
    return FindWidget(elementId).elementId != kDummyId;
}

// Throws via GetDocument when the context has no page. A new generation at the same address still
// clears, because the old records point into the freed page.
void RZWidgetManager::SwitchDocument(RZHTMLStartKontextN* context) {
    RZHTML_Document2* page = context->GetDocument();
    const std::uint64_t generation = context->PageGeneration();
    if (hasDocument && page == currentDocument && generation == currentGeneration) return;
    lyraxid = context->GetLyraxId();
    Clear();
    currentDocument = page;
    currentGeneration = generation;
    hasDocument = true;
    InstallScript();
}

// The script id "lyraxwidget" makes this idempotent: a page that already has it gets neither the
// script nor the form again.
void RZWidgetManager::InstallScript() {
    if (currentDocument == nullptr) return;
    if (currentDocument->FindByAttributeValue("id", "lyraxwidget") != nullptr) return;
    auto script = std::make_unique<RZHTML_script2>("", zorbel::WidgetScriptText());
    script->SetAttributeFromText("id='lyraxwidget'");
    RZHeadOf(RZHtmlOf(currentDocument))->AppendChild(std::move(script));
    RZBodyOf(RZHtmlOf(currentDocument))
        ->AppendChild(std::make_unique<RZHTML_text2>(HiddenFormText(lyraxid)));
}

// Returns empty when the element is missing from the current document or "silent" is set.
// Registering the same event again replaces its handler, and a new element under the same id takes
// over the record while the old one is unhooked. Example: "ok"/"onclick" sets onclick to
// lyraxwidgethandler(this, 'onclick');.
std::string RZWidgetManager::AddHandler(std::string elementId, RZHTMLStartKontextN* context,
                                        std::string eventName, RZWidgetEventHandler handler,
                                        std::map<std::string, std::string>& options) {
    SwitchDocument(context);
    RZXMLComplexElement* element = currentDocument->FindByAttributeValue("id", elementId);
    if (element == nullptr) return std::string();
    auto found = widgets.find(elementId);
    if (found == widgets.end()) {
        RZWidgetRecord record;
        record.elementId = elementId;
        record.element = element;
        record.handlers[eventName] = std::move(handler);
        widgets.emplace(elementId, std::move(record));
    } else {
        RZXMLComplexElement* previous = found->second.element;
        found->second.element = element;
        found->second.handlers[eventName] = std::move(handler);
        if (previous != element) Unhook(previous);
    }
    element->SetDestroyListener(this);
    // Silent registration sets no attribute in either the document or the browser.
    if (options.count("silent") != 0) return std::string();
    const std::string value = "lyraxwidgethandler(this, '" + RZEscapeJavaScript(eventName) + "');";
    element->SetAttribute(eventName, value);
    // The call's own quotes stay as they are; the event name in it is escaped.
    return "document.getElementById(" + Quoted(elementId) + ").setAttribute(" + Quoted(eventName) +
           ",\"" + value + "\");\n";
}

std::string RZWidgetManager::AddHandlerSilent(std::string elementId, RZHTMLStartKontextN* context,
                                              std::string eventName, RZWidgetEventHandler handler,
                                              std::map<std::string, std::string>& options) {
    // The caller's map keeps "silent" after the call.
    options["silent"] = "true";
    return AddHandler(std::move(elementId), context, std::move(eventName), std::move(handler),
                      options);
}

// On failure the result is empty and the element stays with the caller. Otherwise the element
// moves into a centred envelope above a full-screen lock, both are appended to the body, and the
// result carries the scripts that create them in the browser.
std::string RZWidgetManager::OpenModal(std::string widgetId,
                                       std::unique_ptr<RZXMLComplexElement>& element,
                                       RZHTMLStartKontextN* context) {
    SwitchDocument(context);
    std::string result;
    // An element of another tree would end up with two owners.
    if (widgetId.empty() || !element || element->parent != nullptr) return result;
    // Example: with one modal open, depth 1 gives lock 1005 and envelope 1006.
    const std::int32_t depth = static_cast<std::int32_t>(modalStack.size());
    const std::int32_t lockNumber = kModalBase + kModalStep * depth;
    const std::int32_t envelopeNumber = lockNumber + 1;
    RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(currentDocument));

    auto lock = std::make_unique<RZHTML_div2>("modallock" + std::to_string(lockNumber), false);
    lock->SetAttributeFromText(
        "style='position:fixed; top:0; left:0; width:100%; height:100%; "
        "background-color:green; opacity:0.8; z-index:" +
        std::to_string(lockNumber) + ";'");
    result += lock->ToJavaScript();
    RZHTML_div2* lockDiv = lock.get();
    body->AppendChild(std::move(lock));

    auto envelope =
        std::make_unique<RZHTML_div2>("modalenvelope" + std::to_string(envelopeNumber), false);
    envelope->SetAttributeFromText(
        "style='position:fixed; transform: translate(-50%, -50%); top:50%; left:50%; z-index:" +
        std::to_string(envelopeNumber) + ";'");
    // The returned pointer stays valid while the envelope is in the body.
    RZXMLComplexElement* shown = envelope->AppendChild(std::move(element));
    result += envelope->ToJavaScript();
    RZHTML_div2* envelopeDiv = envelope.get();
    body->AppendChild(std::move(envelope));

    // The stack only counts depth for the z-index; CloseModal pops its top without matching ids.
    modalStack.push_back(shown);
    RZXMLComplexElement* previous = nullptr;
    auto found = widgets.find(widgetId);
    if (found != widgets.end()) {
        previous = found->second.element;
        // A previous record under this id is dropped together with its handlers.
        widgets.erase(found);
    }
    RZWidgetRecord record;
    record.elementId = widgetId;
    record.element = shown;
    record.modalLock = lockDiv;
    record.modalEnvelope = envelopeDiv;
    widgets.emplace(widgetId, std::move(record));
    shown->SetDestroyListener(this);
    if (previous != shown) Unhook(previous);
    return result;
}

// Removes the widget, its lock and its envelope in both the browser and the server document;
// unknown ids give an empty script.
std::string RZWidgetManager::CloseModal(std::string widgetId, RZHTMLStartKontextN* context) {
    std::string result;
    if (IsRegistered(widgetId)) {
        // A copy: forgetting the widget erases the record.
        const RZWidgetRecord record = FindWidget(widgetId);
        result += RemovalScript(widgetId);
        std::string lockId;
        std::string envelopeId;
        if (record.modalLock != nullptr) {
            // The ids are read here because the deletions below free these divs.
            lockId = record.modalLock->GetAttributeValue("id", "");
            result += RemovalScript(lockId);
        }
        if (record.modalEnvelope != nullptr) {
            envelopeId = record.modalEnvelope->GetAttributeValue("id", "");
            result += RemovalScript(envelopeId);
        }
        if (!modalStack.empty()) modalStack.pop_back();
        // Dropping the records first leaves Unhook with none to find, so it releases the listener
        // before the deletions free the element.
        OnElementDestroyed(record.element);
        if (record.element != nullptr) Unhook(record.element);
        RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(context->GetDocument()));
        body->DeleteChildByAttributeValue("id", widgetId);
        if (record.modalLock != nullptr) body->DeleteChildByAttributeValue("id", lockId);
        if (record.modalEnvelope != nullptr) body->DeleteChildByAttributeValue("id", envelopeId);
    }
    // The script's own line ends stay; an id may hold any other byte.
    zorbel::Print("ret: ", zorbel::EscapeControlBytes(result, "\n"), "\n");
    return result;
}

// Missing parameters stay "nix". An unknown element or action gets an answer made only of
// JavaScript comments, which the page's eval runs without effect.
void RZWidgetManager::HandleWidgetRequest(RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    std::string action = "nix";
    std::string elementId = "nix";
    std::string param1 = "nix";
    request.GetParameter("lyraxaction", action);
    request.GetParameter("lyraxactionelement", elementId);
    request.GetParameter("lyraxactionparam1", param1);
    zorbel::Print("content: ", zorbel::EscapeControlBytes(action), "\n",
                  "content1: ", zorbel::EscapeControlBytes(elementId), "\n",
                  "content2: ", zorbel::EscapeControlBytes(param1), "\n");
    std::string answer = "// LyraxWidget handler\n";
    // The reference may not survive the handler; this is why the handler is copied before it runs.
    const RZWidgetRecord& record = FindWidget(elementId);
    auto handler = record.handlers.find(action);
    if (IsRegistered(elementId) && handler != record.handlers.end()) {
        // The handler may change the widgets; it runs on its own copy.
        RZWidgetEventHandler run = handler->second;
        answer += run(elementId, request);
    } else {
        answer += "// a handler for " + Sanitized(elementId) + "/" + Sanitized(action) +
                  " was not found.\n";
    }
    response.SetBodyAndFinish(answer);
}

// Only the attribute is emptied, in the document and the browser; the handler stays in the record.
std::string RZWidgetManager::RemoveHandler(std::string elementId, std::string eventName) {
    if (!IsRegistered(elementId)) return std::string();
    const RZWidgetRecord& record = FindWidget(elementId);
    if (record.handlers.count(eventName) == 0 || record.element == nullptr) return std::string();
    record.element->SetAttribute(eventName, "");
    return SetAttributeScript(elementId, eventName, "");
}

// The script is returned even when the record has no element.
std::string RZWidgetManager::SetAttribute(std::string elementId, std::string attributeName,
                                          std::string value) {
    if (!IsRegistered(elementId)) return std::string();
    RZXMLComplexElement* element = FindWidget(elementId).element;
    if (element != nullptr) element->SetAttribute(attributeName, value);
    return SetAttributeScript(elementId, attributeName, value);
}

// On the server the children are replaced by a single text node holding the html; the browser gets
// the same string as innerHTML.
std::string RZWidgetManager::SetInnerHTML(std::string elementId, std::string html) {
    if (!IsRegistered(elementId)) return std::string();
    RZXMLComplexElement* element = FindWidget(elementId).element;
    if (element != nullptr) {
        element->DeleteChildren();
        element->AppendChild(std::make_unique<RZHTML_text2>(html));
    }
    return "document.getElementById(" + Quoted(elementId) + ").innerHTML=" + Quoted(html) + ";\n";
}
