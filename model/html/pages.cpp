/*
 * Builds the framework's fixed pages by appending elements through AddToHead and AddToBody, which
 * create doctype, html, head and body on first use. The forward page posts a form and carries the
 * context id in a hidden field. The reload page only runs a script aimed at the parent frame. The
 * command form is a bare form element carrying the same hidden field.
 */
#include "model/html/pages.h"

#include <memory>
#include <utility>

#include "model/html/input.h"
#include "model/html/tags.h"
#include "model/html/text.h"

RZHTML_ErrorMsg404::RZHTML_ErrorMsg404(std::string title, std::string text, std::string href,
                                       std::string linkText) {
    AddToHead(std::make_unique<RZHTML_title2>(std::move(title)));
    AddToBody(std::make_unique<RZHTML_text2>(std::move(text)));
    AddToBody(std::make_unique<RZHTML_br2>());
    AddToBody(std::make_unique<RZHTML_a2>(std::move(href), std::move(linkText)));
}

RZHTMLForwardPost::RZHTMLForwardPost(std::string url, std::string lyraxid, std::string title) {
    AddToHead(std::make_unique<RZHTML_title2>(std::move(title)));
    AddToBody(std::make_unique<RZHTML_text2>(
        "Forwarding to address " + url +
        ". If the process doesn't proceed automatically, please press the button below."));
    AddToBody(std::make_unique<RZHTML_br2>());
    auto form = std::make_unique<RZHTML_form2>(std::move(url), "POST");
    // This id must match the one the script below looks up; renaming either stops the automatic
    // forward.
    form->AppendChild(
        std::make_unique<RZHTML_input2_button>("lyraxforwardbutton", "forward", "forward"));
    if (!lyraxid.empty())
        form->AppendChild(
            std::make_unique<RZHTML_input2_hidden>("", std::move(lyraxid), "lyraxid"));
    AddToBody(std::move(form));
    // Appended after the form, so the button already exists when the script runs.
    AddToBody(std::make_unique<RZHTML_script2>(
        "", "document.getElementById('lyraxforwardbutton').click();"));
}

RZHTMLReloadPostFromChild::RZHTMLReloadPostFromChild(std::string /*unused*/) {
    AddToBody(std::make_unique<RZHTML_script2>(
        "", "parent.document.getElementById('lyraxreloadbutton').click();"));
}

RZHTML_CommandFormN1::RZHTML_CommandFormN1(std::string id, std::string action, std::string lyraxid,
                                           std::string /*unused*/)
    : RZHTML_BaseElement2("form", false) {
    idAttribute.SetValue(id);
    SetAttribute("method", "POST");
    SetAttribute("action", action);
    AppendChild(std::make_unique<RZHTML_input2_hidden>("", std::move(lyraxid), "lyraxid"));
}
