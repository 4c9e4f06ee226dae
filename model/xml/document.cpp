/*
 * Implements the XML node kinds. The generic element keeps its white space and may hold text. The
 * root writes nothing of its own, and WriteStart returns true for it. Comments and processing
 * instructions take their text from the parsed source through InnerSpan, which strips their
 * delimiters. Their WriteStart calls BeforeWrite, writes the text back between the delimiters and
 * returns false.
 */
#include "model/xml/document.h"

#include <algorithm>

#include "grammar/parsed_element.h"

namespace {

// The node's span with `open` bytes cut at the front and `close` at the back.
// Both ends are clamped to the text, so a short or overlong span gives at worst
// the empty text.
std::string InnerSpan(const std::string& source, const RZDTDParsedElement* node, std::uint64_t open,
                      std::uint64_t close) {
    // A null node gives empty text, so SetFromParse can be called with no node.
    if (!node) return std::string();
    std::uint64_t size = source.size();
    // Example: posstart 10, posend 30, open 4, close 3 give begin 14 and end 27, so the result is
    // the 13 bytes from position 14.
    std::uint64_t begin = std::min(node->posstart + open, size);
    // The values are unsigned, so posend below close would wrap around when subtracted; that case
    // is sent to 0 instead, and the check below then returns the empty text.
    std::uint64_t end = node->posend >= close ? std::min(node->posend - close, size) : 0;
    if (end <= begin) return std::string();
    return source.substr(begin, end - begin);
}

}  // namespace

RZXMLGenericElement::RZXMLGenericElement(std::string name_)
    : RZXMLComplexElement(std::move(name_), false) {
    keepWhitespace = true;
    mayContainText = kMayContainText;
}

RZXML_Document2::RZXML_Document2() : RZXMLComplexElement("xmldocument", false) {}

bool RZXML_Document2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    return true;
}

void RZXML_Document2::WriteEnd(std::ostream&) {}

RZXML_Comment2::RZXML_Comment2() : RZXMLComplexElement("comment", false) {}

bool RZXML_Comment2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    out << "<!--" << text << "-->\n";
    out.flush();
    return false;
}

void RZXML_Comment2::SetFromParse(const std::string& source, const RZDTDParsedElement* node) {
    // 4 and 3 are the lengths of "<!--" and "-->".
    text = InnerSpan(source, node, 4, 3);
}

RZXML_ProcInst2::RZXML_ProcInst2(std::string text_)
    : RZXMLComplexElement("procinst", false), text(std::move(text_)) {}

bool RZXML_ProcInst2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    out << "<?" << text << "?>\n";
    out.flush();
    return false;
}

void RZXML_ProcInst2::SetFromParse(const std::string& source, const RZDTDParsedElement* node) {
    // 2 and 2 are the lengths of "<?" and "?>".
    text = InnerSpan(source, node, 2, 2);
}

std::string& RZXML_ProcInst2::GetText() { return text; }

RZXML_Declaration2::RZXML_Declaration2(std::string text_) : RZXML_ProcInst2(std::move(text_)) {}
