#include "grammar/markup_productions.h"

#include <algorithm>

#include "grammar/char_set.h"
#include "grammar/dtd.h"
#include "grammar/parse_context.h"

namespace {

constexpr zorbel::CharSet kWhitespace(" \t\r\n");
constexpr zorbel::CharSet kTextStops(" \t\r\n<");
constexpr zorbel::CharSet kBlank(" ");

// End of the run of characters from `set` (or, with `inSet` false, of characters
// outside it) that starts at c; a run that reaches the end of the text ends one
// past it.
std::uint64_t RunEnd(const std::string& text, std::size_t c, const zorbel::CharSet& set,
                     bool inSet) {
    std::size_t stop = inSet ? set.FirstNotIn(text, c) : set.FirstIn(text, c);
    return stop == std::string::npos ? text.size() + 1 : stop;
}

// Compared byte by byte: the prefixes are a few constant bytes, mostly told apart
// by the first, and asked for at every token.
bool StartsWith(const std::string& text, std::size_t at, std::string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (text[at + i] != prefix[i]) return false;
    return true;
}

// The grammar the registry of the grammar in force holds under kind, or null.
RZDTD* RegistryGrammar(const RZDTDStack& stack, const char* kind) {
    RZDTD* top = zorbel::TopGrammar(stack);
    return top && top->registry ? top->registry->Find(kind) : nullptr;
}

// Keeps a grammar on the stack for one scope, so every way out pops it again.
class PushedGrammar {
  public:
    PushedGrammar(RZDTDStack& stack_, RZDTD* grammar) : stack(stack_), pushed(grammar != nullptr) {
        if (pushed) stack.push_back(grammar);
    }
    PushedGrammar(const PushedGrammar&) = delete;
    PushedGrammar& operator=(const PushedGrammar&) = delete;
    ~PushedGrammar() {
        if (pushed) stack.pop_back();
    }

  private:
    RZDTDStack& stack;
    bool pushed;
};

// Makes the one node [cursor, end) of a leaf production under the work node.
RZDTDParsedElement* Leaf(RZDTDElement& production, zorbel::WorkNode& work, const RZDTDStack& stack,
                         std::uint64_t end) {
    // A node never ends before it starts, whatever the caller computed.
    end = std::max<std::uint64_t>(end, work->current);
    return work.Keep(production.AddNode(work.get(), stack, end, 0));
}

}  // namespace

RZDTDElement_WhitespaceHTML::RZDTDElement_WhitespaceHTML() : RZDTDElement("S") {}

RZDTDParsedElement* RZDTDElement_WhitespaceHTML::Parse(const std::string& text,
                                                       RZDTDParsedElement* parent,
                                                       RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || !kWhitespace.Has(text[c])) return nullptr;
    return Leaf(*this, work, stack, RunEnd(text, c, kWhitespace, true));
}

RZDTDElement_Whitespace20HTML::RZDTDElement_Whitespace20HTML() : RZDTDElement("WS") {}

RZDTDParsedElement* RZDTDElement_Whitespace20HTML::Parse(const std::string& text,
                                                         RZDTDParsedElement* parent,
                                                         RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || text[c] != ' ') return nullptr;
    return Leaf(*this, work, stack, RunEnd(text, c, kBlank, true));
}

RZDTDElement_TextHTML::RZDTDElement_TextHTML() : RZDTDElement("T") {}

RZDTDParsedElement* RZDTDElement_TextHTML::Parse(const std::string& text,
                                                 RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || kTextStops.Has(text[c])) return nullptr;
    return Leaf(*this, work, stack, RunEnd(text, c, kTextStops, false));
}

RZDTDElement_WhitespaceText::RZDTDElement_WhitespaceText() : RZDTDElement("S") {}

RZDTDParsedElement* RZDTDElement_WhitespaceText::Parse(const std::string& text,
                                                       RZDTDParsedElement* parent,
                                                       RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || !kWhitespace.Has(text[c])) return nullptr;
    std::uint64_t end = RunEnd(text, c, kWhitespace, true);
    if (end >= text.size()) return nullptr;
    return Leaf(*this, work, stack, end);
}

RZDTDElement_TextText::RZDTDElement_TextText(std::string name_) : RZDTDElement(std::move(name_)) {}

RZDTDParsedElement* RZDTDElement_TextText::Parse(const std::string& text,
                                                 RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || kWhitespace.Has(text[c])) return nullptr;
    return Leaf(*this, work, stack, RunEnd(text, c, kWhitespace, false));
}

RZDTDElement_DoctypeHTML::RZDTDElement_DoctypeHTML() : RZDTDElement("Doctype") {}

RZDTDParsedElement* RZDTDElement_DoctypeHTML::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size()) return nullptr;
    if (!StartsWith(text, c, "<!DOCTYPE ") && !StartsWith(text, c, "<!doctype ")) return nullptr;
    std::size_t close = zorbel::ParseContext::Find(text, ">", c);
    if (close == std::string::npos) return nullptr;
    return Leaf(*this, work, stack, close + 1);
}

RZDTDElement_CommentXML::RZDTDElement_CommentXML() : RZDTDElement("Comment") {}

RZDTDParsedElement* RZDTDElement_CommentXML::Parse(const std::string& text,
                                                   RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size()) return nullptr;
    if (StartsWith(text, c, "<!--")) {
        // Searched from the "<" itself, so "<!-->" is a whole comment.
        std::size_t a = zorbel::ParseContext::Find(text, "-->", c);
        if (a == std::string::npos) return nullptr;
        return Leaf(*this, work, stack, a + 3);
    }
    if (StartsWith(text, c, "<!")) {
        // Other declarations (CDATA sections, conditional sections) end at the
        // first "-" of the next "-->"; the "->" left over is read as text.
        std::size_t a = zorbel::ParseContext::Find(text, "-->", c);
        if (a == std::string::npos) return nullptr;
        return Leaf(*this, work, stack, a + 1);
    }
    return nullptr;
}

RZDTDElement_ProcInstXML::RZDTDElement_ProcInstXML() : RZDTDElement("ProcInst") {}

RZDTDParsedElement* RZDTDElement_ProcInstXML::Parse(const std::string& text,
                                                    RZDTDParsedElement* parent, RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || !StartsWith(text, c, "<?")) return nullptr;
    // Searched from the "<" itself, so "<?>" is a whole processing instruction.
    std::size_t a = zorbel::ParseContext::Find(text, "?>", c);
    if (a == std::string::npos) return nullptr;
    return Leaf(*this, work, stack, a + 2);
}

RZDTDElement_JSscriptHTML::RZDTDElement_JSscriptHTML() : RZDTDElement("JSscript") {}

RZDTDParsedElement* RZDTDElement_JSscriptHTML::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size()) return nullptr;
    std::size_t a;
    {
        PushedGrammar javaScript(stack, RegistryGrammar(stack, "JSdocument"));
        // Only the exact lower-case end tag ends the body; any other spelling leaves
        // the body to be read as markup.
        a = zorbel::ParseContext::Find(text, "</script>", c);
    }
    if (a == std::string::npos) return nullptr;
    return Leaf(*this, work, stack, a);
}

RZDTDElement_CSSstyleHTML::RZDTDElement_CSSstyleHTML() : RZDTDElement("CSSstyle") {}

RZDTDParsedElement* RZDTDElement_CSSstyleHTML::Parse(const std::string& text,
                                                     RZDTDParsedElement* parent,
                                                     RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    if (work->current >= text.size()) return nullptr;
    RZDTD* css = RegistryGrammar(stack, "CSSdocument");
    if (!css) return nullptr;
    PushedGrammar pushed(stack, css);
    return work.Keep(zorbel::CallProduction(css, css->rootName, text, work.get(), stack));
}
