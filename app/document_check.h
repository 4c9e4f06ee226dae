// One check as the checker page shows it: the grammar chosen for a document text,
// the parse, the annotated and line-numbered source with its error list, and the
// page's result line and display area rebuilt from the outcome. The parse tree,
// the writers and the grammar registry live only inside one check; the page owns
// every element put into it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class RZXMLComplexElement;

namespace zorbel {

// "<html" (in this letter case) within the first kRZHTMLMarkerSearchChars
// characters selects the HTML grammar; anything else is read as a style sheet.
bool IsHTMLDocumentText(std::string_view text);

// The outcome of one check, ready for the page.
struct CheckedDocument {
    // The result line's new content (markup); none when the line stays as it was.
    std::optional<std::string> resultLine;
    // The source view (a pre element): the client log, a rule, then the annotated
    // source, the source split at a parse error, or the failure's message.
    std::unique_ptr<RZXMLComplexElement> sourceView;
};

// Checks text; sourceName (a URL or a file name) is shown in the result line,
// clientLog (the HTTP client's heads) above the source. Never throws but for
// running out of memory.
CheckedDocument CheckDocument(const std::string& text, const std::string& sourceName,
                              const std::string& clientLog);

// Checks text and shows the outcome on the page: the display area (id
// kDisplayAreaId) is emptied and gets the slider, the frame showing frameSource
// and the source view; the result line (id kResultLineId) is replaced when the
// check has a new one. A page without a display area is left alone and nothing is
// checked; the result is then false.
bool ShowCheck(RZXMLComplexElement& page, const std::string& text, const std::string& sourceName,
               const std::string& clientLog, const std::string& frameSource);

}  // namespace zorbel
