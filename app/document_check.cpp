#include "app/document_check.h"

#include <cstdint>
#include <exception>
#include <new>
#include <sstream>

#include "app/limits.h"
#include "app/start_page.h"
#include "core/console.h"
#include "core/exception.h"
#include "core/platform/memory.h"
#include "core/text.h"
#include "grammar/annotated_document_writer.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"
#include "model/html/document.h"
#include "model/html/input.h"
#include "model/html/tags.h"
#include "model/html/text.h"

namespace zorbel {

namespace {

// Sets the frame's width to what the slider leaves of the page.
constexpr const char* kSliderScript =
    "\nfunction rztextspace_chg() {\n"
    "  var slider = document.getElementById('rztextspace');\n"
    "  var frame = document.getElementById('aspage');\n"
    "  frame.width = (100 - slider.value) + '%';\n"
    "}\n";

constexpr std::string_view kSplitClass = "lyraxBW";
constexpr std::string_view kErrorClass = "lyraxERROR";

std::unique_ptr<RZXMLComplexElement> NewSourceView(const std::string& clientLog) {
    auto view = std::make_unique<RZHTML_pre2>();
    view->SetAttribute("style", "overflow-x:scroll;");
    view->AppendNew<RZHTML_text2>(EscapeHTML(clientLog, HTMLEscapeSet::kTextOrQuotedAttribute));
    view->AppendNew<RZHTML_text2>("<hr/>");
    return view;
}

// The result line of a check with findings: `head`, then the list of findings: the
// errors by line, each linked to its line's anchor, then the warnings the
// renderer listed. Written once into a string of about its final size: for a
// large page the list runs to megabytes, and growing it step by step, then
// copying it behind the head, would touch that memory several times over.
std::string FindingsLine(std::string_view head, const RZAnnotatedDocumentWriter& writer,
                         std::string_view warnings) {
    // An item is its key twice (the number is the key's tail), its message and
    // fewer than 40 bytes of markup.
    std::size_t size = head.size() + warnings.size() + 16;
    for (const auto& [key, message] : writer.errorsByLine)
        size += 2 * key.size() + message.size() + 40;
    std::string line;
    line.reserve(size);
    line += head;
    line += "<ul>\n";
    for (const auto& [key, message] : writer.errorsByLine) {
        std::size_t digits = key.size();
        while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
        if (digits > 0 && digits < key.size()) {
            const std::size_t first = key.find_first_not_of('0', digits);
            line += "<li><a href=\"#aroundline";
            line += first == std::string::npos ? std::string_view("0")
                                               : std::string_view(key).substr(first);
            line += "\">";
            line += key;
            line += "</a>:  ";
        } else {
            line += "<li>";
            line += key;
            line += ":  ";
        }
        line += message;
        line += "</li>\n";
    }
    line += warnings;
    line += "</ul>\n";
    return line;
}

// Lines of a writer as a shared text; a line still being built is ended first, so
// none is lost.
SharedText LinesOf(RZAnnotatedDocumentWriter& writer, bool lineBegun) {
    if (lineBegun) writer.EndLine();
    return writer.LinesText();
}

// The source split at a parse error's position: the text before it, a link to
// the place and back to the top, and the text from there on, the first piece
// marked as the error. The lines on both sides carry their true numbers.
void AppendSplitView(RZXMLComplexElement& view, const std::string& text, std::uint64_t position,
                     const std::string& message) {
    const std::size_t at =
        position > text.size() ? text.size() : static_cast<std::size_t>(position);
    const std::string here = std::to_string(at);
    view.AppendNew<RZHTML_a2>("#here" + here,
                              EscapeHTML(message, HTMLEscapeSet::kTextOrQuotedAttribute));
    view.AppendNew<RZHTML_text2>("<hr/>");

    const std::string_view before(text.data(), at);
    std::ostringstream beforeLines;
    std::ostringstream beforeErrors;
    RZAnnotatedDocumentWriter beforeWriter(beforeLines, beforeErrors, 0);
    beforeWriter.WriteToken(kSplitClass, EscapeHTML(before, HTMLEscapeSet::kMarkupBrackets), true,
                            "", "");
    view.AppendNew<SharedTextNode>(LinesOf(beforeWriter, !before.empty()));

    auto* mark = view.AppendNew<RZHTML_a2>(
        "#", "&lt;!--the error is located at the following element--&gt;");
    mark->SetAttribute("id", "here" + here);
    mark->SetAttribute("class", "errorcomment");
    view.AppendNew<RZHTML_a2>("#", "&lt;!--back to top--&gt;</br />")
        ->SetAttribute("class", "errorcommentblue");

    // A split inside a line goes on with that line: its number is not counted again.
    std::int64_t firstLine = beforeWriter.lineCounter;
    if (!before.empty() && before.back() != '\n') --firstLine;
    const std::string_view after(text.data() + at, text.size() - at);
    std::ostringstream afterLines;
    std::ostringstream afterErrors;
    RZAnnotatedDocumentWriter afterWriter(afterLines, afterErrors, firstLine);
    afterWriter.WriteToken(kSplitClass, EscapeHTML(after, HTMLEscapeSet::kMarkupBrackets), true, "",
                           kErrorClass);
    view.AppendNew<SharedTextNode>(LinesOf(afterWriter, !after.empty()));
}

// A failure without a place in the text: its message under the log.
CheckedDocument FailedCheck(const std::string& clientLog, const std::string& message) {
    CheckedDocument failed;
    failed.sourceView = NewSourceView(clientLog);
    failed.sourceView->AppendNew<RZHTML_text2>(
        EscapeHTML(message, HTMLEscapeSet::kTextOrQuotedAttribute));
    return failed;
}

}  // namespace

bool IsHTMLDocumentText(std::string_view text) {
    return text.substr(0, kRZHTMLMarkerSearchChars).find("<html") != std::string_view::npos;
}

namespace {

CheckedDocument CheckText(const std::string& text, const std::string& sourceName,
                          const std::string& clientLog) {
    const std::string shownName = EscapeHTML(sourceName, HTMLEscapeSet::kTextOrQuotedAttribute);
    try {
        CheckedDocument checked;
        checked.sourceView = NewSourceView(clientLog);
        // Declared before the tree and the writer, so it is freed after both: nodes
        // point into its grammars.
        std::unique_ptr<RZDTDRegistry> registry = NewDTDRegistry();
        std::ostringstream unusedLines;
        std::ostringstream warnings;
        RZAnnotatedDocumentWriter writer(unusedLines, warnings, 0);
        std::unique_ptr<RZDTDParsedElement> tree;
        if (IsHTMLDocumentText(text))
            ParseDocumentForCheck(tree, text, *registry, "HTMLdocument", "Document", kRZDumpNone);
        else
            ParseDocumentForCheck(tree, text, *registry, "CSSdocument", "DocumentCSS", kRZDumpNone);
        // Nothing reads the tree again: the render frees it as it goes.
        const bool errors = RenderParsedDocumentForCheck(std::move(tree), text, writer);
        const std::string_view warningList = warnings.view();
        if (errors || !writer.errorsByLine.empty() || !warningList.empty()) {
            checked.resultLine =
                FindingsLine("&iexcl; document has comments or errors !, (" + shownName + ") ",
                             writer, warningList);
        } else {
            zorbel::Print("the url: \n\n");
            checked.resultLine = "no errors found. (" + shownName + ") ";
        }
        // The annotated source, by far the largest part of the page, is written once
        // and then shared by the page and the answers that send it.
        checked.sourceView->AppendNew<SharedTextNode>(writer.LinesText());
        return checked;
    } catch (const RZException1I& error) {
        try {
            CheckedDocument split;
            split.sourceView = NewSourceView(clientLog);
            AppendSplitView(*split.sourceView, text, error.Position(), error.what());
            split.resultLine = "&iexcl; document has comments or errors ! (" + shownName + ") ";
            return split;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& inner) {
            return FailedCheck(clientLog, inner.what());
        }
    } catch (const std::bad_alloc&) {
        // Not a finding of the document: the request that asked for the check
        // ends, the program goes on.
        throw;
    } catch (const std::exception& error) {
        return FailedCheck(clientLog, error.what());
    } catch (...) {
        return FailedCheck(clientLog, "");
    }
}

}  // namespace

CheckedDocument CheckDocument(const std::string& text, const std::string& sourceName,
                              const std::string& clientLog) {
    CheckedDocument checked;
    {
        // While it runs, the periodic give-back leaves alone the free memory the
        // check is about to reuse.
        const RunningWork running;
        checked = CheckText(text, sourceName, clientLog);
    }
    // The tree, the writers and the grammars are gone by now; what they held stays
    // with the C library until it is given back.
    GiveBackFreedMemory(text.size() * kRZCheckPeakBytesPerDocumentByte);
    return checked;
}

bool ShowCheck(RZXMLComplexElement& page, const std::string& text, const std::string& sourceName,
               const std::string& clientLog, const std::string& frameSource) {
    RZXMLComplexElement* display = page.FindByAttributeValue("id", kDisplayAreaId);
    if (display == nullptr) return false;
    display->DeleteChildren();
    display->AppendNew<RZHTML_script2>("", kSliderScript);
    auto* slider =
        display->AppendNew<RZHTML_input2_slider>("rztextspace", "rztextspace", 70, 0, 100);
    slider->SetAttribute("style", "width:100%;");
    slider->SetAttribute("onchange", "rztextspace_chg();");
    auto* frame =
        display->AppendNew<RZHTML_iframe2>(frameSource, "30%", "600", "the document analyzed");
    frame->SetAttribute("id", "aspage");
    frame->SetAttribute("style", "float:right; background-color:rgb(253,250,250);");

    CheckedDocument checked = CheckDocument(text, sourceName, clientLog);
    if (checked.resultLine) {
        auto line = std::make_unique<RZHTML_span2>();
        line->AppendNew<RZHTML_text2>(std::move(*checked.resultLine));
        RZBodyOf(&page)->ReplaceOrAppend(std::move(line), "id", kResultLineId);
    }
    display->AppendChild(std::move(checked.sourceView));
    return true;
}

}  // namespace zorbel
