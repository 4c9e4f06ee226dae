// RZWidgetManager gives elements of a context's current page server-side event
// handlers: an element gets an event attribute that posts the event to the
// context's route "/lyraxwidget.handler", where the manager runs the handler and
// answers with JavaScript for the browser to evaluate. It also opens and closes
// modal widgets and answers with script that mirrors its changes to the page.
//
// The manager owns no element: records point into the current page, and the
// manager is the destroy listener of every element a record holds, so a record
// never outlives its element. It has no lock; it runs under the context's
// handling lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "model/html/document.h"
#include "model/html/tags.h"
#include "model/xml/widget_manager_base.h"

class RZHTMLinHeader;
class RZHTMLoutHeader;
class RZHTMLStartKontextN;

// (element id, request) -> the JavaScript that answers the event.
using RZWidgetEventHandler = std::function<std::string(std::string, RZHTMLinHeader&)>;

struct RZWidgetRecord {
    std::string elementId;
    RZXMLComplexElement* element = nullptr;  // not owned
    RZHTML_div2* modalLock = nullptr;        // not owned
    RZHTML_div2* modalEnvelope = nullptr;    // not owned
    std::map<std::string, RZWidgetEventHandler> handlers;
};

class RZWidgetManager : public RZWidgetManager_base {
  public:
    RZWidgetManager();
    ~RZWidgetManager() override;

    // Forgets every widget whose element this is.
    void OnElementDestroyed(RZXMLComplexElement* element) override;
    // Unhooks every widget's element and forgets the widgets; the modal stack stays.
    virtual void Clear();
    // Removes the widget, its lock and its envelope from the page; answers the
    // script that removes them in the browser.
    virtual std::string CloseModal(std::string widgetId, RZHTMLStartKontextN* context);
    // Registers the handler for the event of the element with that id in the
    // context's page and gives the element the event attribute (not with the
    // option "silent"). Answers the script that sets the attribute in the
    // browser; "" when the page holds no such element or with "silent".
    virtual std::string AddHandler(std::string elementId, RZHTMLStartKontextN* context,
                                   std::string eventName, RZWidgetEventHandler handler,
                                   std::map<std::string, std::string>& options);
    virtual std::string AddHandlerSilent(std::string elementId, RZHTMLStartKontextN* context,
                                         std::string eventName, RZWidgetEventHandler handler,
                                         std::map<std::string, std::string>& options);
    // Shows element above a screen-covering lock; the envelope takes the element
    // (element is left null). "" and the element left with the caller when the id
    // is empty, the element is null or already belongs to a tree.
    virtual std::string OpenModal(std::string widgetId,
                                  std::unique_ptr<RZXMLComplexElement>& element,
                                  RZHTMLStartKontextN* context);
    virtual void HandleWidgetRequest(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    virtual std::string RemoveHandler(std::string elementId, std::string eventName);
    virtual std::string SetAttribute(std::string elementId, std::string attributeName,
                                     std::string value);
    virtual std::string SetInnerHTML(std::string elementId, std::string html);

    // The widget's record, or the dummy record ("lyraxdummy") for an unknown id.
    const RZWidgetRecord& FindWidget(const std::string& elementId) const;
    // Adds the widget script to the head and the hidden form to the body of the
    // current page, unless it holds an element with the id "lyraxwidget".
    void InstallScript();

    std::size_t ModalDepth() const { return modalStack.size(); }
    std::size_t WidgetCount() const { return widgets.size(); }

  private:
    // Makes the context's page current when it is another page than before
    // (a new generation of the context's document, even at a reused address).
    void SwitchDocument(RZHTMLStartKontextN* context);
    bool IsRegistered(const std::string& elementId) const;
    // Stops listening to the element unless a record still holds it.
    void Unhook(RZXMLComplexElement* element);

    RZWidgetRecord dummy;
    std::map<std::string, RZWidgetRecord> widgets;
    RZHTML_Document2* currentDocument = nullptr;  // not owned
    std::uint64_t currentGeneration = 0;
    bool hasDocument = false;
    std::string lyraxid;
    std::deque<RZXMLComplexElement*> modalStack;  // not owned
};

namespace zorbel {

// The browser side: the four functions that post an event and evaluate the answer.
std::string WidgetScriptText();

}  // namespace zorbel
