/*
 * Builds the self-reloading status page of an application context and answers its polls.
 * MakeStatusPage fills a fresh document with two forms and the polling script. The script posts
 * the reload form, and ReloadStatusPage, reached through the handlers the constructor registers,
 * answers with script text that the browser evaluates: another poll after a pause, or the
 * submission of the final form. IsWorkFinished chooses between the two, and subclasses override it
 * and StatusPageExtraElement.
 */
#include "framework/pages/kontext_n.h"

#include <chrono>
#include <thread>
#include <utility>

#include "model/html/input.h"
#include "model/html/tags.h"

namespace {

// The status page polls about twice a second.
constexpr std::chrono::milliseconds kStatusPollPause{500};

// The id is what the polling script and the finished answer use to find the form with
// getElementById.
std::unique_ptr<RZHTML_form2> StatusForm(const std::string& action, const std::string& id) {
    auto form = std::make_unique<RZHTML_form2>(action, "POST");
    form->SetAttributeFromText("id='" + id + "'");
    return form;
}

}  // namespace

namespace zorbel {

// The script posts the reload form's fields, so lyraxid and lyraxcommand reach the context, and
// evaluates the answer body only on status 200 or 201. Every answer of ReloadStatusPage is itself
// script, so each evaluation either starts the next poll or submits the final form. Any other
// status, or a thrown error (which is swallowed), evaluates nothing, and the polling stops.
std::string StatusPagePollingScript() {
    return "\n//reloading the page periodically\n"
           "function doloadXMLDocument()\n"
           "{\n"
           "  try {\n"
           "    var request = false;\n"
           "    if (window.XMLHttpRequest) request = new XMLHttpRequest();\n"
           "    request.onreadystatechange = function() {\n"
           "      if (request.readyState == 4 && (request.status == 200 || request.status == "
           "201))\n"
           "        eval(request.responseText);\n"
           "    };\n"
           "    var form = document.getElementById('idreloadstatuspage');\n"
           "    var data = new FormData(form);\n"
           "    request.open('POST', 'reloadstatuspageA', true);\n"
           "    request.send(data);\n"
           "  } catch (e) {\n"
           "  }\n"
           "}\n";
}

}  // namespace zorbel

// The child factory makes nothing, so the forward handlers the base may register answer with this
// context's own document instead of making a new page.
RZHTMLKontextN::RZHTMLKontextN(RZLyraxApplication* application_, std::int32_t kindNumber_,
                               std::string name_, zorbel::SettingsMap* settings_,
                               RZHTMLStartKontextN* parent_)
    : RZHTMLStartKontextN(application_, kindNumber_, std::move(name_), settings_, parent_,
                          std::string(), [](RZHTMLStartKontext*, RZLyraxApplication*) {
                              return std::unique_ptr<RZHTMLStartKontext>();
                          }) {
    // Work functions are called with the context whose handler map holds them, so the cast reaches
    // this object.
    auto reload = [](RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                     RZHTMLoutHeader& response, std::string key) {
        static_cast<RZHTMLKontextN*>(context)->ReloadStatusPage(request, response, std::move(key));
    };
    handlers["/lyraxwidget.handler"] = [](RZHTMLStartKontextN* context, RZHTMLinHeader& request,
                                          RZHTMLoutHeader& response, std::string) {
        static_cast<RZHTMLKontextN*>(context)->WidgetManager().HandleWidgetRequest(request,
                                                                                   response);
    };
    // The script's form posts to reloadstatuspageA with lyraxcommand set to reloadstatuspage, so
    // CommandOf yields "reloadstatuspage" and the bare key matches. The path keys only match when
    // no command is sent.
    handlers["/reloadstatuspage"] = reload;
    handlers["/reloadstatuspageA"] = reload;
    handlers["reloadstatuspage"] = reload;
}

RZHTMLKontextN::~RZHTMLKontextN() = default;

std::string RZHTMLKontextN::StartPageName() { return name; }

void RZHTMLKontextN::ReloadStatusPage(RZHTMLinHeader&, RZHTMLoutHeader& response, std::string key) {
    // Reached through a path key without a command, the key is the path itself; the answer is left
    // unanswered, and the POST handler then renders the document instead.
    if (key != "reloadstatuspage") return;
    if (IsWorkFinished()) {
        response.SetBodyAndFinish(
            "//lyraxjs\ndocument.getElementById('idloadfinalpage').submit();\n");
        return;
    }
    // Holds this request's job for the pause, because the browser sends the next poll as soon as
    // it evaluates this answer.
    std::this_thread::sleep_for(kStatusPollPause);
    response.SetBodyAndFinish("//lyraxjs\ndoloadXMLDocument();\n");
}

// SetLyraxIdInDocument runs before any form exists, so it adds only the head script; that is why
// each form gets its lyraxid field appended explicitly below.
void RZHTMLKontextN::MakeStatusPage(std::string target) {
    SetDocument(std::make_unique<RZHTML_Document2>());
    const std::string id = GetLyraxId();
    SetLyraxIdInDocument(id);
    RZXMLComplexElement* head = RZHeadOf(RZHtmlOf(document.get()));
    head->AppendChild(std::make_unique<RZHTML_meta2>("charset='utf-8'"));
    head->AppendChild(std::make_unique<RZHTML_title2>("Loading... " + target));
    // The head script only defines the polling function; the call sits at the end of the body,
    // after the forms it looks up exist.
    head->AppendChild(std::make_unique<RZHTML_script2>("", zorbel::StatusPagePollingScript()));
    RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(document.get()));
    auto reloadForm = StatusForm("reloadstatuspageA", "idreloadstatuspage");
    reloadForm->AppendChild(std::make_unique<RZHTML_input2_hidden>("", id, "lyraxid"));
    reloadForm->AppendChild(
        std::make_unique<RZHTML_input2_hidden>("", "reloadstatuspage", "lyraxcommand"));
    body->AppendChild(std::move(reloadForm));
    auto finalForm = StatusForm(target, "idloadfinalpage");
    finalForm->AppendChild(std::make_unique<RZHTML_input2_hidden>("", id, "lyraxid"));
    body->AppendChild(std::move(finalForm));
    // StatusPageExtraElement is asked with an empty text; a null result adds nothing.
    if (auto extra = StatusPageExtraElement(std::string())) body->AppendChild(std::move(extra));
    body->AppendChild(std::make_unique<RZHTML_script2>("", "\n  doloadXMLDocument();\n"));
}

std::unique_ptr<RZXMLComplexElement> RZHTMLKontextN::StatusPageExtraElement(std::string) {
    return nullptr;
}

// The base never finishes, so a status page of this class polls until a subclass reports its work
// as done.
bool RZHTMLKontextN::IsWorkFinished() { return false; }
