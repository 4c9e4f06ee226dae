/*
 * Parses whole documents of three kinds with a loop that offers the grammar's productions at the
 * cursor of the node reached so far, then continues from whatever node each match returns. Each
 * Parse makes or takes its root through zorbel::WorkNode, looks up its sub-productions by name in
 * the root's grammar once, and hands the root back through work.Keep. When the grammar uses the
 * usual production classes, the HTML loop skips productions that cannot match at the current byte.
 * It also reads at most one doctype and throws at the first step where nothing matches. The XML
 * loop throws only if it stops short of the end, and the text loop never throws.
 */
#include "grammar/document_productions.h"

#include <optional>
#include <typeinfo>

#include "core/exception.h"
#include "grammar/dtd.h"
#include "grammar/element_productions.h"
#include "grammar/markup_productions.h"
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

// A null grammar yields a static empty name, so error messages can still be built.
const std::string& GrammarName(const RZDTD* grammar) {
    static const std::string none;
    return grammar ? grammar->name : none;
}

// Whether the production is missing or of exactly one of the classes: then what it
// matches is known here.
template <class... Usual>
bool IsUsual(const RZDTDElement* production) {
    // The fold compares dynamic types exactly, so a subclass of one of the listed classes does not
    // count as usual.
    return !production || ((typeid(*production) == typeid(Usual)) || ...);
}

bool IsWhitespace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool IsMarker(const zorbel::NodeText& marker, std::string_view name) {
    const std::string& m = marker.str();
    return m.size() == name.size() && m == name;
}

}  // namespace

RZDTDElement_DocumentHTML::RZDTDElement_DocumentHTML() : RZDTDElement("Document") {}

RZDTDParsedElement* RZDTDElement_DocumentHTML::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    // Mode 1 goes to a root made by this call; with a parent, the parent node is used as it is.
    zorbel::WorkNode work(*this, parent, stack, 1);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    std::optional<zorbel::ParseContext> context;
    // When ParseContext::For finds no context for this text, one is made here and lives until this
    // Parse returns.
    if (!zorbel::ParseContext::For(text)) context.emplace(text);
    RZDTDElement* const space = zorbel::FindProduction(grammar, kS);
    RZDTDElement* const procInst = zorbel::FindProduction(grammar, kProcInst);
    RZDTDElement* const doctype = zorbel::FindProduction(grammar, kDoctype);
    RZDTDElement* const comment = zorbel::FindProduction(grammar, kComment);
    RZDTDElement* const element = zorbel::FindProduction(grammar, kElement);
    RZDTDElement* const word = zorbel::FindProduction(grammar, kT);
    RZDTDElement* const scriptBody = zorbel::FindProduction(grammar, kScriptBody);
    RZDTDElement* const styleBody = zorbel::FindProduction(grammar, kStyleBody);
    auto call = [&](RZDTDElement* production, RZDTDParsedElement* node) {
        return zorbel::CallProduction(production, text, node, stack);
    };
    // What the loop tries first after an element or comment step: the body of a
    // script or style element right after its start tag, plain markup otherwise.
    auto expectedAfter = [&](const RZDTDParsedElement& node) {
        if (IsMarker(node.marker(), "script")) return scriptBody;
        if (IsMarker(node.marker(), "style")) return styleBody;
        return space;
    };
    // With the grammar's usual productions, whitespace is read only at a whitespace
    // character and the four kinds of markup only at a "<", so the others are not
    // asked where they cannot match (the answer is the same, and most steps are
    // words and whitespace).
    const bool usualSpace = IsUsual<RZDTDElement_WhitespaceHTML>(space);
    const bool usualMarkup = IsUsual<RZDTDElement_ProcInstXML>(procInst) &&
                             IsUsual<RZDTDElement_DoctypeHTML>(doctype) &&
                             IsUsual<RZDTDElement_CommentXML>(comment) &&
                             IsUsual<RZDTDElement_ElementHTML, RZDTDElement_ElementXML>(element);

    // Each step begins with whitespace unless the previous step set a script or style body.
    RZDTDElement* expected = space;
    bool doctypeRead = false;
    RZDTDParsedElement* f = root;
    do {
        // s is the cursor before this step, and every byte test of the step looks at text[s].
        std::uint64_t s = f->current;
        const bool inText = s < text.size();
        RZDTDParsedElement* next = nullptr;
        // A script or style body is called without any byte test, as is a non-usual whitespace
        // production; the usual one is asked only at a whitespace byte.
        if (expected != space || !usualSpace || (inText && IsWhitespace(text[s])))
            next = call(expected, f);
        // The reset means only the step right after an element or comment can start with a body.
        expected = space;
        if (!next && (!usualMarkup || (inText && text[s] == '<'))) {
            // After the "<", only a "?" can start an instruction and only a "!" a
            // declaration or comment.
            const char second = s + 1 < text.size() ? text[s + 1] : '\0';
            const bool mayInstruct = !usualMarkup || second == '?';
            const bool mayDeclare = !usualMarkup || second == '!';
            if (mayInstruct) next = call(procInst, f);
            // Once a doctype has matched, later "<!" steps go only to the comment and element
            // productions.
            if (!next && !doctypeRead && mayDeclare) {
                next = call(doctype, f);
                doctypeRead = next != nullptr;
            }
            if (!next) {
                if (mayDeclare) next = call(comment, f);
                if (!next) next = call(element, f);
                // After "<script>" the returned node is the open script element, whose marker is
                // its tag, so the next step calls the JSscript body first.
                if (next) expected = expectedAfter(*next);
            }
        }
        // Words come last, at any byte the other productions did not take.
        if (!next) next = call(word, f);
        if (!next) {
            // A step with no match at the end of the text ends the loop quietly; short of the end,
            // s is reported with its line and the text length.
            if (s >= text.size()) break;
            throw RZException1I("ERROR: found an unknown x " + GrammarName(f->grammar) +
                                    " object around line " +
                                    std::to_string(zorbel::ParseContext::LineOf(text, s)) + "/" +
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
    zorbel::WorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    std::optional<zorbel::ParseContext> context;
    if (!zorbel::ParseContext::For(text)) context.emplace(text);

    // The first production that matches at the cursor wins, so this order decides; words are tried
    // only after every markup production.
    RZDTDElement* const steps[] = {
        zorbel::FindProduction(grammar, kS), zorbel::FindProduction(grammar, kProcInst),
        zorbel::FindProduction(grammar, kComment), zorbel::FindProduction(grammar, kElement),
        zorbel::FindProduction(grammar, kT)};
    RZDTDParsedElement* f = root;
    for (;;) {
        RZDTDParsedElement* next = nullptr;
        for (RZDTDElement* production : steps)
            if ((next = zorbel::CallProduction(production, text, f, stack))) break;
        // With no match the loop stops wherever the cursor is, and the check below decides whether
        // that is an error.
        if (!next) break;
        f = next;
    }
    // Unlike HTML, no offset goes into the exception, only the line inside the message.
    if (f->current < text.size())
        throw RZException("ERROR: found an unknown " + GrammarName(grammar) +
                          " object around line " +
                          std::to_string(zorbel::ParseContext::LineOf(text, f->current)) + "/" +
                          std::to_string(text.size()));
    return work.Keep(root);
}

RZDTDElement_DocumentText::RZDTDElement_DocumentText() : RZDTDElement("Document") {}

RZDTDParsedElement* RZDTDElement_DocumentText::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* root = work.get();
    const RZDTD* grammar = root->grammar;
    RZDTDElement* const space = zorbel::FindProduction(grammar, kS);
    RZDTDElement* const word = zorbel::FindProduction(grammar, kT);
    RZDTDParsedElement* f = root;
    for (;;) {
        // Whitespace is tried before words at every step; nothing is checked after the loop, so
        // unmatched text is left without an error.
        RZDTDParsedElement* next = zorbel::CallProduction(space, text, f, stack);
        if (!next) next = zorbel::CallProduction(word, text, f, stack);
        if (!next) break;
        f = next;
    }
    return work.Keep(root);
}
