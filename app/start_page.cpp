/*
 * Builds the checker's start page and the style text of the annotated view. MakeStyleText turns
 * the kStyleRules table into one style block, and CheckerStyleText makes it once and keeps it.
 * AppendCheckerStartPage puts that text in the page's head. It then fills the body in order: the
 * heading, the URL form, the file form, a rule line, the result line, another rule line and the
 * empty display area.
 */
#include "app/start_page.h"

#include <memory>
#include <string_view>

#include "model/html/document.h"
#include "model/html/handler.h"
#include "model/html/input.h"
#include "model/html/tags.h"
#include "model/html/text.h"

namespace zorbel {

namespace {

struct StyleRule {
    std::string_view selector;
    // Four slots hold the longest rule's declarations; unused slots stay empty and are skipped
    // when the text is written.
    std::string_view declarations[4];
    // An empty line goes before the rule, grouping the rules by what they mark.
    bool newGroup;
};

// The rules come out in this order, so reordering here reorders the style text.
constexpr StyleRule kStyleRules[] = {
    {".lyraxAttributeName", {"color:red;", "background-color:white;"}, false},
    {".lyraxTagClose,.lyraxElement", {"font-weight:bold;", "background-color:white;"}, false},
    {".lyraxAttributeValue", {"color:green;", "background-color:white;"}, false},
    {".lyraxAttributePropertyStyle",
     {"color:Purple;", "font-weight:bold;", "background-color:white;"},
     false},
    {".lyraxAttributeValueStyle", {"color:DarkCyan;", "background-color:white;"}, false},
    {".lyraxCSSSelectorStyle",
     {"color:blue;", "font-weight:bold;", "font-style:italic;", "background-color:white;"},
     true},
    {".lyraxatselectors", {"color:Cyan;", "font-weight:bold;", "background-color:white;"}, false},
    {".lyraxDoctype", {"font-weight:bold;", "color:gray;", "background-color:white;"}, true},
    {".lyraxComment", {"color:gray;", "background-color:white;"}, false},
    {".lyraxERROR", {"color:red;", "background-color:lightgray;", "font-weight:bold;"}, true},
    {".lyraxNOERROR", {"color:black;", "background-color:lightgreen;"}, false},
    {".errorcomment", {"font-style:italic;", "color:gray;"}, true},
    {".errorcommentblue", {"font-style:italic;", "color:blue;"}, false},
    {".lyraxlinenbr", {"color:lightgray;"}, true},
    {"h1", {"font-size: 130%;"}, true},
};

// The letters of the title and their colours, in order.
constexpr std::string_view kTitleLetters = "zorbel";
constexpr std::string_view kTitleColours[] = {"#083cc1", "#045c1e", "#ad6d14",
                                              "#7b3b81", "#083cc1", "#ad6d14"};
// Each title letter takes the colour at its own index, so a new title needs a colour list of the
// same length.
static_assert(std::size(kTitleColours) == kTitleLetters.size());

std::string MakeStyleText() {
    std::string style = "\n<style>\n";
    bool first = true;
    for (const StyleRule& rule : kStyleRules) {
        // No break goes before the first rule; after that, a rule with newGroup false starts on
        // the next line, and one with true gets a blank line before it, e.g.
        // "}\n\n.lyraxCSSSelectorStyle {".
        if (!first) style += rule.newGroup ? "\n\n" : "\n";
        first = false;
        style.append(rule.selector).append(" {\n");
        for (std::string_view declaration : rule.declarations)
            if (!declaration.empty()) style.append("  ").append(declaration).append("\n");
        style += "}";
    }
    style += "\n</style>\n";
    return style;
}

// The version line and the title, written out unchanged.
std::string HeadingMarkup() {
    std::string markup = "\n    <span style=\"float:right;font-size:70%;\"><i>version ";
    markup.append(kCheckerVersion).append("</i></span>\n    <h1>");
    // Each letter gets its own span, e.g. the first one is "z" in "#083cc1".
    for (std::size_t i = 0; i < kTitleLetters.size(); ++i) {
        markup.append("<span style=\"color : ")
            .append(kTitleColours[i])
            .append("; font-style : oblique;\">")
            .append(1, kTitleLetters[i])
            .append("</span>");
    }
    markup += "</h1>\n  \n    \n  ";
    return markup;
}

}  // namespace

const std::string& CheckerStyleText() {
    // A function-local static is built on the first call, with initialisation the language makes
    // thread-safe, and then the same string is returned every time.
    static const std::string style = MakeStyleText();
    return style;
}

void AppendCheckerStartPage(RZHTML_Document2& page, const std::string& lyraxId) {
    page.AddToHead(std::make_unique<RZCSSHandler>(CheckerStyleText()));
    // The heading markup goes in through the same handler type as the style text, carrying its
    // ready-made text.
    page.AddToBody(std::make_unique<RZCSSHandler>(HeadingMarkup()));

    // AddToBody's result is cast back to the paragraph just made, so that the form can be appended
    // to it.
    auto* urlParagraph = static_cast<RZHTML_p2*>(page.AddToBody(std::make_unique<RZHTML_p2>()));
    auto* urlForm = urlParagraph->AppendNew<RZHTML_form2>("zorbel-http", "POST");
    urlForm->SetAttribute("style", "background-color:#B2CCCC;");
    urlForm->AppendNew<RZHTML_input2_button>("idurlbutton", "load url", "loadurl");
    urlForm->AppendNew<RZHTML_text2>("http://");
    urlForm->AppendNew<RZHTML_input2_text>(kURLInputId, "", "urltext")->SetAttribute("size", "80");
    // Every submission of this form sends the page's lyraxId and the command "loadurl" in hidden
    // fields.
    urlForm->AppendNew<RZHTML_input2_hidden>("", lyraxId, "lyraxid");
    urlForm->AppendNew<RZHTML_input2_hidden>("", "loadurl", "lyraxcommand");

    auto* fileParagraph = static_cast<RZHTML_p2*>(page.AddToBody(std::make_unique<RZHTML_p2>()));
    auto* fileForm = fileParagraph->AppendNew<RZHTML_form2>("zorbel-file", "POST");
    // Without multipart/form-data the browser would not send the chosen file's contents.
    fileForm->SetAttribute("enctype", "multipart/form-data");
    fileForm->SetAttribute("style", "background-color:#D1E0E0;");
    fileForm->AppendNew<RZHTML_input2_button>("idfilebutton", "load file", "loadfile");
    fileForm->AppendNew<RZHTML_input2_file>("htmlfile", "xxxx", "htmlfile", "text/html");
    fileForm->AppendNew<RZHTML_input2_hidden>("", lyraxId, "lyraxid");
    fileForm->AppendNew<RZHTML_input2_hidden>("", "loadfile", "lyraxcommand");

    page.AddToBody(std::make_unique<RZHTML_hr2>());
    auto resultLine = std::make_unique<RZHTML_span2>();
    // The id is set before the element is moved into the page, since resultLine is empty after the
    // move.
    resultLine->SetAttribute("id", kResultLineId);
    resultLine->AppendNew<RZHTML_text2>("no document loaded");
    page.AddToBody(std::move(resultLine));
    page.AddToBody(std::make_unique<RZHTML_hr2>());
    // The display area starts with no content.
    auto display = std::make_unique<RZHTML_div2>("", false);
    display->SetAttribute("id", kDisplayAreaId);
    page.AddToBody(std::move(display));
}

}  // namespace zorbel
