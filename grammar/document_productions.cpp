#include "grammar/document_productions.h"

#include <optional>

#include "core/exception.h"
#include "grammar/dtd.h"
#include "grammar/parse_context.h"

namespace {

const std::string kS = "S";
const std::string kT = "T";
const std::string kProcInst = "ProcInst";
const std::string kDoctype = "Doctype";
const std::string kComment = "Comment";
const std::string kElement = "Element";
const std::string kScriptBody = "JSscript";
const std::string kStyleBody = "CSSstyle";

const std::string& GrammarName(const RZDTD* grammar) {
    static const std::string none;
    return grammar ? grammar->name : none;
}

// What the HTML loop tries first after an element or comment step: the body of a
// script or style element right after its start tag, plain markup otherwise.
const std::string& ExpectedAfter(const std::string& marker) {
    if (marker == "script") return kScriptBody;
    if (marker == "style") return kStyleBody;
    return kS;
}

}  // namespace

RZDTDElement_DocumentHTML::RZDTDElement_DocumentHTML() : RZDTDElement("Document") {}

RZDTDParsedElement* RZDTDElement_DocumentHTML::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    RZDTDWorkNode work(*this, parent, stack, 1);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    std::optional<RZDTDParseContext> context;
    if (!RZDTDParseContext::For(text)) context.emplace(text);
    auto call = [&](std::string_view production, RZDTDParsedElement* node) {
        return RZDTDCall(grammar, production, text, node, stack);
    };

    const std::string* expected = &kS;
    bool doctypeRead = false;
    RZDTDParsedElement* f = root;
    do {
        std::uint64_t s = f->current;
        RZDTDParsedElement* next = call(*expected, f);
        expected = &kS;
        if (!next) next = call(kProcInst, f);
        if (!next && !doctypeRead) {
            next = call(kDoctype, f);
            doctypeRead = next != nullptr;
        }
        if (!next) {
            next = call(kComment, f);
            if (!next) next = call(kElement, f);
            if (next) expected = &ExpectedAfter(next->marker);
        }
        if (!next) next = call(kT, f);
        if (!next) {
            if (s >= text.size()) break;
            throw RZException1I("ERROR: found an unknown x " + GrammarName(f->grammar) +
                                    " object around line " +
                                    std::to_string(RZDTDParseContext::LineOf(text, s)) + "/" +
                                    std::to_string(text.size()),
                                s);
        }
        f = next;
    } while (f->current < text.size());
    return work.Keep(root);
}

RZDTDElement_DocumentXML::RZDTDElement_DocumentXML() : RZDTDElement("Document") {}

RZDTDParsedElement* RZDTDElement_DocumentXML::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    RZDTDWorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    std::optional<RZDTDParseContext> context;
    if (!RZDTDParseContext::For(text)) context.emplace(text);

    static const std::string* const steps[] = {&kS, &kProcInst, &kComment, &kElement, &kT};
    RZDTDParsedElement* f = root;
    for (;;) {
        RZDTDParsedElement* next = nullptr;
        for (const std::string* production : steps)
            if ((next = RZDTDCall(grammar, *production, text, f, stack))) break;
        if (!next) break;
        f = next;
    }
    if (f->current < text.size())
        throw RZException("ERROR: found an unknown " + GrammarName(grammar) +
                          " object around line " +
                          std::to_string(RZDTDParseContext::LineOf(text, f->current)) + "/" +
                          std::to_string(text.size()));
    return work.Keep(root);
}

RZDTDElement_DocumentText::RZDTDElement_DocumentText() : RZDTDElement("Document") {}

RZDTDParsedElement* RZDTDElement_DocumentText::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    RZDTDWorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    RZDTDParsedElement* f = root;
    for (;;) {
        RZDTDParsedElement* next = RZDTDCall(grammar, kS, text, f, stack);
        if (!next) next = RZDTDCall(grammar, kT, text, f, stack);
        if (!next) break;
        f = next;
    }
    return work.Keep(root);
}
