/*
 * Writes text nodes bare, with no tag and no escaping, and reports false from both write methods,
 * as a self-closed element's WriteStart does. RZHTML_text2 owns its string and can be filled from
 * a parse node. SharedTextNode passes its shared text as one piece when the stream's buffer is a
 * TextPieceBuffer.
 */
#include "model/html/text.h"

#include <utility>

#include "grammar/parsed_element.h"

RZHTML_text2::RZHTML_text2() : RZHTML_BaseElement2("texti", true) {}

RZHTML_text2::RZHTML_text2(std::string text_)
    : RZHTML_BaseElement2("texti", true), text(std::move(text_)) {}

bool RZHTML_text2::WriteOwnText(std::ostream& out) {
    out << text;
    return false;
}

bool RZHTML_text2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    out << text;
    return false;
}

bool RZHTML_text2::IsText() { return true; }

void RZHTML_text2::SetTextFromParse(const std::string& source, const RZDTDParsedElement* node,
                                    bool keepSpaces) {
    if (node == nullptr) return;
    // With spaces not kept, a whitespace run of any length becomes a single blank; any other
    // production copies its source text unchanged.
    if (!keepSpaces && node->name == "S")
        text.assign(1, ' ');
    else
        text = node->CopyText(source);
}

void RZHTML_text2::AppendText(const std::string& more) { text += more; }

namespace zorbel {

SharedTextNode::SharedTextNode(SharedText text_)
    : RZHTML_BaseElement2("texti", true), text(std::move(text_)) {}

bool SharedTextNode::IsText() { return true; }

bool SharedTextNode::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    // For any other buffer type the cast yields null and the bytes are copied into the stream
    // instead.
    if (auto* pieces = dynamic_cast<TextPieceBuffer*>(out.rdbuf()))
        pieces->AppendShared(text);
    else
        out << text.View();
    return false;
}

bool SharedTextNode::WriteOwnText(std::ostream& out) {
    out << text.View();
    return false;
}

}  // namespace zorbel
